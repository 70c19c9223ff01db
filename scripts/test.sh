#!/usr/bin/env bash
# Sets up what is missing, builds with tests and runs them, stage by stage:
# the stages, what each builds and runs, and which are CI's, are the table
# below (scripts/test.sh --list prints it). Without options it runs every
# stage CI runs; this is what CI runs. Warnings are errors in every build.
#
# Usage: scripts/test.sh [--quick] [--only STAGE[,STAGE...]] [--list] [CMAKE_ARGS...]
#   --quick    the plain stage only: the quick check while developing
#   --only     the stages named
#   --list     prints the stages, one line each, and ends
# Environment: KEST_FUZZ_SECONDS (per fuzz target, default 20),
#   KEST_SOAK_RUNS (virtual-time soak runs under ASan, default 3000).
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
root=$kest_root

# The stages, in the order their builds go. Each row: the stage; the Qt it
# builds against ("args": the one the CMake arguments ask for, 5 unless
# -DKEST_QT_MAJOR=6); the scripts/deps.sh sets its build needs, and those its
# run needs beyond them; its build directory under the tree; whether its run
# goes on beside the next builds or waits for every run before it and has the
# machine to itself; what it checks, in a line (the rest of the row, which
# --list prints). What it builds is build_STAGE, what it runs and checks
# run_STAGE, below in the same order. Every stage but plain is CI's.
#       stage    Qt     build    run                      directory                           runs    what
stage_table="
        plain    args   -        build,test,a11y,metrics,udev  ${KEST_BUILD_DIR:-build/test}       beside  the whole suite without sanitizers, built with the system's compiler: the quick check (--quick)
        asan     6      clang    build,test,a11y,metrics,udev  build/asan                          beside  the whole suite under ASan+UBSan, beside a fault-injection soak, then the soak in --fast mode
        package  5      package  build,test,a11y,metrics,systemd  ${KEST_PACKAGE_DIR:-build/package}  beside  the whole suite in the Debian package's Release build beside a station soak of 100 plug-ins; the package made and checked, its station run under a booted systemd
        tsan     5      clang    build,test               build/tsan                          beside  the tests labelled tsan (the worker's thread against its owner's) and a soak under TSan
        gcc      5      -        build,test               build/gcc                           beside  KestUpdate and kest-flash built as scripts/run.sh builds them (GCC, Release, no tests), the window started, no include circle in src/
        windows  5      windows  -                        build/windows                       beside  the Windows programs cross-built (MinGW, Qt for Windows from Debian's source, cached) and tested under Wine: kest-flash.exe updating the emulated box, the window, the installer
        fuzz     5      fuzz     -                        build/fuzz                          alone   every fuzz target for KEST_FUZZ_SECONDS (20) each
"
declare -A stage_qt stage_build_deps stage_run_deps stage_dir stage_runs stage_what
all_stages=()
while read -r name qt build_deps run_deps dir runs what; do
  [ -n "$name" ] || continue
  all_stages+=("$name")
  stage_qt[$name]=$qt
  stage_build_deps[$name]=${build_deps//[-,]/ }
  stage_run_deps[$name]=${run_deps//[-,]/ }
  case "$dir" in /*) stage_dir[$name]=$dir ;; *) stage_dir[$name]=$root/$dir ;; esac
  stage_runs[$name]=$runs
  stage_what[$name]=$what
done <<<"$stage_table"

# The table's stages, one line each: name, Qt, whether CI runs it, what it checks.
list_stages() {
  local stage ci qt
  echo "scripts/test.sh runs these stages (with no options, those marked CI):"
  for stage in "${all_stages[@]}"; do
    ci=CI
    [ "$stage" != "${all_stages[0]}" ] || ci=--
    qt=${stage_qt[$stage]}
    [ "$qt" != args ] || qt="5|6" # as the CMake arguments say
    printf '  %-8s Qt %-4s %-3s %s\n' "$stage" "$qt" "$ci" "${stage_what[$stage]:-}"
  done
}

stages=$(IFS=,; echo "${all_stages[*]:1}")
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) stages=plain ;;
    --only) stages="${2:?--only wants a list of stages}"; shift ;;
    --only=*) stages="${1#--only=}" ;;
    --list) list_stages; exit 0 ;;
    *) cmake_args+=("$1") ;;
  esac
  shift
done
for stage in ${stages//,/ }; do
  [ -n "${stage_qt[$stage]:-}" ] || { echo "test: unknown stage '$stage' (${all_stages[*]})" >&2; exit 2; }
done
want() { [[ ",$stages," == *",$1,"* ]]; }

# The Qt the CMake arguments ask for.
args_qt=5
for arg in "${cmake_args[@]}"; do
  case "$arg" in -DKEST_QT_MAJOR=*|-DKEST_QT_MAJOR:STRING=*) args_qt=${arg##*=} ;; esac
done
for stage in "${all_stages[@]}"; do
  [ "${stage_qt[$stage]}" != args ] || stage_qt[$stage]=$args_qt
done

order=()
deps=()
for stage in "${all_stages[@]}"; do
  want "$stage" || continue
  order+=("$stage")
  # shellcheck disable=SC2206 # sets are words
  deps+=("qt${stage_qt[$stage]}" ${stage_build_deps[$stage]} ${stage_run_deps[$stage]})
done
# What the first build needs is installed first; the rest while it builds.
first=${order[0]}
# shellcheck disable=SC2086 # sets are words
first_install=$("$root/scripts/deps.sh" compile "qt${stage_qt[$first]}" ${stage_build_deps[$first]})
[ -z "$first_install" ] || echo "$first_install"
# The package lists read for that install serve the rest too.
updated=
[[ "$first_install" != *"deps: installing"* ]] || updated=1
deps_log=$(mktemp)
KEST_APT_UPDATED=$updated "$root/scripts/deps.sh" "${deps[@]}" >"$deps_log" 2>&1 &
deps_pid=$!
# Qt for Windows takes the longest to build: it starts now, beside the rest.
if want windows; then
  nice -n 5 "$root/scripts/windows-qt.sh" >"${TMPDIR:-/tmp}/kest-windows-qt.log" 2>&1 &
fi

logs=$(mktemp -d)
clang_args=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)

# The running stage: $stage, its Qt $qt, its build directory $dir, and the
# first number of the X servers its tests use, $display.

# Configures the stage's build with its tests and its Qt.
configure() {
  kest_configure "$dir" -DBUILD_TESTING=ON -DKEST_QT_MAJOR="$qt" "$@" "${cmake_args[@]}"
}

# Runs CTest in the stage's build under an X server of its own, numbered from
# $display up so that stages running side by side do not race for one; the
# number of tests it ran goes to the stage's count. One stage's tests run at a
# time, beside builds of the lowest priority only: they keep the protocol's
# timing on real lines, which two suites at once would make late more often
# than a busy desktop does. The lock is flock's own (-o), not inherited by the
# tests' programs, so that one left running cannot hold it.
run_ctest() {
  # Tests mostly wait on lines and timers, so three run at once; those that
  # show windows hold the display one at a time (RESOURCE_LOCK).
  (cd "$dir" && flock -o "$logs/ctest.lock" \
    xvfb-run -a -n "$display" -s "$kest_screen" ctest --output-on-failure -j3 "$@") | tee "$dir/ctest.log"
  local n
  n=$(sed -n 's/.*tests failed out of \([0-9]*\)/\1/p' "$dir/ctest.log" | tail -1)
  count "${n:-0}"
}
# Adds to the running stage's count of passed tests and checks.
count() {
  echo $(($(cat "$logs/$stage.passed" 2>/dev/null || echo 0) + $1)) >"$logs/$stage.passed"
}

build_plain() {
  configure -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_WERROR=ON
  kest_build "$dir"
}
run_plain() {
  run_ctest
}

build_asan() {
  # The benchmark is built (and warned about) in the package's Release build.
  configure -DCMAKE_BUILD_TYPE=Debug -DKEST_SANITIZE=ON -DKEST_WERROR=ON -DKEST_BENCH=OFF "${clang_args[@]}"
  kest_build "$dir"
}
run_asan() {
  # The soak under the same sanitizers beside the suite, below its priority:
  # thousands of updates in virtual time, a few on a pseudo-terminal, then the
  # same with the worker in kest-flash's --fast mode.
  local soak=("$root/scripts/asan-run.sh" "$dir/soak/kest-soak" --seed 1 --runs "${KEST_SOAK_RUNS:-3000}" --real 3)
  nice -n 10 "${soak[@]}" >"$logs/asan.soak" 2>&1 &
  local soak_pid=$!
  run_ctest
  wait "$soak_pid" || { cat "$logs/asan.soak"; echo "test: soak under ASan+UBSan FAILED" >&2; return 1; }
  cat "$logs/asan.soak"
  nice -n 10 "${soak[@]}" --fast
  count 1
}

# The Debian package's own Release build, with the tests in it: the whole
# suite runs in the build the package is made from, then the package is made
# and checked as installed.
package() {
  KEST_PACKAGE_DIR="$dir" "$root/scripts/package.sh" "$@" \
    -DKEST_QT_MAJOR="$qt" -DKEST_WERROR=ON -DKEST_DEV_TOOLS=ON -DBUILD_TESTING=ON "${cmake_args[@]}"
}
build_package() {
  package --build-only
}
run_package() {
  # A shift of a hundred plug-ins on kest-flash --watch beside the suite,
  # below its priority: every box updated once per plug-in in every output,
  # the station's memory and descriptors flat.
  nice -n 10 "$dir/soak/kest-soak" --station 100 --seed 1 >"$logs/package.soak" 2>&1 &
  local soak_pid=$!
  run_ctest
  package
  KEST_PACKAGE_DIR="$dir" "$root/scripts/check-package.sh"
  # The package's station under a booted systemd.
  KEST_PACKAGE_DIR="$dir" "$root/scripts/check-systemd.sh"
  wait "$soak_pid" || { cat "$logs/package.soak"; echo "test: station soak FAILED" >&2; return 1; }
  cat "$logs/package.soak"
  count 1
}

build_tsan() {
  configure -DCMAKE_BUILD_TYPE=Debug -DKEST_TSAN=ON "${clang_args[@]}"
  # Only what runs the worker's thread against its owner's.
  kest_build "$dir" kest_tsan_tests kest-soak
}
run_tsan() {
  run_ctest -L '^tsan$'
  "$root/scripts/tsan-check.sh" "$dir/soak/kest-soak" --seed 1 --runs 500 --real 2
  count 1
}

# The two programs as a newcomer's scripts/run.sh builds the window: the
# system's compiler, Release, no tests; warnings as errors, so that code only
# GCC refuses fails here. The development tools and the tests, which take
# GCC twice as long again, are built with clang only (and with the system's
# compiler by the plain stage).
build_gcc() {
  kest_configure "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKEST_WERROR=ON -DKEST_QT_MAJOR="$qt" \
    "${cmake_args[@]}"
  kest_build "$dir" KestUpdate kest-flash
}
run_gcc() {
  "$root/scripts/check-includes.sh"
  "$dir/src/flash/kest-flash" --version
  kest_window_shows test "$dir/src/gui/KestUpdate"
  count 1
}

build_fuzz() {
  KEST_FUZZ_BUILD_DIR="$dir" KEST_QT_MAJOR=$qt "$root/scripts/fuzz.sh" --build-only
}
run_fuzz() {
  KEST_FUZZ_BUILD_DIR="$dir" KEST_QT_MAJOR=$qt "$root/scripts/fuzz.sh" "${KEST_FUZZ_SECONDS:-20}"
  count "$(wc -l <"$dir/fuzz/targets")"
}

# The Windows programs cross-built with MinGW against Qt for Windows (its
# build started at the beginning; cached outside the tree), then tested
# under Wine and Xvfb: scripts/windows.sh.
build_windows() {
  KEST_WINDOWS_DIR="$dir" "$root/scripts/windows.sh" --build-only
}
run_windows() {
  # Its updates keep the protocol's timing on real lines: one suite at a time.
  KEST_WINDOWS_DIR="$dir" flock -o "$logs/ctest.lock" "$root/scripts/windows.sh" --run-only | tee "$logs/windows.out"
  count "$(sed -n 's/^windows: \([0-9]*\) passed, 0 failed$/\1/p' "$logs/windows.out")"
}

# Builds are CPU work; runs mostly wait on lines, timers and the X server.
# So the builds go one after another, each stage's run starting as soon as
# its build is done and going on beside the next builds, which take the
# lowest priority (one stage's suite at a time: run_ctest). A stage that runs
# alone waits for every run before it.
runs=()
trap 'for pid in "${runs[@]}"; do kill -- -"$pid" 2>/dev/null || true; done; rm -rf "$logs" "$deps_log"' EXIT
start_run() {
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
  qt=${stage_qt[$stage]}
  dir=${stage_dir[$stage]}
  display=$(((i + 1) * 100))
  clock=$SECONDS
  echo "test: build $stage against Qt $qt in $dir"
  if [ "$i" -eq 0 ]; then
    "build_$stage"
  else
    # Lowest priority while runs go on; the build's output only when it fails.
    (renice -n 19 -p "$BASHPID" >/dev/null; "build_$stage") >"$logs/$stage.build" 2>&1 &
    wait $! || { cat "$logs/$stage.build"; echo "test: build $stage FAILED" >&2; exit 1; }
    cat "$logs/$stage.build"
  fi
  echo "test: build $stage took $((SECONDS - clock)) s"
  if [ "$i" -eq 0 ]; then
    wait "$deps_pid" || { cat "$deps_log"; echo "test: installing packages FAILED" >&2; exit 1; }
    cat "$deps_log"
  fi
  [ "${stage_runs[$stage]}" != alone ] || finish_runs || failed=1
  start_run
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
