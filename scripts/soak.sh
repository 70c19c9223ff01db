#!/usr/bin/env bash
# Builds kest-soak (under ASan+UBSan) and runs the fault-injection soak.
# Usage: scripts/soak.sh [kest-soak options]   e.g. --runs 100000 --real 20,
#        --seed 5000, --replay SEED; default: --runs 20000 --real 5
# Every run's promises are checked; a failing run prints its seed, and
# --replay SEED shows its fault schedule, the box's frames and the events.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
build="${KEST_SOAK_BUILD_DIR:-$kest_root/build/soak}"

"$kest_root/scripts/deps.sh" build
kest_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKEST_SANITIZE=ON
kest_build "$build" kest-soak
kest_runtime_folder
[ $# -gt 0 ] || set -- --runs 20000 --real 5
exec "$kest_root/scripts/asan-run.sh" "$build/soak/kest-soak" "$@"
