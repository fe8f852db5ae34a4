#!/usr/bin/env bash
# make bench: measures Helper's update run against the copying floor, the update agent
# route, two peers that copy in place (a batch file with xcopy, an NSIS updater with
# CopyFiles) and a one-dialog program, in a throwaway Wine prefix (a copy of the build's
# template), and writes docs/performance.md. See bench/bench.py for the method and the
# environment variables (PS_BENCH_QUICK=1 for a short run).
#
# The prefix and its data (about 1.5 GB) go to a memory file system (/dev/shm, or
# PS_BENCH_DIR): the disk of this shared machine is busy with other builds, and its
# waits would drown most of the costs being compared. The "disk" group's files (about
# 250 MB) go to a folder on a real disk (under build/, or PS_BENCH_DISK_DIR), mapped into
# the prefix as drive D:, because there a flush waits for the disk, as it does for users.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"
tpl=$root/build/win64/wine/template
"$root/scripts/make-template.sh" "$tpl"
base=${PS_BENCH_DIR:-/dev/shm}
[ -d "$base" ] && [ -w "$base" ] || base=$root/build
work=$(mktemp -d "$base/ps-bench.XXXXXX")
disk=$(mktemp -d "${PS_BENCH_DISK_DIR:-$root/build}/ps-bench-disk.XXXXXX")
export WINEPREFIX=$work/prefix
export PS_BENCH_DISK_ROOT=$disk
stop() { "$PS_WINESERVER" -k >/dev/null 2>&1 || true; }
clean() {
  stop
  "$PS_WINESERVER" -w 2>/dev/null || true
  [ -n "${PS_BENCH_KEEP:-}" ] && echo "bench: prefix kept in $WINEPREFIX, disk files in $disk" >&2 ||
    rm -rf "$work" "$disk"
}
trap clean EXIT
trap 'exit 143' TERM INT
cp -a "$tpl" "$WINEPREFIX"
ln -s "$disk" "$WINEPREFIX/dosdevices/d:"
"$PS_WINESERVER" -p
python3 "$root/bench/bench.py"
