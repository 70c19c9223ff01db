#!/usr/bin/env bash
# Builds kest-soak (under ASan+UBSan) and runs the fault-injection soak.
# Usage: scripts/soak.sh [kest-soak options]   e.g. --runs 100000 --real 20,
#        --seed 5000, --replay SEED; default: --runs 20000 --real 5
# Every run's promises are checked; a failing run prints its seed, and
# --replay SEED shows its fault schedule, the box's frames and the events.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KEST_SOAK_BUILD_DIR:-$root/build/soak}"

"$root/scripts/deps.sh" build
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKEST_SANITIZE=ON >/dev/null
cmake --build "$build" --target kest-soak | { grep -v '^\[' || true; }

export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
[ $# -gt 0 ] || set -- --runs 20000 --real 5
exec "$root/scripts/asan-run.sh" "$build/soak/kest-soak" "$@"
