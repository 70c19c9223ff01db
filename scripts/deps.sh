#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
# Usage: scripts/deps.sh [build] [compile] [clang] [qt5] [qt6] [test] [fuzz] [package] [metrics] [a11y] [systemd] [udev]
#                       [windows]
#   build    compiler, CMake, Ninja, pkg-config, fontconfig's headers, help2man, fonts, and
#            fontTools, with which the build cuts the window's own font out of
#            Noto Sans CJK SC (the default)
#   compile  compiler, CMake, Ninja, pkg-config, fontconfig's headers and help2man (kest-flash's
#            manual page is made from its --help): what a build needs, without the fonts
#            that running the window needs (and so without the window's own font)
#   clang    clang with its sanitizer and libFuzzer runtimes and the lld
#            linker: what the CI builds and the Debian package are made with
#   qt5      Qt 5.15 with serial port: what -DKEST_QT_MAJOR=5 (the default)
#            builds against; taken when no Qt is named. Qt's private headers
#            too, with which tst_accessibility turns accessibility on; and
#            libudev, whose monitor tells a watching station of serial ports
#   qt6      Qt 6 with serial port, for -DKEST_QT_MAJOR=6 (its development
#            package brings the xcb platform plugin the window tests use), and
#            its private headers and libudev as for qt5
#   test     adds the X server for the GUI tests, xprop to tell it a scaled
#            desktop's dpi, and qt5ct and qt6ct for a dark desktop palette
#   fuzz     as clang: what scripts/fuzz.sh builds with
#   package  adds what makes and checks the Debian package: clang, help2man for the
#            manual page, dpkg-shlibdeps and file for the dependencies, the
#            desktop entry, metainfo and package checkers, systemd-analyze
#            for the station's unit, xwininfo
#   metrics  adds Prometheus (with promtool) and its node exporter, which the
#            test of kest-flash --metrics runs on loopback ports
#   a11y     adds the accessibility bus (at-spi2-core: its launcher and
#            registry), the D-Bus session tools, gdbus, xprop and
#            python3-pyatspi, with which tst_atspi reads the running window
#   systemd  adds debootstrap and systemd-nspawn, with which
#            scripts/check-systemd.sh boots a Debian root to run the station's
#            unit under a real systemd
#   udev     adds udev's daemon and udevadm, with which the watch's udev
#            notices are measured and tested where a daemon can run
#   windows  what scripts/windows.sh cross-builds and tests the Windows
#            programs with: MinGW-w64 (POSIX threads), Wine, NSIS, dpkg-dev
#            for apt-get source, perl and python3 for its helpers, the X
#            server, xwd and xdotool for the window's screenshot and its
#            Upgrade button, Noto Sans CJK and fontTools for the window's
#            own font
# The ASan, UBSan and TSan runtimes of g++ come with g++ itself.
set -euo pipefail

want=(cmake ninja-build g++ pkg-config libfontconfig-dev help2man)
qt_named=0
clang=(clang libclang-rt-14-dev lld)
for mode in "${@:-build}"; do
  case "$mode" in
    build) want+=(fonts-liberation fonts-noto-cjk python3-fonttools) ;;
    compile) ;;
    clang|fuzz) want+=("${clang[@]}") ;;
    qt5) want+=(qtbase5-dev libqt5serialport5-dev qtbase5-private-dev libudev-dev); qt_named=1 ;;
    qt6) want+=(qt6-base-dev qt6-serialport-dev qt6-base-private-dev libudev-dev); qt_named=1 ;;
    test) want+=(xvfb xauth x11-utils qt5ct qt6ct) ;;
    package) want+=("${clang[@]}" help2man dpkg-dev file desktop-file-utils appstream lintian systemd xvfb xauth x11-utils) ;;
    metrics) want+=(prometheus prometheus-node-exporter) ;;
    a11y) want+=(at-spi2-core dbus-daemon dbus-bin libglib2.0-bin x11-utils python3-pyatspi) ;;
    systemd) want+=(debootstrap systemd-container) ;;
    udev) want+=(udev) ;;
    windows) want+=(g++-mingw-w64-x86-64-posix wine wine64 nsis dpkg-dev perl python3 xvfb xauth x11-utils x11-apps xdotool
                   fonts-noto-cjk python3-fonttools) ;;
    *) echo "deps: unknown set '$mode' (build, compile, clang, qt5, qt6, test, fuzz, package, metrics, a11y, systemd, udev, windows)" >&2; exit 2 ;;
  esac
done
[ "$qt_named" -eq 1 ] || want+=(qtbase5-dev libqt5serialport5-dev libudev-dev)

# One query for all of them: the status database is read once.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${want[@]}" 2>/dev/null | sed -n 's/ install ok installed$//p' || true)
missing=()
for pkg in "${want[@]}"; do
  grep -qxF "$pkg" <<<"$installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "deps: installing ${missing[*]}"
# Another install going on (scripts/test.sh installs in the background) is waited for.
apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900)
# KEST_APT_UPDATED: the package lists were just read (by scripts/test.sh's first install).
[ -n "${KEST_APT_UPDATED:-}" ] || "${apt[@]}" update -qq
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
