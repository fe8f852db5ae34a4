#!/usr/bin/env bash
# Makes the template Wine prefix once per build: headless (Graphics=null), never ~/.wine.
# Safe to call from parallel jobs: the first one builds it, the others wait on the lock.
# The Visual C++ 2008 runtime stand-in package is installed in it, so that every prefix
# has the runtime Helper checks for (tests that need it missing remove it).
#   make-template.sh <template> [package]   (package: <template>/../../bin/RuntimeStandIn.msi)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
tpl=${1:?template folder}
package=${2:-$(dirname "$tpl")/../bin/RuntimeStandIn.msi}
mkdir -p "$(dirname "$tpl")"
exec 9>"$tpl.lock"
flock 9
# The marker names the layout; a template made before a layout change is made again.
layout=profile-without-links,runtime-standin,data-folder-links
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
"$here/install-runtime-standin.sh" "$tpl" "$package" >/dev/null || {
  echo "make-template: cannot install the runtime stand-in package $package" >&2
  exit 1
}
"$PS_WINESERVER" -w
# Some shell folders (Templates, under AppData) are linked to the host's home only once a
# program has asked for them, as the installer above does: no link may stay anywhere
# under the profiles.
find "$tpl/drive_c/users" -type l | while read -r link; do rm "$link" && mkdir "$link"; done
# Folder links that a Windows program cannot make under this Wine (CreateSymbolicLinkW
# makes nothing, FSCTL_SET_REPARSE_POINT is not supported), for the tests of the data
# folder's grant: as ALLUSERSPROFILE, maker-link has "Orvane" and folder-link has
# "Orvane\Parcel Studio2" leading to a folder elsewhere. Relative, so copies keep them.
links=$tpl/drive_c/pstest-links
mkdir -p "$links/target-orvane/Parcel Studio2" "$links/target-data" "$links/maker-link" "$links/folder-link/Orvane"
ln -s ../target-orvane "$links/maker-link/Orvane"
ln -s ../../target-data "$links/folder-link/Orvane/Parcel Studio2"
echo "$layout" > "$tpl/.ready"
