#!/usr/bin/env bash
# Parcel Studio's whole life under Wine, in a throwaway 64-bit prefix, headless, start to
# end, with the shipped 32-bit build and its installer ParcelStudio.msi:
#
#   1. Install: msiexec /i ParcelStudio.msi /qn /norestart. PostSetup "I" opens the data
#      folder to everyone and logs the logged-on user; "D" starts after the installation
#      and installs the DHTML Editing Component.
#   2. Update to 2.0.4, through the installed Helper.exe, handed over by the application
#      (AppStandIn, installed as the application): the application is running and
#      closes; its indexer, a second instance of the application program, keeps that
#      program file in use, so Helper schedules it for the next start of Windows and asks
#      whether to restart. The stand-in user answers Yes, and Wine restarts at once
#      (programs with a window are asked to end, then the scheduled file moves in).
#   3. A hotfix 2.0.4.1 meets the indexer again; this time the user answers No. Later the
#      user restarts Windows, simulated with `wineboot -r`, and the file moves in.
#   4. Uninstall: msiexec /x /qn /norestart. PostSetup "U" removes the per-user keys before the
#      package's files go.
#
# A stand-in named Explorer.EXE plays the desktop shell throughout: PostSetup takes the
# logged-on user from it. Prints PostSetup's and Helper's logs and, after every step, a
# table of the product's files and registry keys. Every wait is bounded; a failed step
# ends the script with a message and a non-zero exit code.
set -Eeuo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"
bin=$root/build/win32/bin
work=$root/build/demo
step="preparing the prefix"
fail() { echo; echo "demo: FAILED while $step: $*" >&2; exit 1; }
trap 'rc=$?; echo; echo "demo: FAILED while $step (line $LINENO: $BASH_COMMAND, exit code $rc)" >&2' ERR
shell_exe=$root/build/win64/bin/IdleStandIn.exe
for f in "$bin/ParcelStudio.msi" "$bin/UserStandIn.exe" "$bin/RuntimeStandIn.msi" "$shell_exe"; do
  [ -f "$f" ] || fail "$f is missing: build the demo's targets first (make demo)"
done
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
reg() { w reg "$@" 2>/dev/null | tr -d '\r'; }
until_true() {  # until_true SECONDS COMMAND...: polls COMMAND every 0.2 s; false on time-out
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}
drive=$WINEPREFIX/drive_c
inst_win='C:\Program Files (x86)\Orvane\Parcel Studio 2'
inst="$drive/Program Files (x86)/Orvane/Parcel Studio 2"
data_win='C:\ProgramData\Orvane\Parcel Studio2'
data="$drive/ProgramData/Orvane/Parcel Studio2"
setup_win='C:\Setup'
setup=$drive/Setup
new_win='C:\ParcelUpdate'
new=$drive/ParcelUpdate
postsetup_log=$drive/PostSetup.log
app="$inst_win\\AppStandIn.exe"
dhtml_class='{2D360200-FFF5-11d1-8D03-00A0C959BC0A}'
mkdir -p "$setup" "$new"
cp "$bin/ParcelStudio.msi" "$setup/"
product_code=$(msiinfo export "$bin/ParcelStudio.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" {print $2}')
product_version=$(msiinfo export "$bin/ParcelStudio.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" {print $2}')
[ -n "$product_code" ] || fail "no ProductCode in ParcelStudio.msi"
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product_code"

# Wine registers the DHTML Editing Component itself. Removed from both views, it is
# missing as on a machine without it, and "D" has its work to do.
for view in 32 64; do reg delete "HKCR\\CLSID\\$dhtml_class" /f /reg:$view >/dev/null || true; done

# Windows XP for Helper: a file that cannot be replaced now gets a staging copy "_name"
# beside it that Windows renames over it at the next start.
reg add 'HKCU\Software\Wine\AppDefaults\Helper.exe' /v Version /d winxp /f >/dev/null

# --- What the tables show -----------------------------------------------------------------
declare -A installed_sum
version_of() {  # what a file of the install folder is: as installed, or which update
  local f=$1 tag
  tag=$(tail -c 64 "$f" | tr -d '\0' | grep -ao 'Parcel Studio update [0-9.]*' | tail -n 1 || true)
  if [ -n "$tag" ]; then echo "${tag#Parcel Studio update }"; return; fi
  local name sum
  name=$(basename "$f"); sum=$(md5sum < "$f")
  if [ "${installed_sum[$name]:-}" = "$sum" ]; then echo "as installed"; return; fi
  case $name in *.log|*.txt) echo "text, $(wc -l < "$f") lines" ;; *) echo "$(stat -c %s "$f") bytes" ;; esac
}
list_folder() {  # list_folder UNIX-PATH WINDOWS-PATH
  if [ ! -d "$1" ]; then printf '  %-44s %s\n' "$2" "(none)"; return; fi
  printf '  %-44s %s\n' "$2" "folder"
  local any=
  while IFS= read -r -d '' f; do
    any=1
    if [ -d "$f" ]; then printf '    %-42s %s\n' "${f#"$1"/}\\" "folder"
    else printf '    %-42s %s\n' "${f#"$1"/}" "$(version_of "$f")"; fi
  done < <(find "$1" -mindepth 1 -print0 | sort -z)
  [ -n "$any" ] || printf '    %-42s\n' "(empty)"
}
reg_values() {  # reg_values KEY [/reg:32]: "name = data" per value, or (none)
  local out
  if ! out=$(reg query "$@"); then printf '    %s\n' "(no such key)"; return; fi
  out=$(echo "$out" | awk '/^    [^ ]/ { sub(/^    /, ""); n = index($0, "    "); name = substr($0, 1, n - 1);
          rest = substr($0, n + 4); m = index(rest, "    "); printf "    %s = %s\n", name, substr(rest, m + 4) }')
  if [ -n "$out" ]; then echo "$out"; else printf '    %s\n' "(key, no values)"; fi
}
key_state() { if reg query "$@" >/dev/null; then echo present; else echo "(none)"; fi; }
grant() {  # whether the folder is open to everyone: Wine keeps the grant as Unix mode bits
  local mode
  mode=$(stat -c %A "$1")
  if [ "${mode:7:3}" = rwx ]; then echo "open to everyone (Wine keeps the grant as the mode $mode)"
  else echo "not open to everyone (mode $mode)"; fi
}
state() {  # state TITLE: the product's files and keys now
  echo "-- $1"
  list_folder "$inst" "$inst_win"
  list_folder "$data" "$data_win"
  [ -d "$data" ] && printf '    %-42s %s\n' "(access)" "$(grant "$data")"
  [ -d "$drive/Program Files (x86)/Orvane" ] && o=folder || o='(none)'; printf '  %-44s %s\n' 'C:\Program Files (x86)\Orvane' "$o"
  [ -d "$drive/ProgramData/Orvane" ] && o=folder || o='(none)'; printf '  %-44s %s\n' 'C:\ProgramData\Orvane' "$o"
  [ -f "$postsetup_log" ] && o="$(wc -l < "$postsetup_log") lines" || o='(none)'; printf '  %-44s %s\n' 'C:\PostSetup.log' "$o"
  echo "  $uninstall_key (32-bit view)"
  reg_values "$uninstall_key" /reg:32 | grep -E '^    (\(no such key\)|DisplayName|DisplayVersion|Publisher|UninstallString)( |$)' || true
  echo '  HKCU\Software\Orvane\Parcel Studio2'
  reg_values 'HKCU\Software\Orvane\Parcel Studio2'
  echo '  HKCU\Software\Orvane\Parcel Studio2\Update'
  reg_values 'HKCU\Software\Orvane\Parcel Studio2\Update'
  printf '  %-44s %s\n' 'HKCU\Software\Orvane' "$(key_state 'HKCU\Software\Orvane')"
  echo "  HKCR\\CLSID\\$dhtml_class (32-bit view: the DHTML Editing Component)"
  reg_values "HKCR\\CLSID\\$dhtml_class" /reg:32
  echo
}
# The verbose log's start and end lines of the actions named, each at its last
# occurrence: Wine's msiexec logs a deferred action once as it writes the installation's
# script and again as InstallFinalize carries the script out.
actions() {  # actions LOG ACTION...
  local log=$1; shift
  tr -d '\r' < "$log" | awk -v names="$*" '
    BEGIN { n = split(names, a, " "); for (i = 1; i <= n; i++) want[a[i]] = 1 }
    /^Action (start|ended) [0-9:]+: [A-Za-z]+\./ {
      name = $4; sub(/\..*/, "", name)
      if (want[name]) { at[$2 " " name] = NR; text[NR] = $0 } }
    END { for (k in at) print at[k] "\t" text[at[k]] }' | sort -n | cut -f2- | sed 's/^/     /'
}
show_log() {  # show_log TITLE FILE [FIRST-LINE]
  echo "-- $1"
  tail -n +"${3:-1}" "$2" | sed 's/\r$//; s/^/  /'
  echo
}

# --- The desktop shell ----------------------------------------------------------------------
# PostSetup takes the logged-on user from the process named Explorer.EXE (Wine's own shell
# is explorer.exe, which it passes over). IdleStandIn of the 64-bit build, copied under
# that name, plays it: a 64-bit shell, as on 64-bit Windows, which the 32-bit PostSetup
# may not list the modules of and finds by its image name.
shell_win='C:\DemoShell\Explorer.EXE'
start_shell() {
  mkdir -p "$drive/DemoShell"
  cp "$shell_exe" "$drive/DemoShell/Explorer.EXE"
  rm -f "$drive/DemoShell/ready"
  "$PS_WINE64" "$shell_win" --ready-file 'C:\DemoShell\ready' --seconds 900 &
  jobs_to_end+=($!); shell_pid=$!
  until_true 60 test -f "$drive/DemoShell/ready" || fail "the shell stand-in Explorer.EXE did not start"
}
shell_running() { kill -0 "$shell_pid" 2>/dev/null; }

echo "== Parcel Studio's life cycle: install, update, uninstall (Wine prefix $WINEPREFIX)"
echo "   The shipped 32-bit build (build/win32/bin) and its installer ParcelStudio.msi"
echo "   $product_version, product code $product_code, on 64-bit Windows."
echo "   Explorer.EXE (a 64-bit stand-in) runs as the logged-on user's desktop shell."
echo
start_shell

msiexec_quietly() {  # msiexec_quietly /i|/x NAME: the package, silently, with NAME.log
  # Its console output (and PostSetup's, which inherits it) goes to a file.
  local rc=0
  timeout 300 "$PS_WINE64" msiexec "$1" "$setup_win\\ParcelStudio.msi" /qn /norestart /l*v "$setup_win\\$2.log" \
    >"$work/msiexec-$2.out" 2>&1 || rc=$?
  [ "$rc" = 0 ] || fail "msiexec $1 ended with exit code $rc (see $setup/$2.log)"
}

# --- 1. Install ---------------------------------------------------------------------------------
step="installing"
echo "== 1. Install: msiexec /i $setup_win\\ParcelStudio.msi /qn /norestart /l*v $setup_win\\install.log"
msiexec_quietly /i install
echo "   msiexec ended with exit code 0. From its verbose log: InstallFinalize carries out the"
echo "   installation's script (folders, files, then PostSetup I); PostSetup D starts after it:"
actions "$setup/install.log" CreateFolders InstallFiles PostSetupInstall InstallFinalize PostSetupDhtmlEdit
for f in "$inst"/*; do installed_sum[$(basename "$f")]=$(md5sum < "$f"); done
echo "   PostSetup D pauses 10 seconds, then starts DhtmlEd.msi once the installation has ended..."
until_true 120 grep -q 'installation return code' "$postsetup_log" 2>/dev/null ||
  fail "PostSetup D did not start DhtmlEd.msi within two minutes"
until_true 120 reg query "HKCR\\CLSID\\$dhtml_class" /reg:32 >/dev/null ||
  fail "the DHTML Editing Component was not registered within two minutes"
echo "   DhtmlEd.msi has registered the DHTML Editing Component."
echo
show_log "PostSetup's log C:\\PostSetup.log (I, then D)" "$postsetup_log"
echo "   I took the logged-on user from the shell; D found no DHTML Editing Component and"
echo "   started DhtmlEd.msi (a return code above 32 means it started)."
echo
state "After the installation"
installed_lines=$(wc -l < "$postsetup_log")

# --- 2. Update: Yes, restart now ---------------------------------------------------------------
# The update's new files: builds of the application with their version at the end (a
# program runs with bytes appended), and a new runtime installer.
new_build() {  # new_build VERSION BUILT-FILE NAME
  mkdir -p "$new/$1"
  { cat "$bin/$2"; printf '\nParcel Studio update %s\n' "$1"; } > "$new/$1/$3"
}
start_indexer() {  # the indexer: the application program started a second time, with a window
  "$PS_WINE64" "$app" hold --window PsIndexer >>"$work/indexer.out" 2>&1 &
  jobs_to_end+=($!); indexer_pid=$!
  user wait-window --class PsIndexer --seconds 60 >/dev/null || fail "the indexer did not start"
}
press_when_asked() {  # press_when_asked CONTROL: a stand-in user waiting for a dialog
  "$PS_WINE64" "$bin/UserStandIn.exe" click --control "$1" --seconds 90 >>"$work/user.out" 2>&1 &
  jobs_to_end+=($!)
}
run_helper() {  # run_helper LOG-COPY: runs the installed Helper from its folder, keeps its log
  local rc=0
  (cd "$inst" && w "$inst_win\\Helper.exe") || rc=$?
  [ "$rc" -ne 124 ] || fail "Helper.exe did not end within two minutes"
  echo "   Helper.exe ended (the shell sees exit code $rc)"
  [ -f "$data/ps.upgrd.log" ] || fail "Helper wrote no log in the data folder"
  cp "$data/ps.upgrd.log" "$work/$1"
}
show_list() {
  w "$app" show-list | tr -d '\r' | sed 's/^/       /'
}

step="updating to 2.0.4"
echo "== 2. Update to 2.0.4 through the installed Helper.exe; the user answers Yes to a restart"
new_build 2.0.4 AppStandIn.exe AppStandIn.exe
new_build 2.0.4 VcRedistStandIn.exe vcredist_x86.exe
# The application hands the update over (docs/handing-over-an-update.md): its site, the
# data folder for Helper's log and backup, and the command list.
w "$app" set-site 0 >/dev/null
w "$app" set-datadir "$data_win" >/dev/null
w "$app" set-list 'wait "Parcel Studio Class"' \
  "copy \"$new_win\\2.0.4\\AppStandIn.exe\" \"$inst_win\\AppStandIn.exe\"" \
  "copy \"$new_win\\2.0.4\\vcredist_x86.exe\" \"$inst_win\\vcredist_x86.exe\"" >/dev/null
echo "   the application wrote DefaultSiteId, DataDir (the data folder) and this command list:"
show_list
# The application holds its mutex and main window (both "Parcel Studio Class") for four
# seconds, then closes, as when the user quits it for the update.
"$PS_WINE64" "$app" hold --mutex 'Parcel Studio Class' --window 'Parcel Studio Class' --seconds 4 >"$work/application.out" 2>&1 &
jobs_to_end+=($!); app_pid=$!
user wait-window --class 'Parcel Studio Class' --seconds 60 >/dev/null || fail "the application did not start"
start_indexer
echo "   the application and its indexer (AppStandIn.exe again, which keeps that file in use)"
echo "   are running; Helper starts and waits for the application to close"
press_when_asked 1002   # Yes in the restart question
run_helper update-2.0.4.log
wait "$app_pid" 2>/dev/null || true
grep -q 'pressed control 1002' "$work/user.out" && echo "   the stand-in user pressed Yes in the restart question"
# Wine restarts at once, in the background: the indexer is asked to end, then the
# scheduled file moves in. Wait for both (bounded).
timeout 60 tail --pid="$indexer_pid" -f /dev/null 2>/dev/null || true
if until_true 20 grep -q 'Parcel Studio update 2.0.4' "$inst/AppStandIn.exe"; then
  echo "   the restart ended the indexer and moved the staged AppStandIn.exe in"
else
  fail "the restart did not replace AppStandIn.exe"
fi
shell_running || { echo "   (the restart ended the shell stand-in too: it is started again)"; start_shell; }
echo
show_log "Helper's log $data_win\\ps.upgrd.log" "$work/update-2.0.4.log"
state "After the update to 2.0.4"

# --- 3. Hotfix: No, restart later -------------------------------------------------------------
step="updating to 2.0.4.1"
echo "== 3. Hotfix 2.0.4.1 while the indexer runs; the user answers No, and restarts later"
new_build 2.0.4.1 AppStandIn.exe AppStandIn.exe
w "$app" set-list "copy \"$new_win\\2.0.4.1\\AppStandIn.exe\" \"$inst_win\\AppStandIn.exe\"" >/dev/null
echo "   the application wrote this command list:"
show_list
start_indexer
press_when_asked 1003   # No in the restart question
press_when_asked 1      # OK in the no-restart message
run_helper update-2.0.4.1.log
grep -q 'pressed control 1003' "$work/user.out" && echo "   the stand-in user pressed No, then OK in the no-restart message"
echo "   staging copy waiting for the next start: $(cd "$inst" && ls _* 2>/dev/null | tr '\n' ' ')"
# Later the user restarts Windows: programs end, then Windows carries out what was
# scheduled. The indexer is closed first and waited for, as the restart would.
user close-window --class PsIndexer --seconds 60 >/dev/null || fail "the indexer did not close"
wait "$indexer_pid" 2>/dev/null || true
w wineboot -r >/dev/null 2>&1 || fail "wineboot -r failed"
echo "   restart simulated with wineboot -r"
grep -q 'Parcel Studio update 2.0.4.1' "$inst/AppStandIn.exe" || fail "the restart did not replace AppStandIn.exe"
echo "   the staged AppStandIn.exe has moved in"
echo
show_log "Helper's log $data_win\\ps.upgrd.log" "$work/update-2.0.4.1.log"
state "After the hotfix and the restart"

# --- 4. Uninstall -----------------------------------------------------------------------------
step="uninstalling"
shell_running || start_shell
echo "== 4. Uninstall: msiexec /x $setup_win\\ParcelStudio.msi /qn /norestart /l*v $setup_win\\uninstall.log"
msiexec_quietly /x uninstall
echo "   msiexec ended with exit code 0. From its verbose log: in the uninstallation's script,"
echo "   PostSetup U runs before RemoveFiles, while PostSetup.exe is still there:"
actions "$setup/uninstall.log" InstallInitialize PostSetupUninstall RemoveFiles InstallFinalize
echo
show_log "PostSetup's log C:\\PostSetup.log, the lines of U" "$postsetup_log" $((installed_lines + 1))
echo "   U found the logged-on user through the shell and deleted that user's keys (no"
echo "   RegDeleteKey line). The package makes no shortcuts, so each of the six shortcut"
echo "   removals logs its two failure lines (2 or 3: no such file, no such folder)."
echo
state "What the uninstall left"
# Anything of the package's own left behind is a failure of the uninstall.
left=()
[ ! -e "$inst" ] || left+=("$inst_win")
[ ! -e "$drive/Program Files (x86)/Orvane" ] || left+=('C:\Program Files (x86)\Orvane')
! reg query "$uninstall_key" /reg:32 >/dev/null || left+=("the product's Uninstall key")
! reg query 'HKCU\Software\Orvane\Parcel Studio2' >/dev/null || left+=('HKCU\Software\Orvane\Parcel Studio2')
[ ${#left[@]} -eq 0 ] || fail "the uninstall left $(IFS=';'; echo "${left[*]}" | sed 's/;/; /g')"
echo "   Left on purpose (docs/packaging.md, \"What an uninstall leaves\"):"
echo "   - C:\\PostSetup.log, PostSetup's own log, on the system drive, outside the package;"
echo "   - the DHTML Editing Component, a product of its own that other programs may use;"
echo "   - HKCU\\Software\\Orvane, the maker's key above the product's, which U does not delete."
if [ -e "$data" ]; then
  echo "   - the data folder, which holds files the package did not put there (and so"
  echo "     ProgramData\\Orvane): the package removes it only once it is empty;"
else
  echo "   Helper's log ps.upgrd.log went with the package, and the emptied data folder with it."
fi
echo "   The demo's own setting HKCU\\Software\\Wine\\AppDefaults\\Helper.exe is Wine's, not ours."
echo
shots=$(cd "$root" && ls docs/*.png 2>/dev/null || true)
if [ -n "$shots" ]; then
  echo "== Screenshots of Helper's dialogs (in $root)"; echo "$shots" | sed 's/^/  /'
else
  echo "== Screenshots of Helper's dialogs: docs/*.png (none in this checkout yet)"
fi
echo
echo "== Done: installed, updated twice, uninstalled."
