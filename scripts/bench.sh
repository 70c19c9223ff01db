#!/usr/bin/env bash
# Builds a release build and runs kest-bench: a complete update against the
# protocol's floor, discovery over silent ports, the engine's CPU cost per
# block, the window's start-up, memory and CPU (under Xvfb when there is no
# display), and kest-flash with 1, 4 and 8 boxes at once, its CPU for a fast
# update with 1, 8 and 32 boxes beside the machine's floors (the same
# exchanges from a plain loop, a bare Qt program's start and end), an idle
# station for a minute, and station mode. Linux only; about ten minutes.
# Options go to kest-bench, e.g. scripts/bench.sh --only engine,discovery
# Environment: KEST_QT_MAJOR (the Qt to build against, 5 or 6; default 5; Qt 6
# builds in build/bench-qt6).
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
root=$kest_root
qt="${KEST_QT_MAJOR:-5}"
if [ "$qt" = 5 ]; then
  build="${KEST_BENCH_BUILD_DIR:-$root/build/bench}"
else
  build="${KEST_BENCH_BUILD_DIR:-$root/build/bench-qt$qt}"
fi

[ "$(uname -s)" = Linux ] || { echo "bench: Linux only (pseudo-terminals, /proc)" >&2; exit 1; }
"$root/scripts/deps.sh" test "qt$qt"
echo "bench: building kest-bench (Release) against Qt $qt in $build" >&2
mkdir -p "$build"
log="$build/bench-build.log"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKEST_QT_MAJOR="$qt" \
       && cmake --build "$build" --target kest-bench; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench: the build failed" >&2
  exit 1
fi

echo "bench: load average now: $(cut -d' ' -f1-3 /proc/loadavg) (figures are noisy while other work runs)" >&2
kest_has_display || exec xvfb-run -a -s "$kest_screen" "$build/bench/kest-bench" "$@"
exec "$build/bench/kest-bench" "$@"
