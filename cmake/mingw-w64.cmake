# Cross-builds the Windows programs (x86-64) on Linux with MinGW-w64's POSIX
# threads compilers, against a Qt for Windows (scripts/windows-qt.sh builds
# one from Debian's source):
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DKEST_WIN_QT=/var/cache/kest-update/qt-...
# Programs of the build run under Wine (scripts/wine-run.sh): the build-time
# check of the firmware image, and CTest's tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kest_mingw x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER ${kest_mingw}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${kest_mingw}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${kest_mingw}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${kest_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Qt's CMake packages live outside the MinGW root.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

if(KEST_WIN_QT)
  list(APPEND CMAKE_PREFIX_PATH "${KEST_WIN_QT}")
  find_program(kest_wine NAMES wine wine64)
  if(kest_wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh;${KEST_WIN_QT}")
  endif()
endif()
