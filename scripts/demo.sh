#!/usr/bin/env bash
# Runs the updater's window against an emulated box on a pseudo-terminal, so a
# complete update can be watched without a box. Options go to kest-boxsim,
# e.g. scripts/demo.sh --identity OTHER-BOX-001 to see a refused box.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
build="$kest_root/build/release"

"$kest_root/scripts/deps.sh" build
kest_configure "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
kest_build "$build" kest-demo kest-boxsim
kest_runtime_folder
kest_need_display demo

log=$(mktemp)
"$build/boxsim/kest-boxsim" --no-stdin "$@" >"$log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; cat "$log"; rm -f "$log"' EXIT
for _ in $(seq 50); do
  dev=$(grep -o '/dev/pts/[0-9]*' "$log" | head -n 1 || true)
  [ -n "$dev" ] && break
  kill -0 $sim 2>/dev/null || { echo "demo: kest-boxsim did not start" >&2; exit 1; }
  sleep 0.1
done
[ -n "${dev:-}" ] || { echo "demo: kest-boxsim printed no device" >&2; exit 1; }
echo "demo: emulated box on $dev"
"$build/src/demo/kest-demo" --port "$dev"
