#!/usr/bin/env bash
# Builds the fuzz targets with clang under ASan+UBSan and runs each for a
# bounded time, starting from the committed seed corpora in fuzz/corpus/.
# Usage: scripts/fuzz.sh [--build-only] [SECONDS per target, default 30] [TARGET...]
#   --build-only  builds the targets and runs none (CI builds ahead)
#   TARGET        default: every target fuzz/CMakeLists.txt declares
# Environment: KEST_QT_MAJOR (the Qt to build against, 5 or 6; default 5).
# Inputs that crash or break a check are kept under <build>/findings/TARGET/;
# reproduce one with: <build>/fuzz/TARGET <file>.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
root=$kest_root
build="${KEST_FUZZ_BUILD_DIR:-$root/build/fuzz}"
build_only=0
if [ "${1:-}" = --build-only ]; then
  build_only=1
  shift
fi
seconds="${1:-30}"
shift || true
targets=("$@")
case "$seconds" in ''|*[!0-9]*) echo "fuzz: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;; esac

qt="${KEST_QT_MAJOR:-5}"
"$root/scripts/deps.sh" fuzz "qt$qt"
kest_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DKEST_QT_MAJOR="$qt" -DKEST_FUZZ=ON -DKEST_SANITIZE=ON
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <"$build/fuzz/targets"
echo "fuzz: building ${targets[*]} against Qt $qt in $build"
kest_build "$build" "${targets[@]}"
[ "$build_only" -eq 0 ] || exit 0

kest_runtime_folder

# One target for the given time; its line of the report goes to $build/$target.report.
fuzz_one() {
  local target=$1
  local corpus="$build/corpus/$target" findings="$build/findings/$target" log="$build/$target.log"
  mkdir -p "$corpus" "$findings"
  echo "fuzz: $target for ${seconds}s"
  local status=0
  # The first directory takes new inputs; the committed seeds are only read.
  "$root/scripts/asan-run.sh" "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  local execs rate cov
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target FAILED (exit $status); last lines of $log:" >&2
    tail -n 40 "$log" >&2
  fi
  printf '%-16s %12s %10s %8s %8s  %s\n' "$target" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "$(find "$corpus" -type f | wc -l)" "$([ $status -eq 0 ] && echo ok || echo FAILED)" >"$build/$target.report"
  return "$status"
}

# One target per core at a time: each gets its whole time on a core of its own.
jobs=$(nproc)
failed=0
pids=()
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done

printf '%-16s %12s %10s %8s %8s  %s\n' target executions 'execs/s' coverage corpus result
for target in "${targets[@]}"; do cat "$build/$target.report"; done
exit $failed
