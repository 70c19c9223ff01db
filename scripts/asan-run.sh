#!/usr/bin/env bash
# Runs one program of an ASan+UBSan build (KEST_SANITIZE=ON, the fuzz build)
# with the project's sanitizer options: every finding fails the program, leaks
# included, with the committed leak suppressions. CTest starts every test of a
# sanitizer build through this; the soak and fuzz scripts start theirs with it.
# The programs a test starts inherit the settings.
# Usage: scripts/asan-run.sh PROGRAM [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
exec "$@"
