#!/usr/bin/env bash
# Checks a Debian package made by scripts/package.sh: the desktop entry and the
# metainfo as installed, the icon and kest-flash's manual page, lintian (no
# error and no warning), and the programs run from the unpacked files:
# `kest-flash --version`, and KestUpdate's window shown on a scratch X server.
#
# Usage: scripts/check-package.sh [PACKAGE.deb]
#   (default: the one in KEST_PACKAGE_DIR, as for scripts/package.sh, or build/package/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=${1:-$(ls "${KEST_PACKAGE_DIR:-$root/build/package}"/*.deb)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "check-package: $deb"
dpkg-deb -x "$deb" "$scratch"
desktop-file-validate "$scratch"/usr/share/applications/*.desktop
appstreamcli validate --no-net --pedantic "$scratch"/usr/share/metainfo/*.metainfo.xml
# The icon the menu entry names, in every size the theme gets.
icon=$(sed -n 's/^Icon=//p' "$scratch"/usr/share/applications/*.desktop)
for size in 48 128 256; do
  [[ "$(file "$scratch/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png")" == *"PNG image data, $size x $size,"* ]] \
    || { echo "check-package: no ${size} px icon $icon" >&2; exit 1; }
done
grep -q '<svg' "$scratch/usr/share/icons/hicolor/scalable/apps/$icon.svg"
man=$(zcat "$scratch/usr/share/man/man1/kest-flash.1.gz")
[[ "$man" == *'\-\-inspect'* ]] || { echo "check-package: kest-flash's manual page lacks its options" >&2; exit 1; }
# No warning either: a new one is fixed or explained in docs/building.md.
lintian --fail-on error,warning "$deb"

version=$("$scratch/usr/bin/kest-flash" --version)
echo "check-package: kest-flash --version: $version"
expected=$(dpkg-deb -f "$deb" Version)
[[ "$version" == "kest-flash $expected "* ]] || { echo "check-package: expected version $expected" >&2; exit 1; }

# The window must be mapped on the screen within a few seconds and the program still running.
mkdir -m 700 "$scratch/runtime"
XDG_RUNTIME_DIR="$scratch/runtime" xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$1" & pid=$!
  for _ in $(seq 50); do
    if xwininfo -name TovraKest 2>/dev/null | grep -q "Map State: IsViewable"; then
      xwininfo -name TovraKest | sed -n "s/^ *\(Width\|Height\): /check-package: KestUpdate window \1 /p"
      kill "$pid"; wait "$pid" 2>/dev/null || true
      exit 0
    fi
    kill -0 "$pid" 2>/dev/null || { echo "check-package: KestUpdate ended before its window showed" >&2; exit 1; }
    sleep 0.2
  done
  echo "check-package: KestUpdate showed no window" >&2; kill "$pid"; exit 1
' _ "$scratch/usr/bin/KestUpdate"
echo "check-package: passed"
