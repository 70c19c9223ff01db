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
