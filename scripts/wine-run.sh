#!/usr/bin/env bash
# Runs a program of the Windows cross build under Wine, with Qt's DLLs and
# plugins and MinGW's runtime DLLs found where they are on this machine: the
# build's emulator (cmake/mingw-w64.cmake) for the image check and CTest.
# Usage: scripts/wine-run.sh QT_PREFIX PROGRAM.exe [ARGS...]
# Environment: WINEPREFIX (default: Wine's own, ~/.wine).
set -euo pipefail
qt=${1:?wine-run: the Qt for Windows prefix first}
shift
wine=$(command -v wine || command -v wine64) || { echo "wine-run: Wine is not installed" >&2; exit 1; }
runtime=()
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  found=$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")
  [ "$found" = "$dll" ] || runtime+=("Z:$(cd "$(dirname "$found")" && pwd)")
done
path="Z:$qt/bin"
for dir in "${runtime[@]}"; do path="$path;$dir"; done
# No Mono or Gecko offer on a new prefix, no debugging chatter on stderr.
export WINEPATH="$path${WINEPATH:+;$WINEPATH}" WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=} \
  QT_PLUGIN_PATH="Z:$qt/plugins"
if [ -n "${WINEDEBUG:-}" ]; then
  exec "$wine" "$@"
fi
# A Windows program without a console window gives Qt's messages and QtTest's
# log to the debugger (OutputDebugString); Wine's debugstr channel hands them
# on, unwrapped here into plain lines on stderr.
export WINEDEBUG=-all,+debugstr
exec 2> >(perl -ne 'if (/^[0-9a-f]+:warn:debugstr:OutputDebugString[AW] "(.*)"$/) {
  my $t = $1; $t =~ s/\\n/\n/g; $t =~ s/\\t/\t/g; $t =~ s/\\"/"/g; $t =~ s/\\\\/\\/g; print STDERR $t;
} else { print STDERR $_ }')
exec "$wine" "$@"
