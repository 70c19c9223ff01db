#!/usr/bin/env bash
# Fails when the project's own headers include each other in a circle.
#
# A header and its sources are one unit: foo.h, foo.cpp and foo_PLATFORM.cpp
# stand for foo, and what any of them includes with #include "..." is an edge
# from foo to that header's unit. A circle of units (metrics.h including
# station.h while station.cpp includes metrics.h) is a layering fault even
# where the preprocessor alone would not loop. Prints every circle found, one
# a line, and exits 1; prints "includes: no circle in N units" and exits 0.
#
#   scripts/check-includes.sh [DIR]   (DIR: src/ of this tree by default)
set -euo pipefail

dir=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}
[ -d "$dir" ] || { echo "includes: no directory $dir" >&2; exit 2; }

# Header names to their paths under $dir; a name is ours only when it is
# there once (a name found twice would be ambiguous, so it is said).
declare -A header_at
while IFS= read -r path; do
  name=${path##*/}
  if [ -n "${header_at[$name]:-}" ]; then
    echo "includes: $name is both ${header_at[$name]#"$dir"/} and ${path#"$dir"/}" >&2
    exit 2
  fi
  header_at[$name]=$path
done < <(find "$dir" -name '*.h' | sort)

# The unit of a file: its path without the extension and a platform suffix
# when the header of that name exists (interruptwatch_unix.cpp: interruptwatch).
unit_of() {
  local path=$1 base=${1%.*}
  if [[ "$path" == *.cpp && ! -e "$base.h" && "$base" == *_* && -e "${base%_*}.h" ]]; then
    base=${base%_*}
  fi
  echo "${base#"$dir"/}"
}

declare -A edges # unit: the units it includes, space-separated
while IFS= read -r path; do
  from=$(unit_of "$path")
  while IFS= read -r name; do
    [ -n "${header_at[$name]:-}" ] || continue # Qt's, the system's, or generated
    to=$(unit_of "${header_at[$name]}")
    [ "$to" != "$from" ] || continue
    [[ " ${edges[$from]:-} " == *" $to "* ]] || edges[$from]+="$to "
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$path" | sed 's|.*/||')
  : "${edges[$from]:=}"
done < <(find "$dir" \( -name '*.h' -o -name '*.cpp' \) | sort)

# Depth first: an edge back to a unit on the current path closes a circle.
declare -A state # visiting, done
path_now=()
circles=0
visit() {
  local unit=$1 next i
  state[$unit]=visiting
  path_now+=("$unit")
  for next in ${edges[$unit]:-}; do
    case "${state[$next]:-}" in
      visiting)
        local circle=() on=
        for i in "${path_now[@]}"; do
          [ "$i" != "$next" ] || on=1
          [ -z "$on" ] || circle+=("$i")
        done
        echo "includes: circle: $(printf '%s -> ' "${circle[@]}")$next"
        circles=$((circles + 1))
        ;;
      done) ;;
      *) visit "$next" ;;
    esac
  done
  unset 'path_now[${#path_now[@]}-1]'
  state[$unit]=done
}
mapfile -t units < <(printf '%s\n' "${!edges[@]}" | sort)
for unit in "${units[@]}"; do
  [ -n "${state[$unit]:-}" ] || visit "$unit"
done

if [ "$circles" -gt 0 ]; then
  echo "includes: $circles circle(s) among ${#units[@]} units under $dir" >&2
  exit 1
fi
echo "includes: no circle in ${#units[@]} units under $dir"
