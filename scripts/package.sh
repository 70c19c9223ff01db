#!/usr/bin/env bash
# Makes the Debian package of the two programs: a Release build with Debian's
# hardening flags in build/package/, installed under /usr by CPack's DEB
# generator, with dependencies found by dpkg-shlibdeps. Prints the package's path.
#
# Usage: scripts/package.sh [--build-only] [CMAKE_ARGS...]
#   e.g. scripts/package.sh -DKEST_USB_ID=0483:5740 (adds the udev rule for that box)
#   --build-only  configures and builds, makes no package (CI builds ahead)
# Environment: KEST_PACKAGE_DIR (build directory, default build/package).
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
root=$kest_root
build_only=0
if [ "${1:-}" = --build-only ]; then
  build_only=1
  shift
fi
"$root/scripts/deps.sh" build package

build="${KEST_PACKAGE_DIR:-$root/build/package}"
# Dates inside the package come from the last commit, so the same tree gives the same files.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

# Every hardening feature, bind-now included, as Debian's own packages are built.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The package's files are stripped, so debug information would only cost time.
export DEB_CXXFLAGS_MAINT_STRIP=-g

# Clang, which reuses one precompiled header of Qt's headers across the
# targets (GCC does not), at Debian's -O2 rather than CMake's Release -O3.
echo "package: Release build in $build"
kest_configure "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKEST_DEV_TOOLS=OFF -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@"
kest_build "$build"
[ "$build_only" -eq 0 ] || exit 0
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/*.deb)
echo "package: $deb"
