# CPack: the Debian package (scripts/package.sh makes it) and, from a Windows
# build, an installer. Its version is the
# project's, taken from KEST_VERSION; its dependencies are found by
# dpkg-shlibdeps from the programs' libraries.
set(CPACK_PACKAGE_NAME "${KEST_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "Tovra")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the Tovra Kest box")
set(CPACK_PACKAGE_CONTACT "${KEST_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's fonts: Liberation Sans stands in for Arial, Noto Sans CJK for
# the Chinese texts and the gauge's 微软雅黑.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The summary above is the first line of the package's description, this the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kest Update writes the firmware built into it to a Tovra Kest box connected
by its USB Type-C cable. Hold the box's STORAGE key, connect the cable and
press Upgrade: the updater finds the box on the computer's serial ports,
checks that the firmware is meant for this box, writes it and shows whether
the update succeeded. The window speaks Simplified Chinese or English.
.
The package also holds kest-flash, which updates a box from the command
line, for benches, scripts and test rigs, and a systemd service (not
enabled) that runs it as a station updating every box plugged in.
.
The box's serial port belongs to the group dialout: add the user to it, or
build the package with the box's USB ids to let the logged-in user open it.")

# The Windows installers (NSIS, WiX): a Start menu entry for the window; the
# upgrade id stays the same for every release so a new one replaces the old.
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Kest Update")
set(CPACK_PACKAGE_EXECUTABLES "KestUpdate" "Kest Update")
set(CPACK_WIX_UPGRADE_GUID "BC449EF0-3E68-433D-B75C-851B86A15CBE")
if(WIN32)
  # NSIS: KestUpdate-<version>-win64-setup.exe, a 64-bit installer (its
  # target set first, which a 64-bit-only Windows or Wine needs) putting the
  # programs under Program Files, with the icon, a Start menu entry and an
  # uninstaller under Add/Remove Programs; /S installs and uninstalls silently.
  set(CPACK_GENERATOR NSIS)
  set(CPACK_PACKAGE_FILE_NAME "KestUpdate-${PROJECT_VERSION}-win64-setup")
  set(CPACK_NSIS_DEFINES "  Target amd64-unicode")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_PACKAGE_NAME "Kest Update")
  set(CPACK_NSIS_DISPLAY_NAME "Kest Update")
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "KestUpdate")
  set(CPACK_NSIS_MUI_ICON "${KEST_WINDOWS_ICON}")
  set(CPACK_NSIS_MUI_UNIICON "${KEST_WINDOWS_ICON}")
  set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\KestUpdate.exe")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY bin)
  set(CPACK_STRIP_FILES OFF) # the MinGW build strips at link time (-s)
endif()

include(CPack)
