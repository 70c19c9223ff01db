#!/usr/bin/env bash
# Builds Qt 5 for Windows (MinGW-w64, shared) from Debian's own source: the
# smallest Qt that serves KestUpdate.exe, kest-flash.exe and the engine's
# tests (QtCore, QtGui, QtWidgets, QtTest, the windows platform plugin and
# the windowsvista style). The result is kept outside the tree, under
# KEST_WIN_CACHE (default /var/cache/kest-update), in a folder named for
# Qt's source version and this configuration, so that a later run on the
# same machine only finds it. Prints that folder (the CMAKE_PREFIX_PATH) last.
# Usage: scripts/windows-qt.sh
# Environment: KEST_JOBS (parallel compile jobs, default 4).
set -euo pipefail

cache=${KEST_WIN_CACHE:-/var/cache/kest-update}
jobs=${KEST_JOBS:-4}
say() { echo "windows-qt: $*" >&2; }
"$(dirname "$0")/deps.sh" windows >&2
# One build at a time: a second run waits for the first, then finds its result.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
step_start=$SECONDS
took() { say "$1 took $((SECONDS - step_start)) s"; step_start=$SECONDS; }

# Debian's registry serves source packages; a machine that reads only binary
# ones gets a deb-src entry beside each deb entry it has, the same archive.
src_list=/etc/apt/sources.list.d/kest-deb-src.sources
have_deb_src() {
  grep -qsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources
}
if ! have_deb_src; then
  say "adding deb-src entries beside the machine's apt sources ($src_list)"
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # deb822 stanzas: a copy of each whose Types is deb, as deb-src.
    awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[ \t]*deb[ \t]*(\n|$)/ {sub(/Types:[ \t]*deb/, "Types: deb-src"); print}' "$f" >>"$tmp"
  done
  # One-line entries (sources.list and *.list) become deb822 stanzas too.
  sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) \([^ ]*\) \(.*\)$/Types: deb-src\nURIs: \2\nSuites: \3\nComponents: \4\n/p' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null >>"$tmp" || true
  [ -s "$tmp" ] || { say "found no deb entry to derive a deb-src entry from"; exit 1; }
  install -m 644 "$tmp" "$src_list"
  rm -f "$tmp"
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  took "reading the source lists"
fi

version=$(apt-cache showsrc qtbase-opensource-src 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1)
[ -n "$version" ] || { say "Debian's registry offers no qtbase-opensource-src source"; exit 1; }

# The configuration. Its text names the cache folder, so a change builds anew.
config=(
  -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
  -opensource -confirm-license -release -shared -strip
  -nomake examples -nomake tests -no-compile-examples
  -no-opengl -no-dbus -no-icu -no-openssl -no-fontconfig -no-freetype -no-harfbuzz
  -no-direct2d -qt-zlib -qt-libpng -no-libjpeg -qt-pcre
  -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent
  -no-feature-printer -no-feature-tabletevent
)
key=$(printf '%s\n' "$version" "${config[@]}" | sha256sum | cut -c1-12)
prefix="$cache/qt-$version-mingw64-$key"
if [ -e "$prefix/.complete" ]; then
  say "Qt $version for Windows found in $prefix"
  echo "$prefix"
  exit 0
fi

work="$cache/work-$key"
# A build cut short, of this configuration or another, is started anew.
rm -rf "$cache"/work-* "$prefix"
mkdir -p "$work"
# apt fetches as its own user where that user may write.
! id _apt >/dev/null 2>&1 || chown _apt "$work"
cd "$work"
say "fetching Debian's Qt $version source"
apt-get source -qq qtbase-opensource-src="$version" >/dev/null
src=$(find "$work" -maxdepth 1 -type d -name 'qtbase-opensource-src-*' | head -1)
[ -n "$src" ] || { say "apt-get source left no source folder"; exit 1; }
took "fetching and unpacking the source"

mkdir -p "$work/build"
cd "$work/build"
say "configuring: ${config[*]}"
"$src/configure" -prefix "$prefix" "${config[@]}" >"$work/configure.log" 2>&1 \
  || { tail -40 "$work/configure.log" >&2; say "configure FAILED (log: $work/configure.log)"; exit 1; }
took "configure"

say "building with $jobs jobs"
make -j"$jobs" >"$work/build.log" 2>&1 \
  || { grep -B5 -A5 -m5 'rror' "$work/build.log" >&2; say "build FAILED (log: $work/build.log)"; exit 1; }
took "the build"

# qmake's own install target would build qmake and its bootstrap library
# again; the modules' install targets copy what was built, and qmake, its
# configuration and the mkspecs are copied by hand.
make -C src -j"$jobs" install >"$work/install.log" 2>&1 \
  || { tail -40 "$work/install.log" >&2; say "install FAILED"; exit 1; }
mkdir -p "$prefix/bin" "$prefix/mkspecs"
cp bin/qmake "$prefix/bin/"
cp -r "$src/mkspecs/." "$prefix/mkspecs/"
cp -r mkspecs/. "$prefix/mkspecs/"
printf '[Paths]\nPrefix=..\n' >"$prefix/bin/qt.conf"
touch "$prefix/.complete"
took "copying the install"
say "Qt $version for Windows is in $prefix ($(du -sh "$prefix" | cut -f1))"
rm -rf "$work"
echo "$prefix"
