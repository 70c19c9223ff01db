#!/usr/bin/env bash
# Runs one program of the TSan build and judges ThreadSanitizer's reports.
# Qt is not built with TSan: its locks (QThread::wait, the posted-event list,
# the metatype registry) are invisible to it, so Qt's own threads and the data
# it hands between threads show up as races whose two memory accesses are both
# made inside Qt or system libraries. Those are listed and passed over; a
# report with an access made by code of this project (an instrumented frame,
# Qt header code compiled into it included) fails the run, as does the
# program's own failure. CTest starts every test of a TSan build through this.
# Usage: scripts/tsan-check.sh PROGRAM [ARGS...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

TSAN_OPTIONS="halt_on_error=0:exitcode=0:second_deadlock_stack=1:log_path=$logs/tsan:suppressions=$root/scripts/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}" \
  "$@"
status=$?

ours=0 theirs=0
for log in "$logs"/tsan.*; do
  [ -e "$log" ] || continue
  # One verdict per report: "ours" when the first frame outside the TSan
  # runtime of any access stack lies in one of our programs.
  verdicts=$(awk '
    /^WARNING: ThreadSanitizer/ { in_report = 1; ours = 0; next }
    in_report && /^  (Atomic |Previous )?([Aa]tomic )?(read|write|Read|Write)/ { want_top = 1; next }
    in_report && want_top && /^    #[0-9]+ / {
      frame = $0
      sub(/ \(BuildId: [0-9a-f]+\)$/, "", frame)
      # The runtime: its own library (GCC), or linked into the program
      # (clang), where its frames alone have no source line.
      if (frame ~ /\(libtsan\.so/) next
      if (frame ~ / <null> \([^ ()]+\+0x[0-9a-f]+\)$/ && frame !~ /\.so[^ ()]*\+0x[0-9a-f]+\)$/) next
      want_top = 0
      if (frame !~ /\(lib[^ ()]*\.so[^ ()]*\)$/) ours = 1
      next
    }
    in_report && /^SUMMARY: ThreadSanitizer/ { print (ours ? "ours" : "theirs"); in_report = 0 }
  ' "$log")
  n_ours=$(grep -c '^ours$' <<<"$verdicts" || true)
  n_theirs=$(grep -c '^theirs$' <<<"$verdicts" || true)
  ours=$((ours + n_ours)); theirs=$((theirs + n_theirs))
  [ "$n_ours" -gt 0 ] && cat "$log" >&2
done
[ "$theirs" -gt 0 ] && echo "tsan-check: $theirs report(s) with both accesses inside Qt or system libraries passed over" >&2
if [ "$ours" -gt 0 ]; then
  echo "tsan-check: $ours data race report(s) in our code (above)" >&2
  exit 1
fi
exit $status
