# What the scripts share, sourced by them (not run): the tree's root, a quiet
# configure and build, Qt's runtime folder, the display check and the scratch
# X server's screen.
# shellcheck shell=bash

kest_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The screen of every scratch X server: the window tests' and the checks'.
kest_screen="-screen 0 1280x1024x24"

# Configures DIR with Ninja and the CMake arguments, saying only what goes wrong.
# Usage: kest_configure DIR [CMAKE_ARGS...]
kest_configure() {
  local dir=$1
  shift
  cmake -S "$kest_root" -B "$dir" -G Ninja "$@" >/dev/null
}

# Builds the targets in DIR (all without any), showing what the compilers say
# but not their progress lines.
# Usage: kest_build DIR [TARGET...]
kest_build() {
  local dir=$1 targets=()
  shift
  [ $# -eq 0 ] || targets=(--target "$@")
  cmake --build "$dir" "${targets[@]}" | { grep -v '^\[[0-9]*/[0-9]*\] ' || true; }
}

# Outside a desktop session (root, ssh, CI) Qt wants a private runtime folder.
kest_runtime_folder() {
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
  fi
}

kest_has_display() {
  [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]
}

# Ends the script, saying so, when there is no display to show a window on.
# Usage: kest_need_display SCRIPT_NAME
kest_need_display() {
  kest_has_display && return 0
  echo "$1: no display found (DISPLAY is not set); start it from a desktop session" >&2
  exit 1
}

# Runs a command on a scratch X server; xvfb-run's options may come first.
kest_xvfb() {
  xvfb-run -a -s "$kest_screen" "$@"
}

# Starts the window PROGRAM on a scratch X server and waits until it is mapped
# on the screen with the program still running (a few seconds at most); says
# its size, prefixed with NAME, and ends it.
# Usage: kest_window_shows NAME PROGRAM
kest_window_shows() {
  local runtime status=0
  runtime=$(mktemp -d)
  # shellcheck disable=SC2016 # the script's own variables
  XDG_RUNTIME_DIR="$runtime" kest_xvfb bash -c '
    "$2" & pid=$!
    for _ in $(seq 50); do
      if xwininfo -name TovraKest 2>/dev/null | grep -q "Map State: IsViewable"; then
        xwininfo -name TovraKest | sed -n "s/^ *\(Width\|Height\): /$1: KestUpdate window \1 /p"
        kill "$pid"; wait "$pid" 2>/dev/null || true
        exit 0
      fi
      kill -0 "$pid" 2>/dev/null || { echo "$1: KestUpdate ended before its window showed" >&2; exit 1; }
      sleep 0.2
    done
    echo "$1: KestUpdate showed no window" >&2; kill "$pid"; exit 1
  ' _ "$1" "$2" || status=$?
  rm -rf "$runtime"
  return "$status"
}
