#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
# Usage: scripts/deps.sh [build] [test] [fuzz] [package] [metrics]
#   build    compiler, CMake, Ninja, Qt (the default)
#   test     adds the X server for the GUI tests, xprop to tell it a scaled
#            desktop's dpi and qt5ct for a dark desktop palette
#   fuzz     adds clang and its runtime libraries (libFuzzer, sanitizers)
#   package  adds what makes and checks the Debian package: help2man for the
#            manual page, dpkg-shlibdeps and file for the dependencies, the
#            desktop entry, metainfo and package checkers, xwininfo
#   metrics  adds Prometheus (with promtool) and its node exporter, which the
#            test of kest-flash --metrics runs on loopback ports
# The ASan, UBSan and TSan runtimes of g++ come with g++ itself.
set -euo pipefail

want=(cmake ninja-build g++ qtbase5-dev libqt5serialport5-dev fonts-liberation fonts-noto-cjk)
for mode in "${@:-build}"; do
  case "$mode" in
    build) ;;
    test) want+=(xvfb xauth x11-utils qt5ct) ;;
    fuzz) want+=(clang libclang-rt-14-dev) ;;
    package) want+=(help2man dpkg-dev file desktop-file-utils appstream lintian xvfb xauth x11-utils) ;;
    metrics) want+=(prometheus prometheus-node-exporter) ;;
    *) echo "deps: unknown set '$mode' (build, test, fuzz, package, metrics)" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
