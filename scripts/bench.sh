#!/usr/bin/env bash
# Builds a release build and runs kest-bench: a complete update against the
# protocol's floor, discovery over silent ports, the engine's CPU cost per
# block, the window's start-up, memory and CPU (under Xvfb when there is no
# display), and kest-flash with 1, 4 and 8 boxes at once and in station mode.
# Linux only; about four minutes. Options go to kest-bench, e.g.
# scripts/bench.sh --only engine,discovery
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KEST_BENCH_BUILD_DIR:-$root/build/bench}"

[ "$(uname -s)" = Linux ] || { echo "bench: Linux only (pseudo-terminals, /proc)" >&2; exit 1; }
"$root/scripts/deps.sh" test
echo "bench: building kest-bench (Release) in $build" >&2
mkdir -p "$build"
log="$build/bench-build.log"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
       && cmake --build "$build" --target kest-bench; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench: the build failed" >&2
  exit 1
fi

echo "bench: load average now: $(cut -d' ' -f1-3 /proc/loadavg) (figures are noisy while other work runs)" >&2
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/kest-bench" "$@"
fi
exec "$build/bench/kest-bench" "$@"
