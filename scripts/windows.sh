#!/usr/bin/env bash
# The Windows programs, built here and tested under Wine: Qt 5 for Windows
# from Debian's source (scripts/windows-qt.sh, cached outside the tree),
# KestUpdate.exe, kest-flash.exe, the engine's tests and the NSIS installer
# cross-built with MinGW-w64 (cmake/mingw-w64.cmake); then, under Xvfb with a
# Wine prefix of its own, the engine's tests, kest-flash.exe updating the box
# emulator (a Linux kest-boxsim on a pseudo-terminal mapped as a COM port),
# the window's start page beside the Linux window's, an update through the
# window, and the installer installing, running and uninstalling silently.
# Says how long each step took. Every step must run: nothing is skipped.
#
# Usage: scripts/windows.sh [--build-only | --run-only]
# Environment: KEST_WINDOWS_DIR (default build/windows: cross/ the Windows
#   build, host/ the Linux tools), KEST_WIN_CACHE (Qt's cache folder),
#   KEST_JOBS (parallel compile jobs, default 4).
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
root=$kest_root
dir=${KEST_WINDOWS_DIR:-$root/build/windows}
cross=$dir/cross
host=$dir/host
jobs=${KEST_JOBS:-4}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

build=1 run=1
case "${1:-}" in
  --build-only) run=0 ;;
  --run-only) build=0 ;;
  "") ;;
  *) echo "windows: unknown option '$1' (--build-only, --run-only)" >&2; exit 2 ;;
esac

say() { echo "windows: $*"; }
fail() { echo "windows: $* FAILED" >&2; exit 1; }
step_start=$SECONDS
took() { say "$1 took $((SECONDS - step_start)) s"; step_start=$SECONDS; }

mkdir -p "$dir"
log=$dir/logs
mkdir -p "$log"
"$root/scripts/deps.sh" compile build qt5 test windows

scratch=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

qt_prefix() {
  "$root/scripts/windows-qt.sh" 2>"$log/qt.log" | tail -1
}

if [ "$build" -eq 1 ]; then
  # Qt for Windows builds (or is found) while the Linux tools build.
  "$root/scripts/windows-qt.sh" >"$log/qt.out" 2>"$log/qt.log" &
  qt_pid=$!
  # The Linux side of the tests: the box emulator, the event judge, and the
  # Linux window whose start page the Windows one is compared with.
  kest_configure "$host" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKEST_DEV_TOOLS=ON -DKEST_BENCH=OFF \
    -DKEST_WERROR=ON
  kest_build "$host" kest-boxsim kest-eventjudge KestUpdate
  took "the Linux tools (kest-boxsim, kest-eventjudge, KestUpdate)"
  wait "$qt_pid" || { cat "$log/qt.log" >&2; fail "Qt for Windows"; }
  sed 's/^/  /' "$log/qt.log" | grep -v '^  W: ' || true
  qt=$(tail -1 "$log/qt.out")
  took "Qt for Windows ($qt)"
else
  qt=$(qt_prefix)
fi
[ -e "$qt/.complete" ] || fail "finding Qt for Windows"

# An X server for the whole run, at the size the window tests use.
Xvfb -displayfd 3 -nolisten tcp $kest_screen 3>"$scratch/display" 2>"$log/xvfb.log" &
pids+=($!)
for _ in $(seq 50); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "starting Xvfb"
export DISPLAY=":$(cat "$scratch/display")"

# A Wine prefix of this run's own, made afresh: the build's image check and
# the tests run in it.
export WINEPREFIX=$scratch/wine WINEDLLOVERRIDES="mscoree,mshtml="
WINEDEBUG=-all wineboot -i >"$log/wineboot.log" 2>&1 || { cat "$log/wineboot.log" >&2; fail "making a Wine prefix"; }
# Wine's server, kept running between programs, with its own log: it reports
# there, not among the programs' output.
# Its services (the device manager, the mount manager) start with the first
# program and keep that program's output open: they start here, with the
# log, so that no later program's output (a build step's, a command
# substitution's) stays open after it ends.
wine_server() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p >>"$log/wineserver.log" 2>&1
  WINEDEBUG=-all wineboot >>"$log/wineserver.log" 2>&1 </dev/null
}
wine_server
took "a new Wine prefix"

if [ "$build" -eq 1 ]; then
  kest_configure "$cross" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DKEST_WIN_QT="$qt" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKEST_WERROR=ON
  kest_build "$cross"
  took "the Windows programs and tests (-Wall -Wextra -Werror)"
  rm -f "$cross"/KestUpdate-*-win64-setup.exe
  (cd "$cross" && cpack -G NSIS >"$log/cpack.log" 2>&1) || { cat "$log/cpack.log" >&2; fail "making the installer"; }
  took "the installer (NSIS, $(du -h "$cross"/KestUpdate-*-win64-setup.exe | cut -f1))"
  [ "$run" -eq 1 ] || exit 0
fi


win() { "$root/scripts/wine-run.sh" "$qt" "$@"; }
# A Windows console program ends its lines with CR LF.
unix_lines() { sed -i 's/\r$//' "$@"; }
flash_exe=$cross/src/flash/kest-flash.exe
window_exe=$cross/src/gui/KestUpdate.exe
image=$root/bg/KestApp.bin
passed=0

# --- The tests, as Windows programs -------------------------------------------
# The first program of a new prefix starts Wine's desktop process: once here.
win "$flash_exe" --version
took "the first start of a Windows program"
# Under Wine a layered (translucent) window cannot be read back through GDI:
# QScreen::grabWindow gives black. tst_mainwindow runs without that one
# function; what the X server shows of the window is compared below instead.
(cd "$cross" && ctest --output-on-failure -j3 -E '^tst_mainwindow$') | tee "$log/ctest.log"
n=$(sed -n 's/.*tests failed out of \([0-9]*\)/\1/p' "$log/ctest.log" | tail -1)
[ -n "$n" ] || fail "the Windows tests"
passed=$((passed + n))
mainwindow=$cross/tests/gui/tst_mainwindow.exe
mapfile -t functions < <(win "$mainwindow" -functions 2>&1 | tr -d '\r' | sed -n 's/()$//p' | grep -vx screen_grab)
[ "${#functions[@]}" -gt 10 ] || fail "listing tst_mainwindow's functions"
(cd "$cross/tests/gui" && QT_FATAL_WARNINGS=1 QT_FONT_DPI=96 win "$mainwindow" "${functions[@]}") \
  >"$log/tst_mainwindow.log" 2>&1 || { cat "$log/tst_mainwindow.log"; fail "tst_mainwindow (without screen_grab)"; }
grep '^Totals' "$log/tst_mainwindow.log"
passed=$((passed + 1))
took "the Windows tests under Wine ($((n + 1)))"

# --- The box emulator on a COM port ----------------------------------------
# Starts kest-boxsim with ARGS on a fresh pseudo-terminal, maps it as COM5
# and sets box_pid and box_out.
box_number=0
start_box() {
  box_number=$((box_number + 1))
  box_out=$scratch/box$box_number.out
  "$host/boxsim/kest-boxsim" --no-stdin "$@" >"$box_out" 2>&1 &
  box_pid=$!
  pids+=("$box_pid")
  local pty=
  for _ in $(seq 50); do
    pty=$(sed -n 's/^kest-boxsim: serving a box on //p' "$box_out")
    [ -n "$pty" ] && break
    sleep 0.1
  done
  [ -n "$pty" ] || { cat "$box_out" >&2; fail "starting kest-boxsim"; }
  # Wine reads its port mapping when its server starts.
  WINEDEBUG=-all wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /t REG_SZ /d "$pty" /f >/dev/null
  wine_server
}
stop_box() {
  kill -TERM "$box_pid" 2>/dev/null || true
  wait "$box_pid" || true
  cat "$box_out" >"$log/box$box_number.log"
}
# The box's own record of the update: checksum confirmed and started.
box_confirmed() {
  grep -q 'checksum confirmed: yes, started: yes' "$box_out"
}
# The flash holds the image byte for byte, as the box would: the image with
# its info block's first word erased (0xFF), padded with zeros to whole
# 128-byte blocks, and nothing written past it.
flash_holds_image() {
  python3 - "$image" "$1" <<'EOF'
import struct, sys
image = open(sys.argv[1], 'rb').read()
flash = open(sys.argv[2], 'rb').read()
info = struct.unpack_from('<I', image, 13 * 4)[0] - 0x08004000
want = bytearray(image)
want[info:info + 4] = b'\xff' * 4
want += b'\0' * (-len(want) % 128)
if flash[:len(want)] != want:
    at = next(i for i in range(len(want)) if flash[i] != want[i])
    sys.exit(f'flash differs from the image at byte {at}')
if any(flash[len(want):]):
    sys.exit('flash written past the image')
print(f'flash holds the image: {len(want)} bytes, info block at {info}')
EOF
}

# --- kest-flash.exe ------------------------------------------------------------
win "$flash_exe" --version
start_box
win "$flash_exe" --list >"$scratch/list"
unix_lines "$scratch/list"
cat "$scratch/list"
grep -q '^COM5	' "$scratch/list" || fail "kest-flash.exe --list showing COM5"
stop_box
passed=$((passed + 1))

# One update: MODE (plain or fast) with --json and --log, judged by the box's
# record, its flash and the event rules.
flash_update() {
  local mode=$1 extra=()
  [ "$mode" = plain ] || extra=(--fast)
  start_box --dump "$scratch/flash-$mode.bin"
  local t0=$SECONDS code=0
  win "$flash_exe" --port COM5 --json --log "Z:$scratch/log-$mode" "${extra[@]}" \
    >"$log/flash-$mode.jsonl" 2>"$scratch/err" || code=$?
  local wall=$((SECONDS - t0))
  stop_box
  unix_lines "$scratch/err" "$log/flash-$mode.jsonl"
  [ "$code" -eq 0 ] || { cat "$scratch/err" "$box_out" >&2; fail "kest-flash.exe ($mode) exit $code"; }
  grep -qx 'update complete' "$scratch/err" || { cat "$scratch/err" >&2; fail "kest-flash.exe ($mode) saying 'update complete'"; }
  box_confirmed || fail "the box confirming the update ($mode)"
  flash_holds_image "$scratch/flash-$mode.bin" || fail "the flash after the update ($mode)"
  "$host/testkit/kest-eventjudge" "$image" "$log/flash-$mode.jsonl" || fail "the events of the update ($mode)"
  say "kest-flash.exe ($mode): updated in $wall s; the box: $(grep -o '[0-9]* frames received, [0-9]* blocks written' "$box_out")"
  write_phase "$scratch/log-$mode"/*
  passed=$((passed + 1))
}
# The benchmark's figure (not a judgement): the write phase in kest-flash's
# own log, from the write step's first event to the check's, against the
# protocol's floor of one 70 ms read time-out per block.
write_phase() {
  awk -v blocks="$(python3 -c "import os; print(-(-os.path.getsize('$image') // 128))")" '
    $2 == "write" && !start { start = $1 }
    $2 == "check" && !end { end = $1 }
    END { floor = blocks * 70
          printf "windows: bench: write phase %.2f s for %d blocks, protocol floor %.2f s, %.3f x the floor\n",
                 (end - start) / 1000, blocks, floor / 1000, (end - start) / floor }' "$1"
}
flash_update plain
flash_update fast
took "kest-flash.exe updating the emulated box (plain, --fast)"

# --verify: a box that holds the image says so, one that does not is refused.
start_box --holds "$image"
win "$flash_exe" --port COM5 --verify --json >"$log/verify-holds.jsonl" 2>"$scratch/err" \
  || { cat "$scratch/err" >&2; fail "kest-flash.exe --verify on a box holding the image"; }
stop_box
unix_lines "$log/verify-holds.jsonl"
"$host/testkit/kest-eventjudge" "$image" "$log/verify-holds.jsonl" --verify || fail "the events of --verify"
start_box
code=0
win "$flash_exe" --port COM5 --verify >"$scratch/out" 2>"$scratch/err" || code=$?
stop_box
unix_lines "$scratch/err"
[ "$code" -eq 1 ] && grep -q 'box does not hold this image' "$scratch/err" \
  || { cat "$scratch/err" >&2; fail "kest-flash.exe --verify on a box without the image (exit $code)"; }
passed=$((passed + 2))
took "kest-flash.exe --verify"

# Faults the Win32 binding meets as the Qt one does: each fails the run, with
# one final event, and never the program.
fault_run() {
  local id=$1 name=$2 want=$3
  shift 3
  local code=0
  win "$flash_exe" --json "$@" >"$log/fault-$id.jsonl" 2>"$scratch/err" || code=$?
  unix_lines "$log/fault-$id.jsonl" "$scratch/err"
  [ "$code" -eq 1 ] || { cat "$scratch/err" >&2; fail "kest-flash.exe, $name: exit $code, not 1"; }
  grep -q "$want" "$scratch/err" || { cat "$scratch/err" >&2; fail "kest-flash.exe, $name: saying '$want'"; }
  "$host/testkit/kest-eventjudge" "$image" "$log/fault-$id.jsonl" --expect 0 >/dev/null \
    || fail "the events of $name"
  say "kest-flash.exe, $name: $(tail -1 "$scratch/err")"
  passed=$((passed + 1))
}
fault_run missing "a COM name that does not exist" "no such device" --port COM9
# Wine keeps a COM port listed after its terminal is gone (Windows drops a
# pulled USB device's port), so the run fails at the unanswered check rather
# than being named an unplugging: any message, but exit 1 and one final event.
start_box --vanish-after-block 5
fault_run pulled "the box pulled mid-write" "" --port COM5
stop_box
start_box --fault erase:silent
fault_run silent "a box silent at the erase" "erase failed" --port COM5
stop_box
# Replies split in two, or late within the read time-out, still make an update.
for faults in write:split=3 write:late=40ms; do
  start_box --fault "$faults"
  win "$flash_exe" --port COM5 >"$scratch/out" 2>"$scratch/err" \
    || { cat "$scratch/err" >&2; fail "kest-flash.exe with replies $faults"; }
  stop_box
  box_confirmed || fail "the update with replies $faults"
  say "kest-flash.exe, replies $faults: $(tail -1 "$scratch/out" | tr -d '\r')"
  passed=$((passed + 1))
done
took "kest-flash.exe meeting faults"

# --- The window ----------------------------------------------------------------
# The id of the first visible window named NAME, waiting up to 30 s.
window_id() {
  local id=
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
# What the X server shows of window ID, once it has stopped changing.
shot() {
  local previous= now
  for _ in $(seq 20); do
    sleep 0.5
    xwd -silent -id "$1" -out "$2"
    now=$(md5sum <"$2")
    [ "$now" = "$previous" ] && return 0
    previous=$now
  done
  fail "the window settling for its screenshot"
}

# The start page, Linux and Windows, at 96 dpi (Wine's own, and the Linux
# window's by QT_FONT_DPI as in its tests).
runtime=$scratch/runtime
mkdir -p "$runtime"
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime QT_FONT_DPI=96 "$host/src/gui/KestUpdate" 2>"$log/linux-window.err" &
linux_pid=$!
pids+=("$linux_pid")
id=$(window_id TovraKest) || fail "the Linux window showing"
shot "$id" "$log/start-linux.xwd"
kill "$linux_pid"
wait "$linux_pid" 2>/dev/null || true

start_box --dump "$scratch/flash-window.bin"
# Started as the process itself (not through a shell function) so that
# ending it ends the Windows program.
"$root/scripts/wine-run.sh" "$qt" "$window_exe" 2>"$log/windows-window.err" &
window_pid=$!
pids+=("$window_pid")
id=$(window_id TovraKest) || { cat "$log/windows-window.err" >&2; fail "KestUpdate.exe's window showing"; }
shot "$id" "$log/start-windows.xwd"
python3 "$root/scripts/windows-screens.py" "$log/start-linux.xwd" "$log/start-windows.xwd" \
  || fail "the Windows start page matching the Linux one"
passed=$((passed + 1))
took "the start page, Linux and Windows"

# An update through the window: the Upgrade button pressed as a person would
# (its centre, in the window's own pixels), then the result dialog.
xdotool mousemove --window "$id" 270 540 click 1
dialog=$(window_id Info) || { cat "$box_out" >&2; fail "the result dialog showing"; }
shot "$dialog" "$log/dialog-windows.xwd"
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
stop_box
box_confirmed || { cat "$box_out" >&2; fail "the box confirming the window's update"; }
flash_holds_image "$scratch/flash-window.bin" || fail "the flash after the window's update"
python3 "$root/scripts/windows-screens.py" --dialog "$log/dialog-windows.xwd" "$root/bg/ok.png" "$root/bg/err.png" \
  || fail "the dialog showing success"
grep -v '^$' "$log/windows-window.err" && fail "KestUpdate.exe's messages (none expected)"
passed=$((passed + 1))
took "an update through KestUpdate.exe's window"

# --- The installer -----------------------------------------------------------
installer=$(ls "$cross"/KestUpdate-*-win64-setup.exe)
say "installer $(basename "$installer"): $(stat -c %s "$installer") bytes"
c_drive=$WINEPREFIX/drive_c
home="$c_drive/Program Files/Kest Update"
menu="$c_drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Kest Update"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KestUpdate'
# Programs run as installed: nothing but their own folder to find DLLs in.
installed() { env -u WINEPATH -u QT_PLUGIN_PATH WINEDEBUG=-all wine "$@"; }
# The version information in a program's resources (UTF-16 strings).
has_version() {
  python3 - "$1" "$2" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
for text in ('ProductName', 'Kest Update', 'FileVersion', sys.argv[2]):
    if text.encode('utf-16-le') not in data:
        sys.exit(f'{sys.argv[1]}: no {text!r} in its version information')
EOF
}
version=$(basename "$installer" | sed 's/^KestUpdate-\(.*\)-win64-setup.exe$/\1/')
has_version "$window_exe" "$version" || fail "the version information of KestUpdate.exe"
has_version "$flash_exe" "$version" || fail "the version information of kest-flash.exe"
WINEDEBUG=-all wine "$installer" /S || fail "the silent install"
for file in bin/KestUpdate.exe bin/kest-flash.exe bin/Qt5Core.dll bin/Qt5Gui.dll bin/Qt5Widgets.dll \
  bin/platforms/qwindows.dll bin/styles/qwindowsvistastyle.dll bin/libstdc++-6.dll Uninstall.exe; do
  [ -e "$home/$file" ] || fail "the install holding $file"
done
[ -e "$menu/Kest Update.lnk" ] || fail "the Start menu entry"
WINEDEBUG=-all wine reg query "$uninstall_key" /v DisplayName >"$scratch/reg" 2>&1 \
  && grep -q 'Kest Update' "$scratch/reg" || { cat "$scratch/reg" >&2; fail "the entry under Add/Remove Programs"; }
installed "C:\\Program Files\\Kest Update\\bin\\kest-flash.exe" --version >"$scratch/version" \
  || fail "the installed kest-flash.exe"
unix_lines "$scratch/version"
grep -q "^kest-flash $version" "$scratch/version" || fail "the installed kest-flash.exe's version"
env -u WINEPATH -u QT_PLUGIN_PATH WINEDEBUG=-all wine "C:\\Program Files\\Kest Update\\bin\\KestUpdate.exe" \
  2>"$scratch/err" &
window_pid=$!
pids+=("$window_pid")
window_id TovraKest >/dev/null || { cat "$scratch/err" >&2; fail "the installed KestUpdate.exe's window"; }
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
say "installed under C:\\Program Files\\Kest Update: $(find "$home" -type f | wc -l) files, $(du -sh "$home" | cut -f1)"
took "installing silently and running the installed programs"

# The uninstaller copies itself away and goes on from there: its end is seen
# when the folder is gone.
WINEDEBUG=-all wine "$home/Uninstall.exe" /S || fail "the silent uninstall"
for _ in $(seq 100); do [ -e "$home" ] || break; sleep 0.3; done
left=$( { [ ! -e "$home" ] || find "$home"; [ ! -e "$menu" ] || find "$menu"; } )
[ -z "$left" ] || { echo "$left" >&2; fail "the uninstall removing every file"; }
! WINEDEBUG=-all wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall removing its Add/Remove Programs entry"
! WINEDEBUG=-all wine reg query 'HKLM\Software\Tovra\KestUpdate' >/dev/null 2>&1 || fail "the uninstall removing its registry key"
passed=$((passed + 1))
took "uninstalling silently (nothing left)"

say "$passed passed, 0 failed"
