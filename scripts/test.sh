#!/usr/bin/env bash
# Sets up what is missing, builds with tests and runs them all: the whole
# suite (window tests under Xvfb) under ASan+UBSan with warnings as errors and
# a short fault-injection soak, the Debian package made and checked (its
# Release build with warnings as errors too), the worker and flow tests and a
# soak under TSan, and every fuzz target for a bounded time. This is what CI
# runs. The plain stage, the suite without sanitizers, is the quick check
# while developing.
#
# Usage: scripts/test.sh [--quick] [--only STAGE[,STAGE...]] [CMAKE_ARGS...]
#   --quick    the plain suite only
#   --only     some of the stages: plain, asan, package, tsan, fuzz
# Environment: KEST_FUZZ_SECONDS (per fuzz target, default 20),
#   KEST_SOAK_RUNS (virtual-time soak runs under ASan, default 3000).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

stages=asan,package,tsan,fuzz
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) stages=plain ;;
    --only) stages="${2:?--only wants a list of stages}"; shift ;;
    --only=*) stages="${1#--only=}" ;;
    *) cmake_args+=("$1") ;;
  esac
  shift
done
for stage in ${stages//,/ }; do
  case "$stage" in plain|package|asan|tsan|fuzz) ;; *) echo "test: unknown stage '$stage'" >&2; exit 2 ;; esac
done
want() { [[ ",$stages," == *",$1,"* ]]; }

deps=(test)
# The stages that run the whole suite run the test of --metrics against the real servers.
{ want plain || want asan; } && deps+=(metrics)
want fuzz && deps+=(fuzz)
want package && deps+=(package)
"$root/scripts/deps.sh" "${deps[@]}"

xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")
passed=0
clock=$SECONDS
stage_done() { echo "test: stage $1 passed in $((SECONDS - clock)) s"; clock=$SECONDS; }

# Runs CTest in a build directory and adds the tests it ran to the count.
run_ctest() {
  local dir=$1; shift
  # Tests mostly wait on lines and timers, so three run at once; those that
  # show windows hold the display one at a time (RESOURCE_LOCK).
  (cd "$dir" && "${xvfb[@]}" ctest --output-on-failure -j3 "$@") | tee "$dir/ctest.log"
  local n
  n=$(sed -n 's/.*tests failed out of \([0-9]*\)/\1/p' "$dir/ctest.log" | tail -1)
  passed=$((passed + ${n:-0}))
}

configure() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DBUILD_TESTING=ON "$@" "${cmake_args[@]}" >/dev/null
}

if want plain; then
  build="${KEST_BUILD_DIR:-$root/build/test}"
  echo "test: plain build in $build"
  configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_WERROR=ON
  cmake --build "$build"
  run_ctest "$build"
  stage_done plain
fi

if want package; then
  # Made from its own Release build in build/package, checked as installed.
  "$root/scripts/package.sh" -DKEST_WERROR=ON
  "$root/scripts/check-package.sh"
  passed=$((passed + 1))
  stage_done package
fi

if want asan; then
  build="$root/build/asan"
  echo "test: ASan+UBSan build in $build"
  configure "$build" -DCMAKE_BUILD_TYPE=Debug -DKEST_SANITIZE=ON -DKEST_WERROR=ON
  cmake --build "$build"
  run_ctest "$build"
  # The soak under the same sanitizers: thousands of updates in virtual time, a few on a pseudo-terminal.
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp" \
    "$build/soak/kest-soak" --seed 1 --runs "${KEST_SOAK_RUNS:-3000}" --real 3
  # And with the worker in kest-flash's --fast mode.
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp" \
    "$build/soak/kest-soak" --fast --seed 1 --runs "${KEST_SOAK_RUNS:-3000}" --real 3
  passed=$((passed + 1))
  stage_done asan
fi

if want tsan; then
  build="$root/build/tsan"
  echo "test: TSan build of the worker and flow tests in $build"
  configure "$build" -DCMAKE_BUILD_TYPE=Debug -DKEST_TSAN=ON
  # Only what runs the worker's thread against its owner's: the worker (also in
  # fast mode), the real line, the update flow.
  cmake --build "$build" --target tst_worker tst_worker_pty tst_fastmode tst_realline portholder tst_updateflow kest-soak
  run_ctest "$build" -R '^(tst_worker|tst_worker_pty|tst_fastmode|tst_realline|tst_updateflow)$'
  "$root/scripts/tsan-check.sh" "$build/soak/kest-soak" --seed 1 --runs 500 --real 2
  passed=$((passed + 1))
  stage_done tsan
fi

if want fuzz; then
  KEST_FUZZ_BUILD_DIR="$root/build/fuzz" "$root/scripts/fuzz.sh" "${KEST_FUZZ_SECONDS:-20}"
  passed=$((passed + 4))
  stage_done fuzz
fi

echo "test: stages $stages"
echo "total: $passed passed, 0 failed"
