#!/usr/bin/env bash
# The main job on an embedded default: a real Helper run in a throwaway Wine prefix.
# Stages a program folder and a folder of new files, writes the command list through the
# application stand-in, runs Helper.exe, and prints the log and what changed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"
bin=$root/build/win64/bin
work=$root/build/demo
"$root/scripts/make-template.sh" "$root/build/win64/wine/template"
rm -rf "$work"; mkdir -p "$work"
export WINEPREFIX=$work/prefix
cp -a "$root/build/win64/wine/template" "$WINEPREFIX"
trap '"$PS_WINESERVER" -k >/dev/null 2>&1 || true' EXIT
"$PS_WINESERVER" -p
drive=$WINEPREFIX/drive_c
app=$drive/Parcel
new=$drive/NewFiles
mkdir -p "$app" "$new"
cp "$bin/Helper.exe" "$bin/AppStandIn.exe" "$app/"
for f in $(cd "$bin" && ls mres*.dll Update.exe 2>/dev/null); do cp "$bin/$f" "$app/"; done
for n in 1 2 3; do echo "Parcel Studio module $n, version 1" > "$app/module$n.dat"; echo "Parcel Studio module $n, version 2" > "$new/module$n.dat"; done
w() { "$PS_WINE64" "$@"; }
w 'C:\Parcel\AppStandIn.exe' set-site 0 >/dev/null
w 'C:\Parcel\AppStandIn.exe' set-list \
  'copy "C:\NewFiles\module1.dat" "C:\Parcel\module1.dat"' \
  'copy "C:\NewFiles\module2.dat" "C:\Parcel\module2.dat"' \
  'copy "C:\NewFiles\module3.dat" "C:\Parcel\module3.dat"' \
  'delete "C:\Parcel\obsolete.dat"'
echo "== Command list handed to Helper"
w 'C:\Parcel\AppStandIn.exe' show-list | tr -d '\r'
echo
echo "== Files before"
for n in 1 2 3; do printf '  module%s.dat: %s\n' $n "$(cat "$app/module$n.dat")"; done
echo
echo "== Running C:\\Parcel\\Helper.exe"
set +e
w 'C:\Parcel\Helper.exe'
echo "   Helper.exe ended (shell sees exit code $?)"
set -e
echo
echo "== C:\\Parcel\\ps.upgrd.log"
sed 's/\r$//; s/^/  /' "$app/ps.upgrd.log"
echo
echo "== Files after"
for n in 1 2 3; do printf '  module%s.dat: %s\n' $n "$(cat "$app/module$n.dat")"; done
echo
echo "== Command list after the run"
w 'C:\Parcel\AppStandIn.exe' show-list | tr -d '\r' | sed 's/^$/  (empty)/'
