#!/usr/bin/env bash
# Makes the template Wine prefix once per build: headless (Graphics=null), never ~/.wine.
# Safe to call from parallel jobs: the first one builds it, the others wait on the lock.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
tpl=${1:?template folder}
mkdir -p "$(dirname "$tpl")"
exec 9>"$tpl.lock"
flock 9
# The marker names the layout; a template made before a layout change is made again.
layout=local-profile-folders
[ -f "$tpl/.ready" ] && [ "$(cat "$tpl/.ready")" = "$layout" ] && exit 0
rm -rf "$tpl"
export WINEPREFIX=$tpl
"$PS_WINE64" wineboot -i >/dev/null 2>&1
"$PS_WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
"$PS_WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
"$PS_WINESERVER" -w
# Wine links the profile's shell folders (Desktop, Documents, ...) to the host's home
# folder. A prefix must keep every write inside itself: they become plain folders.
for link in "$tpl"/drive_c/users/*/*; do
  if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
done
echo "$layout" > "$tpl/.ready"
