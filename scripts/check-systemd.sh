#!/usr/bin/env bash
# Runs the station's systemd unit, as the Debian package installs it, under a
# real systemd, and checks it from outside: boxes updated byte for byte, their
# logs, the metrics readable by any user, the journal's priorities, the
# sandbox's devices and port locks, stops during an update and when idle,
# restarts, a crash and bad options.
#
# What it starts, and how each is stopped:
#   the root    a minimal Debian of the host's own suite, made by debootstrap
#               from the mirror of the host's apt sources, with systemd and the
#               package's dependencies. Kept in KEST_SYSTEMD_CACHE (default
#               /var/cache/kest-update), one per suite and package list, made
#               once per machine; each run writes to an overlay on top of it,
#               removed at the end.
#   the machine systemd-nspawn --boot, with a network of its own (loopback
#               only), entered with nsenter; shut down with SIGTERM, killed if
#               that takes longer than 30 s.
#   the boxes   kest-boxsim, one transient unit of the machine's systemd each
#               (kest-box-NAME), on a pseudo-terminal of the machine, made
#               root:dialout 0660 as udev makes a USB serial port; plugged in
#               when /run/kest-box/NAME appears, pulled when it goes.
# Everything is stopped and removed on every exit. A machine that cannot be
# made or booted fails the check: nothing is skipped.
#
# Usage: scripts/check-systemd.sh [PACKAGE.deb [KEST_BOXSIM]]
#   (default: the package and the emulator built in KEST_PACKAGE_DIR, as for
#   scripts/package.sh, or build/package/). Needs root.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
root=$kest_root
build=${KEST_PACKAGE_DIR:-$root/build/package}
deb=${1:-$(ls "$build"/*.deb)}
boxsim=${2:-$build/boxsim/kest-boxsim}
image=$root/bg/KestApp.bin # the built-in image, as the tree has it
unit=kest-flash-station.service

say() { echo "check-systemd: $*"; }
fail() { echo "check-systemd: FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root: it mounts an overlay and boots a container"
[[ -f "$deb" && -x "$boxsim" ]] || fail "no package or kest-boxsim in $build (scripts/package.sh makes them)"
"$root/scripts/deps.sh" systemd

# Every step says how long it took.
step_name=
step_start=
step() {
  local now=$EPOCHREALTIME
  [ -z "$step_name" ] || awk -v name="$step_name" -v a="$step_start" -v b="$now" \
    'BEGIN { printf "check-systemd: %-46s %5.1f s\n", name, b - a }'
  step_name=$1
  step_start=$now
}

scratch=$(mktemp -d /var/tmp/kest-systemd.XXXXXX)
nspawn_pid=
leader=
cleanup() {
  local status=$?
  set +e
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    [ "$status" -eq 0 ] || [ -z "$leader" ] \
      || { echo "--- the machine's journal"; in_machine journalctl -b --no-pager -n 200; } >&2
    kill -TERM "$nspawn_pid"
    timeout 30 tail --pid="$nspawn_pid" -f /dev/null || kill -KILL -- "-$nspawn_pid"
    wait "$nspawn_pid" 2>/dev/null
  fi
  mountpoint -q "$scratch/root" && { umount "$scratch/root" || umount -l "$scratch/root"; }
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT

# Runs a command in the machine, as root outside any unit, for a minute at most.
in_machine() {
  timeout 60 nsenter --target "$leader" --mount --uts --ipc --net --pid --cgroup -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

# Waits up to SECONDS for a command to succeed; says WHAT it waited for when
# it does not. A poll, as nothing here tells a waiter that a journal line or
# a unit's state came: every 0.2 s.
# Usage: wait_for SECONDS WHAT COMMAND...
wait_for() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + seconds))
  until "$@" >/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no $what within $seconds s"
    sleep 0.2
  done
}

# The station's journal since its start INVOCATION (default: the current one),
# at the priorities given (e.g. 3..3), one message a line.
journal() {
  local invocation=${1:-$(property InvocationID)} priorities=${2:-0..7}
  in_machine journalctl --no-pager -q -o cat -p "$priorities" _SYSTEMD_INVOCATION_ID="$invocation"
}
in_journal() { journal "${3:-}" "${2:-0..7}" | grep -qE -- "$1"; }
property() { in_machine systemctl show -P "$1" "$unit"; }

# Plugs a box in on /run/kest-box/NAME, with kest-boxsim's ARGS: the watched
# name appears only once the terminal is the dialout group's, as a port is
# once udev has set it up.
plug_in() {
  local name=$1 pty
  shift
  in_machine systemd-run --quiet --unit="kest-box-$name" --property=StandardOutput="file:/run/kest-box/$name.out" \
    /usr/local/bin/kest-boxsim --no-stdin --dump "/run/kest-box/$name.flash" "$@"
  wait_for 10 "pseudo-terminal from box $name" in_machine grep -q 'serving a box on' "/run/kest-box/$name.out"
  pty=$(in_machine sed -n 's/^kest-boxsim: serving a box on //p' "/run/kest-box/$name.out")
  # shellcheck disable=SC2016 # expanded by the machine's shell
  in_machine sh -c 'chgrp dialout "$1" && chmod 0660 "$1" && ln -s "$1" "$2.new" && mv -T "$2.new" "$2"' \
    _ "$pty" "/run/kest-box/$name"
}
# Pulls box NAME out: its port goes, and the emulator stops, leaving its flash
# in /run/kest-box/NAME.flash.
pull_out() {
  in_machine rm "/run/kest-box/$1"
  in_machine systemctl stop "kest-box-$1"
}

# The flash of a box that an update wrote, byte for byte: the image, but the
# first word of its info block, which the update writes erased (0xFF); zeros
# to the end of its last block, and the flash beyond as the emulator starts it
# (0x00). Where that word is comes from the image's own facts (--inspect);
# every other byte from the image file.
expected=$scratch/expected.flash
make_expected_flash() {
  local facts info prepared
  facts=$("$build/src/flash/kest-flash" --inspect)
  info=$(sed -n 's/^info block .* at offset \([0-9]*\)$/\1/p' <<<"$facts")
  prepared=$(sed -n 's/^prepared length *\([0-9]*\) bytes$/\1/p' <<<"$facts")
  [[ -n "$info" && -n "$prepared" ]] || fail "kest-flash --inspect gave no info block offset or prepared length"
  cp "$image" "$expected"
  printf '\377\377\377\377' | dd of="$expected" bs=1 seek="$info" conv=notrunc status=none
  truncate -s "$prepared" "$expected"
  truncate -s 65536 "$expected" # kest-boxsim's default flash size
}
check_flash() {
  in_machine cat "/run/kest-box/$1.flash" >"$scratch/$1.flash"
  cmp "$expected" "$scratch/$1.flash" || fail "box $1 does not hold the image byte for byte"
}

step "the root (debootstrap, or the cached one)"
# shellcheck source=/dev/null
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
# shellcheck disable=SC2016 # apt's own fields
mirror=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Created-By: Packages' \
  | awk -v suite="$suite" '$1 == suite { print $2; exit }')
[ -n "$mirror" ] || fail "no mirror for $suite in this machine's apt sources"
# The package's dependencies (each first choice) are in the root from the start.
packages=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep . \
  | cat - <(printf '%s\n' systemd systemd-sysv) | sort -u | paste -sd, -)
cache=${KEST_SYSTEMD_CACHE:-/var/cache/kest-update}
base=$cache/root-$suite-$(sha256sum <<<"$packages" | cut -c1-12)
mkdir -p "$cache"
(
  flock 9
  if [ ! -e "$base/.complete" ]; then
    say "debootstrap $suite with $packages"
    rm -rf "$base" "$base.new"
    timeout 900 debootstrap --variant=minbase --include="$packages" "$suite" "$base.new" "$mirror" >"$scratch/debootstrap.log" 2>&1 \
      || { tail -n 30 "$scratch/debootstrap.log" >&2; fail "debootstrap $suite from $mirror"; }
    touch "$base.new/.complete"
    mv -T "$base.new" "$base"
  fi
) 9>"$cache/.lock"

step "the machine booted"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root" \
  || fail "cannot mount an overlay over $base"
install -D -m 0644 "$deb" "$scratch/root/root/kest-update.deb"
install -D -m 0755 "$boxsim" "$scratch/root/usr/local/bin/kest-boxsim"
# The unified hierarchy, and the device policy enforced by BPF, are what let
# DevicePolicy= work inside; without them it silently allows every device.
set -m
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn --quiet --boot --register=no --keep-unit \
  --system-call-filter=bpf --private-network --machine=kest-station --directory="$scratch/root" \
  </dev/null >"$scratch/console.log" 2>&1 &
nspawn_pid=$!
set +m
leader_of_nspawn() { leader=$(pgrep -P "$nspawn_pid" | head -n 1) && [ -n "$leader" ]; }
wait_for 10 "container started by systemd-nspawn" leader_of_nspawn
booted() { in_machine systemctl is-system-running | grep -qxE 'running|degraded'; }
wait_for 60 "booted system in the container (console: $(tail -n 3 "$scratch/console.log"))" booted
[ "$(in_machine systemctl is-system-running)" = running ] \
  || { in_machine systemctl --failed --no-pager; fail "the container booted degraded"; }

step "the package installed"
in_machine dpkg -i /root/kest-update.deb >/dev/null
make_expected_flash
# The device that must be refused: a node of the ttyS group, which the
# unit's DeviceAllow= does not name (and no such port on this machine, so
# nothing could be sent anywhere if it were allowed). Root outside the unit
# meets only the missing port.
in_machine mknod -m 0660 /dev/ttyS99 c 4 163
in_machine chgrp dialout /dev/ttyS99
outside=$(in_machine sh -c 'exec 3<>/dev/ttyS99' 2>&1 || true)
[[ "$outside" == *"No such device"* ]] || fail "root outside the unit does not meet a missing port at /dev/ttyS99: $outside"
in_machine mkdir -p /run/kest-box /etc/systemd/system/$unit.d
# The package's options, watching the boxes' names.
# shellcheck disable=SC2016 # expanded by the machine's shell
options=$(in_machine sh -c '. /etc/default/kest-flash-station && echo "$KEST_FLASH_STATION_OPTIONS"')
for name in a b c d e; do options+=" --port /run/kest-box/$name"; done
# shellcheck disable=SC2016 # expanded by the machine's shell
in_machine sh -c 'echo "KEST_FLASH_STATION_OPTIONS=\"$1\"" >/run/kest-box/station.env' _ "$options"
# How each run ended, in the journal (systemd forgets a stopped unit's state).
cat >"$scratch/root/etc/systemd/system/$unit.d/check.conf" <<'EOF_DROPIN'
[Service]
EnvironmentFile=/run/kest-box/station.env
ExecStopPost=/bin/sh -c 'echo "station ended: $$SERVICE_RESULT, $$EXIT_CODE $$EXIT_STATUS"'
EOF_DROPIN
in_machine systemctl daemon-reload

step "station started, two boxes updated"
plug_in a
plug_in b
in_machine systemctl start "$unit"
first=$(property InvocationID)
wait_for 30 "box a being written" in_journal '^/run/kest-box/a: writing [0-9]+ blocks'
# Another program outside the unit, as root, on the same port mid-update:
# refused, and the lock that refuses it is where every program looks (root
# is not held off by the terminal's exclusive mode, only by the lock).
second=$(in_machine kest-flash --port /run/kest-box/a 2>&1 >/dev/null) && fail "a second program updated box a mid-update"
[[ "$second" == *"busy (held by another program)"* ]] || fail "a second program on box a was not refused as busy: $second"
lock=$(in_machine sh -c 'ls /run/lock/LCK..*kest-box_a' 2>/dev/null) || fail "no lock file of box a in /run/lock"
[ "$(in_machine head -n 1 "$lock")" = "$(property MainPID)" ] || fail "$lock is not the station's"
say "a second program on box a mid-update: ${second#*: }; lock $lock"
wait_for 120 "update of box a" in_journal '^/run/kest-box/a: update complete; waiting for the box to restart$' 6..6
wait_for 60 "update of box b" in_journal '^/run/kest-box/b: update complete; waiting for the box to restart$' 6..6
pull_out a
pull_out b
check_flash a
check_flash b

step "logs, metrics and journal checked"
for name in a b; do
  log=$(in_machine sh -c "ls /var/log/kest-flash-station/*kest-box_$name-*.log") \
    || fail "no log of box $name in /var/log/kest-flash-station"
  in_machine grep -qE '^ *[0-9]+ update complete$' "$log" || fail "the log of box $name does not hold its update"
done
metrics=$(in_machine setpriv --reuid=nobody --regid=nogroup --clear-groups cat /run/kest-flash-station/kest-flash.prom) \
  || fail "the metrics are not readable by another user"
grep -qx 'kest_flash_updates_total{result="complete"} 2' <<<"$metrics" || fail "the metrics do not count 2 complete updates"
# Progress is information, failures errors; what the sandbox got is said.
in_journal '^/run/kest-box/b: writing [0-9]+ blocks$' 6..6 || fail "progress is not in the journal as information"
# The sandbox's devices, as a process in the unit's own control group meets
# them (the device policy is the group's, for root too).
group=$(property ControlGroup)
# shellcheck disable=SC2016 # expanded by the machine's shell
inside=$(in_machine sh -c 'echo $$ >"/sys/fs/cgroup$1/cgroup.procs" && exec 3<>/dev/ttyS99' \
  _ "$group" 2>&1) && fail "the unit may open /dev/ttyS99"
[[ "$inside" == *"Operation not permitted"* ]] || fail "the unit was not refused /dev/ttyS99: $inside"
say "/dev/ttyS99 outside the unit: ${outside##*: }; inside: ${inside##*: }"
for group in ttyACM ttyUSB; do
  if awk -v g="$group" '$2 == g { found = 1 } END { exit !found }' /proc/devices; then
    in_journal "^serial ports allowed: char-$group \(major [0-9]+\)$" 6..6 || fail "the journal does not say char-$group is allowed"
  else
    in_journal "^serial ports refused: char-$group is not in /proc/devices" 4..4 \
      || fail "the journal does not warn that char-$group is missing"
  fi
done
if journal "" 4..4 | grep -v '^serial ports refused: ' | grep -q .; then
  journal "" 4..4 >&2; fail "unexpected warnings in the journal"
fi

# Checks that the unit's run INVOCATION stopped clean, kest-flash ending with CODE.
stopped_clean() {
  [ "$(property ActiveState)" = inactive ] || fail "the unit is $(property ActiveState) after exit $1"
  in_journal "^station ended: success, exited $1\$" 0..7 "$2" \
    || fail "the unit did not end as a success with exit $1: $(journal "$2" | grep '^station ended' || true)"
}

step "stopped mid-update"
plug_in c
wait_for 30 "box c being written" in_journal '^/run/kest-box/c: writing [0-9]+ blocks$'
in_machine systemctl stop "$unit" || fail "systemctl stop did not return"
stopped_clean 130 "$first"
in_journal '^/run/kest-box/c: interrupted while writing block [0-9]+/[0-9]+$' 3..3 "$first" \
  || fail "the journal does not say where box c was interrupted"
in_journal '^2 updated, 0 failed' 0..7 "$first" || fail "no summary in the journal"

step "started again, box c updated, failed box d"
in_machine systemctl start "$unit"
second_run=$(property InvocationID)
wait_for 60 "update of box c" in_journal '^/run/kest-box/c: update complete; waiting for the box to restart$' 6..6
pull_out c
check_flash c
plug_in d --fault erase:refuse
# Failures are errors.
wait_for 30 "failure of box d" in_journal '^/run/kest-box/d: erase failed' 3..3

step "restarted when idle after a failure"
old_pid=$(property MainPID)
in_machine systemctl restart "$unit" || fail "systemctl restart did not return"
[[ "$(property ActiveState)" = active && "$(property MainPID)" != "$old_pid" ]] || fail "the unit did not restart"
in_journal '^station ended: success, exited 1$' 0..7 "$second_run" || fail "the restart did not end the station as a success"
third=$(property InvocationID)
in_journal '^1 updated, 1 failed' 0..7 "$second_run" || fail "the restarted station's summary is not in the journal"
wait_for 30 "failure of box d after the restart" in_journal '^/run/kest-box/d: erase failed' 3..3

step "stopped when idle after a failure"
in_machine systemctl stop "$unit" || fail "systemctl stop did not return"
stopped_clean 1 "$third"

step "a crash mid-update restarted, bad options not"
pull_out d
# The station crashes while it holds box e's port (an erase that takes its
# time), so that its lock is left behind. The box is plugged in again: a
# pseudo-terminal stays in the exclusive mode its dead holder set for as long
# as the emulator holds its other end, where a USB port's last close ends it.
plug_in e --erase-time 4s --fault erase:refuse
in_machine systemctl start "$unit"
crashed_pid=$(property MainPID)
crashed_run=$(property InvocationID)
wait_for 30 "box e being erased" in_journal '^/run/kest-box/e: erasing$'
lock=$(in_machine sh -c 'ls /run/lock/LCK..*kest-box_e' 2>/dev/null) || fail "no lock file of box e in /run/lock"
in_machine rm /run/kest-box/e
in_machine systemctl kill --kill-whom=main --signal=SIGSEGV "$unit"
restarted() { [ "$(property NRestarts)" = 1 ] && [ "$(property ActiveState)" = active ] && [ "$(property MainPID)" != "$crashed_pid" ]; }
wait_for 10 "restart after a crash" restarted
in_journal '^station ended: (signal|core-dump), (killed|dumped) SEGV$' 0..7 "$crashed_run" \
  || fail "the crash did not end the station as one: $(journal "$crashed_run" | grep '^station ended' || true)"
[ "$(in_machine head -n 1 "$lock")" = "$crashed_pid" ] || fail "the crash left no lock of box e"
in_machine systemctl stop kest-box-e
plug_in e --fault erase:refuse
reopened() {
  in_journal '^/run/kest-box/e: erase failed' 3..3 && return 0
  ! in_journal '^/run/kest-box/e: no box found' 3..3 \
    || fail "box e not opened after the crash: $(journal "" 3..3 | grep kest-box/e); its lock: $(in_machine ls -ln /run/lock | grep kest-box_e) holding $(in_machine cat "$lock" | paste -sd' '), the station is $(property MainPID)"
  return 1
}
wait_for 30 "box e opened over the lock the crash left" reopened
in_machine systemctl stop "$unit"
in_machine sh -c 'echo "KEST_FLASH_STATION_OPTIONS=--watch --no-such-option" >/run/kest-box/station.env'
in_machine systemctl start "$unit"
gave_up() { [ "$(property ActiveState)" = failed ] && [ "$(property ExecMainStatus)" = 2 ]; }
wait_for 10 "failed unit after bad options" gave_up
# Restart= would have started it again within its 100 ms: a second's grace.
sleep 1
[[ "$(property NRestarts)" = 0 && "$(property ActiveState)" = failed ]] || fail "bad options were restarted"
step ""

echo "--- the station's journal"
in_machine journalctl --no-pager -o short-precise -u "$unit" -u 'kest-box-*'
say "passed"
