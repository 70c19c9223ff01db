#!/usr/bin/env bash
# Sets up what is missing, builds with tests and runs them all, against both
# Qt 5 and Qt 6: the whole suite (window tests under Xvfb) against Qt 6 under
# ASan+UBSan with a short fault-injection soak; the whole suite against Qt 5
# in the Release build the Debian package is then made from and checked;
# the tests labelled `tsan` and a soak under TSan; every fuzz target for a
# bounded time. Warnings are errors in every build. This is what CI runs.
# The plain stage, the suite without sanitizers against the Qt the CMake
# arguments pick (Qt 5 unless -DKEST_QT_MAJOR=6), is the quick check while
# developing.
#
# Usage: scripts/test.sh [--quick] [--only STAGE[,STAGE...]] [CMAKE_ARGS...]
#   --quick    the plain suite only
#   --only     some of the stages: plain, asan, package, tsan, fuzz
# Environment: KEST_FUZZ_SECONDS (per fuzz target, default 20),
#   KEST_SOAK_RUNS (virtual-time soak runs under ASan, default 3000).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Which Qt each CI stage builds against: each Qt runs the whole suite once.
asan_qt=6
package_qt=5
tsan_qt=5
fuzz_qt=5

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

# The Qt of the plain stage is the one its CMake arguments ask for.
plain_qt=5
for arg in "${cmake_args[@]}"; do
  case "$arg" in -DKEST_QT_MAJOR=*|-DKEST_QT_MAJOR:STRING=*) plain_qt=${arg##*=} ;; esac
done

# The stages that run the whole suite also need Prometheus for the metrics test.
deps=(test)
want plain && deps+=("qt$plain_qt" metrics)
want asan && deps+=("qt$asan_qt" metrics)
want tsan && deps+=("qt$tsan_qt")
want package && deps+=("qt$package_qt" package metrics)
want fuzz && deps+=("qt$fuzz_qt" fuzz)
"$root/scripts/deps.sh" "${deps[@]}"

xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")
passed=0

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

# Each stage is a build and a run. The builds are CPU work; the runs mostly
# wait on lines, timers and the X server. So while one stage runs, the next
# stage's build goes on at the lowest priority, taking only the CPU the
# tests leave idle.
plain_dir="${KEST_BUILD_DIR:-$root/build/test}"
package_dir="${KEST_PACKAGE_DIR:-$root/build/package}"
package_args=(-DKEST_QT_MAJOR=$package_qt -DKEST_WERROR=ON -DKEST_DEV_TOOLS=ON -DBUILD_TESTING=ON "${cmake_args[@]}")

build_plain() {
  echo "test: plain build against Qt $plain_qt in $plain_dir"
  configure "$plain_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_WERROR=ON
  cmake --build "$plain_dir"
}
run_plain() {
  run_ctest "$plain_dir"
}

build_asan() {
  echo "test: ASan+UBSan build against Qt $asan_qt in $root/build/asan"
  configure "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DKEST_QT_MAJOR=$asan_qt -DKEST_SANITIZE=ON -DKEST_WERROR=ON
  cmake --build "$root/build/asan"
}
run_asan() {
  run_ctest "$root/build/asan"
  # The soak under the same sanitizers: thousands of updates in virtual time,
  # a few on a pseudo-terminal, then the same with the worker in kest-flash's --fast mode.
  local soak=("$root/scripts/asan-run.sh" "$root/build/asan/soak/kest-soak" --seed 1 --runs "${KEST_SOAK_RUNS:-3000}" --real 3)
  "${soak[@]}"
  "${soak[@]}" --fast
  passed=$((passed + 1))
}

# The Debian package's own Release build, with the tests in it: the whole
# suite runs against Qt $package_qt in the build the package is made from,
# then the package is made and checked as installed.
build_package() {
  echo "test: Release build against Qt $package_qt with the tests in $package_dir"
  KEST_PACKAGE_DIR="$package_dir" "$root/scripts/package.sh" --build-only "${package_args[@]}"
}
run_package() {
  run_ctest "$package_dir"
  KEST_PACKAGE_DIR="$package_dir" "$root/scripts/package.sh" "${package_args[@]}"
  KEST_PACKAGE_DIR="$package_dir" "$root/scripts/check-package.sh"
}

build_tsan() {
  echo "test: TSan build of the tests labelled tsan against Qt $tsan_qt in $root/build/tsan"
  configure "$root/build/tsan" -DCMAKE_BUILD_TYPE=Debug -DKEST_QT_MAJOR=$tsan_qt -DKEST_TSAN=ON
  # Only what runs the worker's thread against its owner's.
  cmake --build "$root/build/tsan" --target kest_tsan_tests kest-soak
}
run_tsan() {
  run_ctest "$root/build/tsan" -L '^tsan$'
  "$root/scripts/tsan-check.sh" "$root/build/tsan/soak/kest-soak" --seed 1 --runs 500 --real 2
  passed=$((passed + 1))
}

build_fuzz() {
  KEST_FUZZ_BUILD_DIR="$root/build/fuzz" KEST_QT_MAJOR=$fuzz_qt "$root/scripts/fuzz.sh" --build-only
}
run_fuzz() {
  KEST_FUZZ_BUILD_DIR="$root/build/fuzz" KEST_QT_MAJOR=$fuzz_qt "$root/scripts/fuzz.sh" "${KEST_FUZZ_SECONDS:-20}"
  passed=$((passed + 4))
}

# A build in the background, its output in a log shown when it fails; one at a time.
bg_pid=
bg_stage=
bg_log=$(mktemp)
trap '[ -z "$bg_pid" ] || kill -- -"$bg_pid" 2>/dev/null || true; rm -f "$bg_log"' EXIT
start_build() {
  bg_stage=$1
  # A process group of its own, so that leaving early stops the whole build.
  set -m
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    start=$SECONDS
    "build_$1"
    echo "test: build $1 took $((SECONDS - start)) s (beside the run before it)"
  ) >"$bg_log" 2>&1 &
  bg_pid=$!
  set +m
}
finish_build() {
  [ -n "$bg_pid" ] || return 0
  local status=0
  wait "$bg_pid" || status=$?
  bg_pid=
  if [ "$status" -ne 0 ]; then
    cat "$bg_log"
    echo "test: build $bg_stage FAILED" >&2
    exit 1
  fi
  grep -v '^\[[0-9]*/[0-9]*\]' "$bg_log" || true
}

order=()
for stage in plain asan package tsan fuzz; do
  want "$stage" && order+=("$stage")
done
clock=$SECONDS
"build_${order[0]}"
echo "test: build ${order[0]} took $((SECONDS - clock)) s"
for i in "${!order[@]}"; do
  stage=${order[$i]}
  if [ "$((i + 1))" -lt "${#order[@]}" ]; then
    start_build "${order[$((i + 1))]}"
  fi
  clock=$SECONDS
  "run_$stage"
  echo "test: stage $stage passed; its run took $((SECONDS - clock)) s"
  finish_build
done

echo "test: stages $stages in $SECONDS s"
echo "total: $passed passed, 0 failed"
