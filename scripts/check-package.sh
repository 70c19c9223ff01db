#!/usr/bin/env bash
# Checks a Debian package made by scripts/package.sh: the desktop entry and the
# metainfo as installed, the icon and kest-flash's manual page, lintian (no
# error and no warning), the station's systemd unit (`systemd-analyze verify`
# clean, `systemd-analyze security` exposure below 3), and the programs run
# from the unpacked files: `kest-flash --version`, a station started and
# stopped as the unit does, its errors marked for the journal, and
# KestUpdate's window shown on a scratch X server.
#
# Usage: scripts/check-package.sh [PACKAGE.deb]
#   (default: the one in KEST_PACKAGE_DIR, as for scripts/package.sh, or build/package/)
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
root=$kest_root
deb=${1:-$(ls "${KEST_PACKAGE_DIR:-$root/build/package}"/*.deb)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "check-package: $deb"
dpkg-deb -x "$deb" "$scratch"
desktop-file-validate "$scratch"/usr/share/applications/*.desktop
appstreamcli validate --no-net --pedantic "$scratch"/usr/share/metainfo/*.metainfo.xml
# The icon the menu entry names, in every size the theme gets.
icon=$(sed -n 's/^Icon=//p' "$scratch"/usr/share/applications/*.desktop)
for size in 48 128 256; do
  [[ "$(file "$scratch/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png")" == *"PNG image data, $size x $size,"* ]] \
    || { echo "check-package: no ${size} px icon $icon" >&2; exit 1; }
done
grep -q '<svg' "$scratch/usr/share/icons/hicolor/scalable/apps/$icon.svg"
man=$(zcat "$scratch/usr/share/man/man1/kest-flash.1.gz")
[[ "$man" == *'\-\-inspect'* ]] || { echo "check-package: kest-flash's manual page lacks its options" >&2; exit 1; }
# Every exit code, the refusals of --log and --metrics among them, and the
# path the package keeps the station's options at.
for want in '.B 0' '.B 1' '.B 2' '.B 130' '\-\-log directory' '\-\-metrics file' '/etc/default/kest-flash-station'; do
  [[ "$man" == *"$want"* ]] || { echo "check-package: kest-flash's manual page lacks '$want'" >&2; exit 1; }
done
# No warning either: a new one is fixed or explained in docs/building.md.
lintian --fail-on error,warning "$deb"

# The station's unit as systemd reads it from the unpacked tree, whose
# targets are the host's: any remark fails, as does a weaker sandbox.
unit=kest-flash-station.service
cp -rn /usr/lib/systemd/system/. "$scratch/usr/lib/systemd/system/"
if ! verify=$(MANPATH="$scratch/usr/share/man" systemd-analyze verify --root="$scratch" "$unit" 2>&1) \
   || [ -n "$verify" ]; then
  echo "$verify" >&2; echo "check-package: systemd-analyze verify $unit is not clean" >&2; exit 1
fi
# The threshold is in tenths: an exposure of 2.9 passes, 3.0 ("MEDIUM") fails.
security=$(systemd-analyze security --offline=true --root="$scratch" --threshold=29 --no-pager "$unit") \
  || { echo "$security" >&2; echo "check-package: $unit is exposed more than the aim (below 3)" >&2; exit 1; }
echo "check-package: $(tail -n 1 <<<"$security")"
defaults=$(sed -n 's/^EnvironmentFile=//p' "$scratch/usr/lib/systemd/system/$unit")
grep -qxF "$defaults" <(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles) \
  || { echo "check-package: $defaults is no configuration file of the package" >&2; exit 1; }

version=$("$scratch/usr/bin/kest-flash" --version)
echo "check-package: kest-flash --version: $version"
expected=$(dpkg-deb -f "$deb" Version)
[[ "$version" == "kest-flash $expected "* ]] || { echo "check-package: expected version $expected" >&2; exit 1; }

# The station with the unit's options, its outputs moved into the scratch
# folder and watching a device that never appears (no port of this machine is
# touched), with stderr on a socket named by JOURNAL_STREAM as under systemd:
# it writes its metrics readable by others, stops cleanly at the unit's stop
# signal, and its messages on stderr carry the journal's error priority.
# shellcheck source=/dev/null
options=$(. "$scratch$defaults" && echo "$KEST_FLASH_STATION_OPTIONS")
options=${options//\/var\/log\/kest-flash-station/$scratch/log}
options=${options//\/run\/kest-flash-station/$scratch/run}
kill_signal=$(sed -n 's/^KillSignal=//p' "$scratch/usr/lib/systemd/system/$unit")
mkdir "$scratch/run"
# shellcheck disable=SC2086 # the options are words, as systemd splits them
(umask 022; "$scratch/usr/bin/kest-flash" $options --port "$scratch/no-box" >"$scratch/station.out" 2>&1 & pid=$!
 sleep 1; kill -s "$kill_signal" "$pid"; wait "$pid") \
  || { cat "$scratch/station.out" >&2; echo "check-package: the station did not stop cleanly on $kill_signal" >&2; exit 1; }
[[ "$(stat -c %A "$scratch/run/kest-flash.prom")" == -rw-r--r-- ]] \
  || { echo "check-package: the station's metrics are not readable by others" >&2; exit 1; }
journal=$(perl -e '
  use Socket;
  socketpair(my $ours, my $theirs, AF_UNIX, SOCK_STREAM, PF_UNSPEC) or die "socketpair: $!";
  my @st = stat($theirs);
  $ENV{JOURNAL_STREAM} = "$st[0]:$st[1]";
  my $pid = fork() // die "fork: $!";
  if ($pid == 0) {
    close($ours);
    open(STDOUT, ">", "/dev/null") and open(STDERR, ">&", $theirs) or die "redirect: $!";
    exec(@ARGV) or die "exec: $!";
  }
  close($theirs);
  print while <$ours>;
  waitpid($pid, 0);
' "$scratch/usr/bin/kest-flash" --port "$scratch/no-box") || true
if [ -z "$journal" ] || grep -qv '^<3>' <<<"$journal"; then
  echo "$journal" >&2; echo "check-package: kest-flash's errors are not marked for the journal" >&2; exit 1
fi
elsewhere=$(JOURNAL_STREAM=0:0 "$scratch/usr/bin/kest-flash" --port "$scratch/no-box" 2>&1 >/dev/null) || true
[[ -n "$elsewhere" && "$elsewhere" != "<"* ]] || { echo "check-package: kest-flash marked a stderr that is not the journal's" >&2; exit 1; }
echo "check-package: the station stops on $kill_signal; its errors reach the journal as: ${journal%%$'\n'*}"

# The window must be mapped on the screen within a few seconds and the program still running.
kest_window_shows check-package "$scratch/usr/bin/KestUpdate"
echo "check-package: passed"
