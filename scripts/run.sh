#!/usr/bin/env bash
# Sets up what is missing, builds a release build and starts the updater.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"

"$root/scripts/deps.sh" build
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target KestUpdate | { grep -v '^\[' || true; }
test -x "$build/src/gui/KestUpdate" || { echo "run: the build failed" >&2; exit 1; }

# Outside a desktop session (root, ssh) Qt wants a private runtime directory.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found (DISPLAY is not set); start the updater from a desktop session" >&2
  exit 1
fi
exec "$build/src/gui/KestUpdate" "$@"
