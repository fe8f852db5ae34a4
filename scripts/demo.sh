#!/usr/bin/env bash
# A whole Parcel Studio update under Wine, in a throwaway prefix, headless, start to end:
#
#   1. The application (a stand-in) is running; Helper waits until it has closed.
#   2. A folder of new files is copied over the installed set. One installed file is held
#      open without sharing by a second program, so Helper schedules it for the next
#      start of Windows and asks whether to restart; a stand-in user answers Yes.
#   3. The restart is simulated with `wineboot -r`: the scheduled file takes its place.
#   4. A second, small update with nothing in the way: Helper copies it and starts the
#      follow-up program of its run command.
#
# Prints both logs, a before-and-after table of the files, and where the screenshots are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"
bin=$root/build/win64/bin
work=$root/build/demo
"$root/scripts/make-template.sh" "$root/build/win64/wine/template"
rm -rf "$work"; mkdir -p "$work"
export WINEPREFIX=$work/prefix
cp -a "$root/build/win64/wine/template" "$WINEPREFIX"
jobs_to_end=()
finish() {
  for pid in "${jobs_to_end[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$PS_WINESERVER" -k >/dev/null 2>&1 || true
}
trap finish EXIT
"$PS_WINESERVER" -p

w() { timeout 120 "$PS_WINE64" "$@"; }
drive=$WINEPREFIX/drive_c
prog_win='C:\Program Files\Orvane\Parcel Studio'
prog=$drive/Program\ Files/Orvane/Parcel\ Studio
new_win='C:\ParcelUpdate\2.0.4'
new=$drive/ParcelUpdate/2.0.4
mkdir -p "$prog" "$new"

# The program folder: Helper with whatever companions this build has (language
# libraries, the update agent), the application stand-in and the follow-up program.
cp "$bin/Helper.exe" "$prog/"
for f in $(cd "$bin" && ls mres*.dll Update.exe 2>/dev/null || true); do cp "$bin/$f" "$prog/"; done
cp "$bin/AppStandIn.exe" "$prog/ParcelStudio.exe"
cp "$bin/AppStandIn.exe" "$prog/PsIndexer.exe"
cp "$bin/FollowUpStandIn.exe" "$prog/PsWelcome.exe"
app="$prog_win\\ParcelStudio.exe"

# Windows XP for Helper: a file that cannot be replaced now gets a staging copy beside
# it that Windows renames over it at the next start.
"$PS_WINE64" reg add 'HKCU\Software\Wine\AppDefaults\Helper.exe' /v Version /d winxp /f >/dev/null 2>&1

files=(ParcelCore.dll Templates.dat Strings.dat PS_Guide.chm Extras.dat)
for f in ParcelCore.dll Templates.dat Strings.dat PS_Guide.chm; do
  echo "$f 2.0.3" > "$prog/$f"
done
for f in "${files[@]}"; do echo "$f 2.0.4" > "$new/$f"; done

declare -A seen
snapshot() {  # snapshot STAGE: what each file of the set holds now
  for f in "${files[@]}"; do
    if [ -f "$prog/$f" ]; then seen[$1,$f]=$(tr -d '\r\n' < "$prog/$f"); else seen[$1,$f]='(none)'; fi
  done
}
show_log() {
  echo "== $1"
  sed 's/\r$//; s/^/  /' "$2"
  echo
}

w "$app" set-site 0 >/dev/null
copy_list=()
for f in "${files[@]}"; do copy_list+=("copy \"$new_win\\$f\" \"$prog_win\\$f\""); done
w "$app" set-list 'wait "Parcel Studio Class"' "${copy_list[@]}" "run \"$prog_win\\PsWelcome.exe\"" >/dev/null
echo "== Parcel Studio update demo (Wine prefix $WINEPREFIX)"
echo "   Helper.exe runs as on Windows XP (Wine's per-program version): a file it cannot"
echo "   replace now gets a staging copy \"_name\" that Windows renames over it at the next start."
echo
echo "== Command list that the application left for Helper"
w "$app" show-list | tr -d '\r' | sed 's/^/  /'
echo
snapshot before

echo "== 1. The application is running; a second program holds ParcelCore.dll open"
# The application holds its mutex and main window (both named "Parcel Studio Class")
# for four seconds, then closes; the indexer keeps the core library open throughout.
"$PS_WINE64" "$app" hold --mutex 'Parcel Studio Class' --window 'Parcel Studio Class' --seconds 4 &
jobs_to_end+=($!); app_pid=$!
"$PS_WINE64" "$prog_win\\PsIndexer.exe" hold --lock "$prog_win\\ParcelCore.dll" &
jobs_to_end+=($!); indexer_pid=$!
w "$bin/UserStandIn.exe" wait-window --class 'Parcel Studio Class' --seconds 60 >/dev/null
echo "   ParcelStudio.exe is up; starting Helper.exe, which waits for it to close"

echo "== 2. Helper copies; the locked file is scheduled; the user answers Yes to the restart"
# The stand-in user waits for the restart question (its Yes button is control 1002).
"$PS_WINE64" "$bin/UserStandIn.exe" click --control 1002 --seconds 90 >"$work/user.out" 2>&1 &
jobs_to_end+=($!); user_pid=$!
set +e
(cd "$prog" && w "$prog_win\\Helper.exe")
rc=$?
set -e
echo "   Helper.exe ended (the shell sees exit code $rc)"
# Helper has ended: the question was answered, or it was never asked.
kill "$user_pid" 2>/dev/null || true
wait "$user_pid" 2>/dev/null || true
if grep -q pressed "$work/user.out"; then
  echo "   the stand-in user pressed Yes in the restart question"
else
  echo "   no restart question was asked"
fi
wait "$app_pid" 2>/dev/null || true
snapshot helper
cp "$prog/ps.upgrd.log" "$work/first-run.log"
staged=$(ls "$prog" | grep '^_' || true)
[ -n "$staged" ] && echo "   staging copy waiting for the restart: $staged"
echo

echo "== 3. Windows restarts (wineboot -r): the indexer is gone, the scheduled file moves in"
kill "$indexer_pid" 2>/dev/null || true
wait "$indexer_pid" 2>/dev/null || true
w wineboot -r >/dev/null 2>&1
snapshot restart
echo

echo "== 4. A second update with nothing in the way: copied, then the run command starts"
echo "Extras.dat 2.0.4.1" > "$new/Extras.dat"
w "$app" set-list "copy \"$new_win\\Extras.dat\" \"$prog_win\\Extras.dat\"" "run \"$prog_win\\PsWelcome.exe\"" >/dev/null
set +e
(cd "$prog" && w "$prog_win\\Helper.exe")
rc=$?
set -e
echo "   Helper.exe ended (the shell sees exit code $rc)"
for _ in $(seq 50); do [ -s "$prog/PsWelcome.trace" ] && break; sleep 0.1; done
snapshot second
if [ -s "$prog/PsWelcome.trace" ]; then
  echo "   the follow-up program PsWelcome.exe ran and left its trace:"
  sed 's/\r$//; s/^/     /' "$prog/PsWelcome.trace"
else
  echo "   the follow-up program did not run"
fi
echo

show_log "Log of the first run ($prog_win\\ps.upgrd.log)" "$work/first-run.log"
show_log "Log of the second run" "$prog/ps.upgrd.log"

echo "== Files in $prog_win"
printf '  %-15s %-22s %-22s %-22s %-22s\n' file before 'after Helper' 'after restart' 'after 2nd update'
for f in "${files[@]}"; do
  printf '  %-15s %-22s %-22s %-22s %-22s\n' "$f" "${seen[before,$f]}" "${seen[helper,$f]}" \
    "${seen[restart,$f]}" "${seen[second,$f]}"
done
echo
echo "== Command list after the runs"
left=$(w "$app" show-list | tr -d '\r')
if [ -n "$left" ]; then echo "$left" | sed 's/^/  /'; else echo "  (empty: every command value was deleted)"; fi
[ -d "$prog/PsBckp17" ] && echo "  (backup folder left behind!)" || echo "  backup folder removed"
echo
shots=$(ls "$root"/docs/*.png 2>/dev/null || true)
if [ -n "$shots" ]; then
  echo "== Screenshots of the dialogs"; echo "$shots" | sed 's/^/  /'
else
  echo "== Screenshots of the dialogs: docs/*.png (none in this checkout yet)"
fi
echo

# ---------------------------------------------------------------------------------------
# MORE DEMOS GO HERE. The lead adds the calls, each in the same style, e.g.:
#   "$root/scripts/demo-postsetup.sh"
#   the runtime stand-in installer demo script
# ---------------------------------------------------------------------------------------
