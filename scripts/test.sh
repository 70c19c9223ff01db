#!/usr/bin/env bash
# Sets up what is missing, builds with tests and runs them all, against both
# Qt 5 and Qt 6: the whole suite (window tests under Xvfb) against Qt 6 under
# ASan+UBSan with a short fault-injection soak; the whole suite against Qt 5
# in the Release build the Debian package is then made from and checked;
# the tests labelled `tsan` and a soak under TSan; every fuzz target for a
# bounded time. Warnings are errors in every build, all made with clang.
# This is what CI runs. The plain stage, the suite without sanitizers against
# the Qt the CMake arguments pick (Qt 5 unless -DKEST_QT_MAJOR=6) built with
# the system's compiler, is the quick check while developing.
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

# The stages that run the whole suite also need Prometheus for the metrics
# test. Every CI build but the plain one is made with clang: it reuses one
# precompiled header of Qt's headers across the targets, which GCC does not.
deps=(build test)
want plain && deps+=("qt$plain_qt" metrics)
want asan && deps+=("qt$asan_qt" clang metrics)
want tsan && deps+=("qt$tsan_qt" clang)
want package && deps+=("qt$package_qt" package metrics)
want fuzz && deps+=("qt$fuzz_qt" fuzz)

order=()
for stage in plain asan package tsan fuzz; do
  want "$stage" && order+=("$stage")
done
# What the first build needs is installed first; the rest while it builds.
case "${order[0]}" in
  plain) first_deps=(compile "qt$plain_qt") ;;
  asan) first_deps=(compile clang "qt$asan_qt") ;;
  package) first_deps=(compile package "qt$package_qt") ;;
  tsan) first_deps=(compile clang "qt$tsan_qt") ;;
  fuzz) first_deps=(compile fuzz "qt$fuzz_qt") ;;
esac
first_install=$("$root/scripts/deps.sh" "${first_deps[@]}")
[ -z "$first_install" ] || echo "$first_install"
# The package lists read for that install serve the rest too.
updated=
[[ "$first_install" != *"deps: installing"* ]] || updated=1
deps_log=$(mktemp)
KEST_APT_UPDATED=$updated "$root/scripts/deps.sh" "${deps[@]}" >"$deps_log" 2>&1 &
deps_pid=$!

clang_args=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
logs=$(mktemp -d)

# Runs CTest in a build directory under an X server of its own, numbered from
# $1 up so that stages running side by side do not race for one; the number
# of tests it ran goes to the stage's count. One stage's tests run at a time,
# beside builds of the lowest priority only: they keep the protocol's timing
# on real lines, which two suites at once would make late more often than a
# busy desktop does. The lock is flock's own (-o), not inherited by the
# tests' programs, so that one left running cannot hold it.
run_ctest() {
  local display=$1 dir=$2; shift 2
  # Tests mostly wait on lines and timers, so three run at once; those that
  # show windows hold the display one at a time (RESOURCE_LOCK).
  (cd "$dir" && flock -o "$logs/ctest.lock" \
    xvfb-run -a -n "$display" -s "-screen 0 1280x1024x24" ctest --output-on-failure -j3 "$@") | tee "$dir/ctest.log"
  local n
  n=$(sed -n 's/.*tests failed out of \([0-9]*\)/\1/p' "$dir/ctest.log" | tail -1)
  count "${n:-0}"
}
# Adds to the running stage's count of passed tests and checks.
count() {
  echo $(($(cat "$logs/$stage.passed" 2>/dev/null || echo 0) + $1)) >"$logs/$stage.passed"
}

configure() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DBUILD_TESTING=ON "$@" "${cmake_args[@]}" >/dev/null
}

plain_dir="${KEST_BUILD_DIR:-$root/build/test}"
package_dir="${KEST_PACKAGE_DIR:-$root/build/package}"
package_args=(-DKEST_QT_MAJOR=$package_qt -DKEST_WERROR=ON -DKEST_DEV_TOOLS=ON -DBUILD_TESTING=ON "${cmake_args[@]}")

build_plain() {
  echo "test: plain build against Qt $plain_qt in $plain_dir"
  configure "$plain_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_WERROR=ON
  cmake --build "$plain_dir"
}
run_plain() {
  run_ctest 100 "$plain_dir"
}

build_asan() {
  echo "test: ASan+UBSan build against Qt $asan_qt in $root/build/asan"
  # The benchmark is built (and warned about) in the package's Release build.
  configure "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DKEST_QT_MAJOR=$asan_qt -DKEST_SANITIZE=ON -DKEST_WERROR=ON \
    -DKEST_BENCH=OFF "${clang_args[@]}"
  cmake --build "$root/build/asan"
}
run_asan() {
  # The soak under the same sanitizers beside the suite, below its priority:
  # thousands of updates in virtual time, a few on a pseudo-terminal, then the
  # same with the worker in kest-flash's --fast mode.
  local soak=("$root/scripts/asan-run.sh" "$root/build/asan/soak/kest-soak" --seed 1 --runs "${KEST_SOAK_RUNS:-3000}" --real 3)
  nice -n 10 "${soak[@]}" >"$logs/asan.soak" 2>&1 &
  local soak_pid=$!
  run_ctest 200 "$root/build/asan"
  wait "$soak_pid" || { cat "$logs/asan.soak"; echo "test: soak under ASan+UBSan FAILED" >&2; return 1; }
  cat "$logs/asan.soak"
  nice -n 10 "${soak[@]}" --fast
  count 1
}

# The Debian package's own Release build, with the tests in it: the whole
# suite runs against Qt $package_qt in the build the package is made from,
# then the package is made and checked as installed.
build_package() {
  echo "test: Release build against Qt $package_qt with the tests in $package_dir"
  KEST_PACKAGE_DIR="$package_dir" "$root/scripts/package.sh" --build-only "${package_args[@]}"
}
run_package() {
  run_ctest 300 "$package_dir"
  KEST_PACKAGE_DIR="$package_dir" "$root/scripts/package.sh" "${package_args[@]}"
  KEST_PACKAGE_DIR="$package_dir" "$root/scripts/check-package.sh"
}

build_tsan() {
  echo "test: TSan build of the tests labelled tsan against Qt $tsan_qt in $root/build/tsan"
  configure "$root/build/tsan" -DCMAKE_BUILD_TYPE=Debug -DKEST_QT_MAJOR=$tsan_qt -DKEST_TSAN=ON "${clang_args[@]}"
  # Only what runs the worker's thread against its owner's.
  cmake --build "$root/build/tsan" --target kest_tsan_tests kest-soak
}
run_tsan() {
  run_ctest 400 "$root/build/tsan" -L '^tsan$'
  "$root/scripts/tsan-check.sh" "$root/build/tsan/soak/kest-soak" --seed 1 --runs 500 --real 2
  count 1
}

build_fuzz() {
  KEST_FUZZ_BUILD_DIR="$root/build/fuzz" KEST_QT_MAJOR=$fuzz_qt "$root/scripts/fuzz.sh" --build-only
}
run_fuzz() {
  KEST_FUZZ_BUILD_DIR="$root/build/fuzz" KEST_QT_MAJOR=$fuzz_qt "$root/scripts/fuzz.sh" "${KEST_FUZZ_SECONDS:-20}"
  count 4
}

# Builds are CPU work; runs mostly wait on lines, timers and the X server.
# So the builds go one after another, each stage's run starting as soon as
# its build is done and going on beside the next builds, which take the
# lowest priority (one stage's suite at a time: run_ctest). The fuzz targets,
# which run for a set time, run last with the machine to themselves.
runs=()
trap 'for pid in "${runs[@]}"; do kill -- -"$pid" 2>/dev/null || true; done; rm -rf "$logs" "$deps_log"' EXIT
start_run() {
  local stage=$1
  # Called on its own, not as a condition, so that its first failing command
  # ends it (set -e) and fails the stage.
  set -m
  (
    start=$SECONDS
    "run_$stage"
    echo "test: stage $stage's run took $((SECONDS - start)) s"
  ) >"$logs/$stage.log" 2>&1 &
  runs+=($!)
  set +m
  echo "test: $stage runs (from $SECONDS s)"
}
# Waits for every run started; fails if one did (their output is shown at the end).
finish_runs() {
  local pid failed=0
  for pid in "${runs[@]}"; do
    wait "$pid" || failed=1
  done
  runs=()
  return "$failed"
}

failed=0
for i in "${!order[@]}"; do
  stage=${order[$i]}
  clock=$SECONDS
  if [ "$i" -eq 0 ]; then
    "build_$stage"
  else
    # Lowest priority while runs go on; the build's output only when it fails.
    (renice -n 19 -p "$BASHPID" >/dev/null; "build_$stage") >"$logs/$stage.build" 2>&1 &
    wait $! || { cat "$logs/$stage.build"; echo "test: build $stage FAILED" >&2; exit 1; }
    grep -v '^\[[0-9]*/[0-9]*\]' "$logs/$stage.build" || true
  fi
  echo "test: build $stage took $((SECONDS - clock)) s"
  if [ "$i" -eq 0 ]; then
    wait "$deps_pid" || { cat "$deps_log"; echo "test: installing packages FAILED" >&2; exit 1; }
    cat "$deps_log"
  fi
  [ "$stage" != fuzz ] || finish_runs || failed=1
  start_run "$stage"
done
finish_runs || failed=1

passed=0
for stage in "${order[@]}"; do
  [ ! -e "$logs/$stage.log" ] || { echo "=== $stage"; cat "$logs/$stage.log"; }
  passed=$((passed + $(cat "$logs/$stage.passed" 2>/dev/null || echo 0)))
done
if [ "$failed" -ne 0 ]; then
  echo "test: stages $stages FAILED after $SECONDS s" >&2
  exit 1
fi
echo "test: stages $stages in $SECONDS s"
echo "total: $passed passed, 0 failed"
