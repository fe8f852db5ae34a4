#!/usr/bin/env bash
# A whole Parcel Studio update under Wine, in a throwaway prefix, headless, start to end,
# in three runs of Helper:
#
#   1. Version 2.0.4. The application (a stand-in) is running; Helper waits until it has
#      closed, then copies the new files over the installed set. A second program holds
#      one of them open, so Helper schedules it for the next start of Windows and asks
#      whether to restart. The stand-in user answers Yes: Helper asks Windows to restart,
#      which Wine does at once (programs with a window are asked to end, then the
#      scheduled file moves in).
#   2. A hotfix, with the same program holding another file: this time the user answers
#      No (and closes the no-restart message). Later the user restarts Windows, simulated
#      with `wineboot -r`, and the scheduled file moves in.
#   3. A last update with nothing in the way: copied, then the follow-up program of the
#      run command starts.
#
# Prints the logs, a before-and-after table of the files, and where the screenshots are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"
# The shipped build: the 32-bit programs, in a WoW64 prefix (64-bit Windows), as users run
# them. The stand-ins come from the same build, so the demo needs nothing else.
bin=$root/build/win32/bin
work=$root/build/demo
"$root/scripts/make-template.sh" "$root/build/win32/wine/template"
rm -rf "$work"; mkdir -p "$work"
export WINEPREFIX=$work/prefix
cp -a "$root/build/win32/wine/template" "$WINEPREFIX"
jobs_to_end=()
finish() {
  for pid in "${jobs_to_end[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$PS_WINESERVER" -k >/dev/null 2>&1 || true
}
trap finish EXIT
"$PS_WINESERVER" -p

w() { timeout 120 "$PS_WINE64" "$@"; }
user() { w "$bin/UserStandIn.exe" "$@"; }
drive=$WINEPREFIX/drive_c
prog_win='C:\Program Files\Orvane\Parcel Studio'
prog=$drive/Program\ Files/Orvane/Parcel\ Studio
new_win='C:\ParcelUpdate'
new=$drive/ParcelUpdate
mkdir -p "$prog" "$new"

# The program folder: Helper with whatever companions this build has (language
# libraries, the update agent), the application stand-in, a second program of the
# product (the indexer, the same stand-in) and the follow-up program.
cp "$bin/Helper.exe" "$prog/"
for f in $(cd "$bin" && ls mres*.dll Update.exe 2>/dev/null || true); do cp "$bin/$f" "$prog/"; done
cp "$bin/AppStandIn.exe" "$prog/ParcelStudio.exe"
cp "$bin/AppStandIn.exe" "$prog/PsIndexer.exe"
cp "$bin/FollowUpStandIn.exe" "$prog/PsWelcome.exe"
app="$prog_win\\ParcelStudio.exe"
w "$app" set-site 0 >/dev/null

# Windows XP for Helper: a file that cannot be replaced now gets a staging copy beside
# it that Windows renames over it at the next start.
"$PS_WINE64" reg add 'HKCU\Software\Wine\AppDefaults\Helper.exe' /v Version /d winxp /f >/dev/null 2>&1

files=(ParcelCore.dll Templates.dat Strings.dat PS_Guide.chm Extras.dat)
for f in ParcelCore.dll Templates.dat Strings.dat PS_Guide.chm; do echo "$f 2.0.3" > "$prog/$f"; done
stages=()
declare -A seen
snapshot() {  # snapshot "COLUMN TITLE": what each file of the set holds now
  stages+=("$1")
  for f in "${files[@]}"; do
    if [ -f "$prog/$f" ]; then seen[$1,$f]=$(tr -d '\r\n' < "$prog/$f"); else seen[$1,$f]='(none)'; fi
  done
}
new_files() {  # new_files VERSION FILE...: a folder of new files and the copy commands for them
  local version=$1; shift
  mkdir -p "$new/$version"
  copy_list=()
  for f in "$@"; do
    echo "$f $version" > "$new/$version/$f"
    copy_list+=("copy \"$new_win\\$version\\$f\" \"$prog_win\\$f\"")
  done
}
start_indexer() {  # start_indexer FILE: the indexer holds FILE open without sharing
  "$PS_WINE64" "$prog_win\\PsIndexer.exe" hold --lock "$prog_win\\$1" --window PsIndexer &
  jobs_to_end+=($!); indexer_pid=$!
  user wait-window --class PsIndexer --seconds 60 >/dev/null
}
run_helper() {  # run_helper LOG-COPY: runs Helper from its folder, keeps its log
  local rc=0
  (cd "$prog" && w "$prog_win\\Helper.exe") || rc=$?
  echo "   Helper.exe ended (the shell sees exit code $rc)"
  cp "$prog/ps.upgrd.log" "$work/$1"
}
press_when_asked() {  # press_when_asked CONTROL: a stand-in user waiting for a dialog
  "$PS_WINE64" "$bin/UserStandIn.exe" click --control "$1" --seconds 90 >>"$work/user.out" 2>&1 &
  jobs_to_end+=($!)
}
show_list() {
  local left
  left=$(w "$app" show-list | tr -d '\r')
  if [ -n "$left" ]; then echo "$left" | sed 's/^/  /'; else echo "  (empty: every command value was deleted)"; fi
}
show_log() {
  echo "== $1"
  sed 's/\r$//; s/^/  /' "$work/$2"
  echo
}

echo "== Parcel Studio update demo (Wine prefix $WINEPREFIX)"
echo "   The shipped 32-bit Helper.exe (build/win32/bin) on 64-bit Windows, as users run it."
echo "   It runs as on Windows XP (Wine's per-program version): a file it cannot"
echo "   replace now gets a staging copy \"_name\" that Windows renames over it at the next start."
echo
snapshot "installed"

echo "== 1. Update to 2.0.4 while the application is running and the indexer holds ParcelCore.dll"
new_files 2.0.4 "${files[@]}"
w "$app" set-list 'wait "Parcel Studio Class"' "${copy_list[@]}" "run \"$prog_win\\PsWelcome.exe\"" >/dev/null
echo "   command list the application left for Helper:"
show_list | sed 's/^/ /'
# The application holds its mutex and main window (both "Parcel Studio Class") for
# four seconds, then closes, as when the user quits it for the update.
"$PS_WINE64" "$app" hold --mutex 'Parcel Studio Class' --window 'Parcel Studio Class' --seconds 4 &
jobs_to_end+=($!); app_pid=$!
user wait-window --class 'Parcel Studio Class' --seconds 60 >/dev/null
start_indexer ParcelCore.dll
echo "   ParcelStudio.exe and PsIndexer.exe are up; Helper starts and waits for the application"
press_when_asked 1002   # Yes in the restart question
run_helper first.log
wait "$app_pid" 2>/dev/null || true
grep -q 'pressed control 1002' "$work/user.out" && echo "   the stand-in user pressed Yes in the restart question"
# Wine restarts at once, in the background: the indexer is asked to end, then the
# scheduled file moves in. Wait for both (bounded).
timeout 60 tail --pid="$indexer_pid" -f /dev/null 2>/dev/null || true
for _ in $(seq 100); do grep -q 2.0.4 "$prog/ParcelCore.dll" && break; sleep 0.2; done
if grep -q 2.0.4 "$prog/ParcelCore.dll"; then
  echo "   the restart ended PsIndexer.exe and moved the staged ParcelCore.dll in"
else
  echo "   the restart did not replace ParcelCore.dll"
fi
snapshot "1: Yes, restarted"
echo

echo "== 2. Hotfix 2.0.4.1 while the indexer holds Templates.dat; the user answers No"
new_files 2.0.4.1 Templates.dat Strings.dat
w "$app" set-list "${copy_list[@]}" >/dev/null
start_indexer Templates.dat
press_when_asked 1003   # No in the restart question
press_when_asked 1      # OK in the no-restart message
run_helper second.log
grep -q 'pressed control 1003' "$work/user.out" && echo "   the stand-in user pressed No, then OK in the no-restart message"
echo "   staging copy waiting for the next start: $(cd "$prog" && ls _* 2>/dev/null | tr '\n' ' ')"
snapshot "2: No"
# Later the user restarts Windows: programs end, then Windows carries out what was
# scheduled. The indexer is closed first and waited for, as the restart would.
user close-window --class PsIndexer --seconds 60 >/dev/null
wait "$indexer_pid" 2>/dev/null || true
w wineboot -r >/dev/null 2>&1
echo "   restart simulated with wineboot -r"
snapshot "2: after wineboot -r"
echo

echo "== 3. Update 2.0.4.2 with nothing in the way: copied, then the run command starts"
new_files 2.0.4.2 Extras.dat
w "$app" set-list "${copy_list[@]}" "run \"$prog_win\\PsWelcome.exe\"" >/dev/null
run_helper third.log
for _ in $(seq 50); do [ -s "$prog/PsWelcome.trace" ] && break; sleep 0.1; done
if [ -s "$prog/PsWelcome.trace" ]; then
  echo "   the follow-up program PsWelcome.exe ran and left its trace:"
  sed 's/\r$//; s/^/     /' "$prog/PsWelcome.trace"
else
  echo "   the follow-up program did not run"
fi
snapshot "3: complete"
echo

show_log "Log of run 1 ($prog_win\\ps.upgrd.log)" first.log
show_log "Log of run 2" second.log
show_log "Log of run 3" third.log

echo "== Files in $prog_win"
line=$(printf '  %-15s' file)
for s in "${stages[@]}"; do line+=$(printf ' %-22s' "$s"); done
echo "$line"
for f in "${files[@]}"; do
  line=$(printf '  %-15s' "$f")
  for s in "${stages[@]}"; do line+=$(printf ' %-22s' "${seen[$s,$f]}"); done
  echo "$line"
done
echo
echo "== Command list after the runs"
show_list
[ -d "$prog/PsBckp17" ] && echo "  (backup folder left behind!)" || echo "  backup folder removed"
echo
shots=$(cd "$root" && ls docs/*.png 2>/dev/null || true)
if [ -n "$shots" ]; then
  echo "== Screenshots of the dialogs (in $root)"; echo "$shots" | sed 's/^/  /'
else
  echo "== Screenshots of the dialogs: docs/*.png (none in this checkout yet)"
fi
echo

# ---------------------------------------------------------------------------------------
# MORE DEMOS GO HERE. The lead adds the calls, each in the same style, e.g.:
#   "$root/scripts/demo-postsetup.sh"
#   the runtime stand-in installer demo script
# ---------------------------------------------------------------------------------------
