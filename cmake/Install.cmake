# What `cmake --install` puts where: the two programs everywhere; on the
# freedesktop.org desktops also the menu entry, icons, metainfo, manual pages,
# the package's documents and, given the box's USB ids, a udev rule.
include(GNUInstallDirs)

# The Debian package's name; its documents live under share/doc/<name>.
set(KEST_PACKAGE_NAME "kest-update")
# Desktop entry, icon and metainfo are named by this reverse-DNS id.
set(KEST_APP_ID "com.tovra.KestUpdate")
set(KEST_PACKAGE_MAINTAINER "Kest Update maintainers <kest-update@tovra.example>" CACHE STRING
    "Maintainer named in the package and its changelog")

install(TARGETS KestUpdate kest-flash RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

if(KEST_FREEDESKTOP)
  add_subdirectory(dist/linux)
endif()

# A MinGW build ships what the programs load beside them: Qt's DLLs, the
# windows platform plugin and the windowsvista style, and the compiler's
# runtime DLLs. (MSVC builds take these from windeployqt: docs/building.md.)
if(WIN32 AND MINGW)
  set(kest_qt_dlls Core Gui Widgets)
  if(KEST_SERIAL STREQUAL "qt")
    list(APPEND kest_qt_dlls SerialPort)
  endif()
  foreach(target IN LISTS kest_qt_dlls)
    install(FILES "$<TARGET_FILE:Qt${KEST_QT_MAJOR}::${target}>" DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endforeach()
  install(FILES "$<TARGET_FILE:Qt${KEST_QT_MAJOR}::QWindowsIntegrationPlugin>"
          DESTINATION "${CMAKE_INSTALL_BINDIR}/platforms")
  install(FILES "$<TARGET_FILE:Qt${KEST_QT_MAJOR}::QWindowsVistaStylePlugin>"
          DESTINATION "${CMAKE_INSTALL_BINDIR}/styles")
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
      message(FATAL_ERROR "The compiler's runtime ${dll} was not found beside ${CMAKE_CXX_COMPILER}")
    endif()
    install(FILES "${found}" DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endforeach()
endif()
