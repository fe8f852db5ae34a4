#!/usr/bin/env bash
# make bench: measures Helper's update run against the copying floor, the update agent
# route, a batch-file peer and a one-dialog program, in a throwaway Wine prefix (a copy
# of the build's template), and writes docs/performance.md. See bench/bench.py for the
# method and the environment variables (PS_BENCH_QUICK=1 for a short run).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"
tpl=$root/build/win64/wine/template
"$root/scripts/make-template.sh" "$tpl"
work=$root/build/bench
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix
cp -a "$tpl" "$WINEPREFIX"
stop() { "$PS_WINESERVER" -k >/dev/null 2>&1 || true; }
trap stop EXIT
trap 'stop; exit 143' TERM INT
"$PS_WINESERVER" -p
python3 "$root/bench/bench.py"
stop
"$PS_WINESERVER" -w 2>/dev/null || true
# The data is large (about a gigabyte) and of no further use.
[ -n "${PS_BENCH_KEEP:-}" ] || rm -rf "$WINEPREFIX"
