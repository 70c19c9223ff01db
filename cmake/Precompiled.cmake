# Clang builds (the sanitizer, TSan and fuzz builds) parse Qt's headers once
# per build instead of once per file: one precompiled header that every C++
# target of the tree reuses. Most files spend more time in Qt's headers than
# in their own code, so this about halves a build.
#
# Clang accepts a precompiled header where a file adds macros of its own
# (KEST_FLASH_PATH, QT_TESTCASE_BUILDDIR) and refuses it only where one has
# another value; GCC uses a precompiled header only where every macro is the
# same, which the tree's targets are not, so GCC and MSVC builds parse as before.
option(KEST_PCH "Reuse one precompiled header of Qt's headers in every target (Clang)" ON)
if(NOT KEST_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  return()
endif()

# Headers that many files include. The owner links no Qt::Test, so that
# Qt 6's per-directory QT_TESTCASE_BUILDDIR does not clash with the tests';
# QTest comes in through its include directory alone.
set(kest_pch_headers
  <QApplication> <QByteArray> <QCommandLineParser> <QComboBox> <QCoreApplication>
  <QCryptographicHash> <QDateTime> <QDialog> <QDir> <QElapsedTimer> <QFile>
  <QFileInfo> <QFont> <QGraphicsDropShadowEffect> <QGuiApplication> <QIcon>
  <QImage> <QJsonArray> <QJsonDocument> <QJsonObject> <QLabel> <QMap> <QObject>
  <QPainter> <QPixmap> <QProcess> <QPushButton> <QRegularExpression> <QScreen>
  <QSerialPort> <QSerialPortInfo> <QSet> <QString> <QStringList> <QTemporaryDir>
  <QTextStream> <QThread> <QTimer> <QVector> <QWidget> <QWindow>
  <algorithm> <atomic> <chrono> <functional> <map> <memory> <optional> <vector>)
add_library(kest_pch OBJECT "${CMAKE_CURRENT_LIST_DIR}/pch.cpp")
target_link_libraries(kest_pch PRIVATE Qt::Widgets Qt::SerialPort)
if(BUILD_TESTING)
  target_include_directories(kest_pch PRIVATE $<TARGET_PROPERTY:Qt::Test,INTERFACE_INCLUDE_DIRECTORIES>)
  list(APPEND kest_pch_headers <QSignalSpy> <QTest>)
endif()
target_precompile_headers(kest_pch PRIVATE ${kest_pch_headers})

# Every C++ target made anywhere in the tree that links a library reuses it;
# one that links none uses no Qt, and would not link with Qt's headers in.
function(kest_pch_reuse dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT target STREQUAL "kest_pch" AND type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(links ${target} LINK_LIBRARIES)
      if(links)
        set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM kest_pch)
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    kest_pch_reuse("${subdir}")
  endforeach()
endfunction()
kest_pch_reuse("${CMAKE_SOURCE_DIR}")
