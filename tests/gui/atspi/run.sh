#!/usr/bin/env bash
# The updater's window read over the real AT-SPI bus, as a screen reader on a
# Linux desktop reads it: a D-Bus session of its own with the accessibility
# bus launcher and registry in it, the screen reader's switch turned on, the
# window (kest-demo) against an emulated box (kest-boxsim) that claims the
# built-in image's identity and has room for it (kest-builtin-identity), and
# walk.py reading its tree through an update. All of it on an X server of its own that never
# resets (-noreset): one that resets as its last client leaves drops the
# registry's connection and the root window's properties.
# Exits 77 (skipped) when the tools are missing, except under CI, which
# installs them (scripts/deps.sh a11y): there their absence fails.
#
# Usage: run.sh KEST_DEMO KEST_BOXSIM KEST_BUILTIN_IDENTITY QT_MAJOR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
libexec=/usr/libexec

if [ "${1:-}" != --inside ]; then
  missing=()
  for tool in dbus-run-session gdbus xprop xvfb-run; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  for tool in "$libexec/at-spi-bus-launcher" "$libexec/at-spi2-registryd"; do
    [ -x "$tool" ] || missing+=("$tool")
  done
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing+=(python3-pyatspi)
  if [ ${#missing[@]} -gt 0 ]; then
    if [ -n "${CI:-}" ]; then
      echo "atspi: FAILED under CI: missing ${missing[*]} (scripts/deps.sh a11y installs them)" >&2
      exit 1
    fi
    echo "atspi: skipped, missing ${missing[*]} (scripts/deps.sh a11y installs them)"
    exit 77
  fi
  # The display after the suite's own, or 99 outside one (-a: the first free from there).
  own=${DISPLAY#*:}
  own=${own%%.*}
  case "$own" in '' | *[!0-9]*) first=99 ;; *) first=$((own + 1)) ;; esac
  exec xvfb-run -a -n "$first" -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
    dbus-run-session -- "$0" --inside "$@"
fi
shift
demo=$1 boxsim=$2 builtin_identity=$3 qt=$4

logs=$(mktemp -d)
pids=()
finish() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$logs"
}
trap finish EXIT
show_logs() {
  local f
  for f in "$logs"/*; do echo "--- $(basename "$f")"; cat "$f"; done
}

# The desktop's part: the accessibility bus and its registry. The launcher
# keeps the screen reader's switch in the user's settings: here in memory.
export GSETTINGS_BACKEND=memory
"$libexec/at-spi-bus-launcher" --launch-immediately >"$logs/launcher" 2>&1 &
pids+=($!)
address=
for _ in $(seq 100); do
  address=$(gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.a11y.Bus.GetAddress 2>/dev/null) && break
  sleep 0.1
done
[ -n "$address" ] || { show_logs; echo "atspi: the bus launcher gave no address" >&2; exit 1; }
address=${address#(\'}
address=${address%\',)}
"$libexec/at-spi2-registryd" >"$logs/registryd" 2>&1 &
pids+=($!)
registry=
for _ in $(seq 100); do
  registry=$(gdbus call --address "$address" -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner org.a11y.atspi.Registry 2>/dev/null || true)
  [ "$registry" != "(true,)" ] || break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
[ "$registry" = "(true,)" ] || { show_logs; echo "atspi: the registry did not start" >&2; exit 1; }
# What a screen reader does as it starts.
gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.freedesktop.DBus.Properties.Set \
  org.a11y.Status ScreenReaderEnabled '<true>' >/dev/null

# Qt 5's bridge turns itself on from the session bus before its own
# request for the accessibility bus's address is answered, registers on no
# connection ("Not connected to D-Bus server") and never tries again; only
# an address it finds on the X root window at start reaches it in time. The
# launcher publishes one where its build does; Debian 12's does not, so it
# is published here as such a launcher would. Qt 6 is tested as it comes.
if [ "$qt" = 5 ]; then
  xprop -root -f AT_SPI_BUS 8s -set AT_SPI_BUS "$address"
fi

identity=$("$builtin_identity") || { echo "atspi: the built-in image's identity could not be read" >&2; exit 1; }
room=$("$builtin_identity" --room) || { echo "atspi: the built-in image's size could not be read" >&2; exit 1; }
# The box has room for the image, whatever its size, as the suite's other boxes do.
"$boxsim" --no-stdin --identity "$identity" --flash-size "$room" >"$logs/boxsim" 2>&1 &
pids+=($!)
device=
for _ in $(seq 100); do
  device=$(grep -o '/dev/pts/[0-9]*' "$logs/boxsim" | head -n 1 || true)
  [ -n "$device" ] && break
  sleep 0.1
done
[ -n "$device" ] || { show_logs; echo "atspi: kest-boxsim printed no device" >&2; exit 1; }

"$demo" --port "$device" >"$logs/demo" 2>&1 &
pids+=($!)
if ! /usr/bin/python3 "$here/walk.py" kest-demo; then
  show_logs
  exit 1
fi
kill -0 "${pids[-1]}" || { show_logs; echo "atspi: kest-demo ended by itself" >&2; exit 1; }
