#!/usr/bin/env bash
# Runs one program of an ASan+UBSan build (KEST_SANITIZE=ON, the fuzz build)
# with the project's sanitizer options: every finding fails the program, leaks
# included, with the committed leak suppressions. CTest starts every test of a
# sanitizer build through this; the soak and fuzz scripts start theirs with it.
# The programs a test starts inherit the settings.
# A program ASan, UBSan or LSan reported on exits with code 223, which no
# program of ours uses (kest-flash 0/1/2/130, kest-boxsim and kest-soak 0/1/2,
# a QtTest program its count of failures up to 127, a program killed by a
# signal 128 + the signal's number), so that a test never takes a report for
# a failed update: KEST_SANITIZER_EXIT tells the tests (testkit/sanitizerexit.h).
# Usage: scripts/asan-run.sh PROGRAM [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export KEST_SANITIZER_EXIT=223
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:strict_init_order=1:exitcode=$KEST_SANITIZER_EXIT"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=$KEST_SANITIZER_EXIT"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0:exitcode=$KEST_SANITIZER_EXIT"
exec "$@"
