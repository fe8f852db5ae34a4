#!/usr/bin/env bash
# PostSetup.exe on a staged installation: "I" after installing, no argument to register
# the COM libraries, "U" to clean up on uninstall; prints C:\PostSetup.log and what
# changed. Runs in the prefix of scripts/demo.sh when called from it (WINEPREFIX set to a
# prefix under build/ and its wineserver kept up), else in a throwaway prefix of its own.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"
# The shipped 32-bit PostSetup and COM stand-ins; the shell is 64-bit where that build
# exists, as on 64-bit Windows.
bin=$root/build/win32/bin
shell_bin=$root/build/win64/bin
[ -f "$shell_bin/IdleStandIn.exe" ] || shell_bin=$bin
case "${WINEPREFIX:-}" in
  "$root"/build/*) [ -d "$WINEPREFIX" ] || { echo "demo-postsetup: no prefix at $WINEPREFIX" >&2; exit 1; } ;;
  *)
    "$root/scripts/make-template.sh" "$root/build/win32/wine/template"
    work=$root/build/demo-postsetup
    rm -rf "$work"; mkdir -p "$work"
    export WINEPREFIX=$work/prefix
    cp -a "$root/build/win32/wine/template" "$WINEPREFIX"
    trap '"$PS_WINESERVER" -k >/dev/null 2>&1 || true' EXIT
    "$PS_WINESERVER" -p
    ;;
esac
drive=$WINEPREFIX/drive_c
user=$(id -un)
profile=$drive/users/$user
# Every path PostSetup builds must stay inside the prefix.
for d in "$profile/Desktop" "$profile/AppData"; do
  if [ -L "$d" ]; then echo "demo-postsetup: $d links outside the prefix; remake the template" >&2; exit 1; fi
done
app="$drive/Program Files/Orvane/Parcel Studio 2"
rm -rf "$app" "$drive/Shell"; mkdir -p "$app" "$drive/Shell" "$drive/ProgramData/Orvane/Parcel Studio2"
cp "$bin/PostSetup.exe" "$app/"
for lib in ItemBroker FieldPane PageComposer ImageDepot; do cp "$bin/ComStandInOk.dll" "$app/$lib.dll"; done
cp "$shell_bin/IdleStandIn.exe" "$drive/Shell/Explorer.EXE"
rm -f "$drive/PostSetup.log"
w() { "$PS_WINE64" "$@"; }
# The shortcuts and the per-user keys the installation would have made.
lnk='Orvane Parcel Studio 2.lnk'
quick="$profile/AppData/Roaming/MicroSoft/Internet Explorer/Quick Launch"
menu="$drive/ProgramData/MicroSoft/Windows/Start Menu/Programs/Orvane"
desk="$profile/Desktop"
mkdir -p "$quick" "$menu"
for f in "$quick/$lnk" "$desk/$lnk" "$menu/$lnk" "$menu/Uninstall Parcel Studio 2.lnk"; do echo shortcut > "$f"; done
w reg add 'HKCU\Software\Orvane\Parcel Studio2' /v DataDir /d 'C:\ProgramData\Orvane\Parcel Studio2' /f >/dev/null 2>&1
w reg add 'HKCU\Software\Orvane\Parcel Studio2\Update' /v q7cmd0 /d 'run "C:\Program Files\Orvane\Parcel Studio 2\PS.exe"' /f >/dev/null 2>&1

# The desktop shell the logged-on user is read from: a stand-in named Explorer.EXE.
rm -f "$drive/Shell/ready"
(cd "$drive/Shell" && exec "$PS_WINE64" 'C:\Shell\Explorer.EXE' --ready-file 'C:\Shell\ready' --seconds 120) &
shell=$!
for _ in $(seq 100); do [ -f "$drive/Shell/ready" ] && break; sleep 0.1; done
stop_shell() { kill "$shell" 2>/dev/null || true; wait "$shell" 2>/dev/null || true; }

# PostSetup runs in the program folder: paths without a drive are on C:, never the host's.
cd "$app"
run() {
  echo "== PostSetup.exe ${*:-(no argument: register the COM libraries)}"
  set +e
  w 'C:\Program Files\Orvane\Parcel Studio 2\PostSetup.exe' "$@" | tr -d '\r' | sed 's/^/   console: /'
  set -e
  echo
}
data="$drive/ProgramData/Orvane/Parcel Studio2"
echo "== Data folder C:\ProgramData\Orvane\Parcel Studio2 before: $(stat -c %A "$data") (Wine keeps the access list as mode bits)"
run I
echo "   data folder after: $(stat -c %A "$data") (Everyone: full control)"
echo
run
echo "== Registered COM libraries (written by the stand-ins' DllRegisterServer)"
for lib in ItemBroker FieldPane PageComposer ImageDepot; do
  w reg query "HKCR\\ParcelStudioStandIn.$lib.dll" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p' | sed "s/^/   $lib.dll: /"
done
echo
echo "== Before U: shortcuts and keys"
for f in "$quick/$lnk" "$desk/$lnk" "$menu/$lnk" "$menu/Uninstall Parcel Studio 2.lnk"; do
  printf '   %s: %s\n' "${f#$drive/}" "$([ -e "$f" ] && echo present || echo gone)"
done
w reg query 'HKCU\Software\Orvane\Parcel Studio2' /s 2>/dev/null | tr -d '\r' | grep -v '^$' | sed 's/^/   /'
echo
run U
stop_shell
echo "== After U"
for f in "$quick/$lnk" "$desk/$lnk" "$menu/$lnk" "$menu/Uninstall Parcel Studio 2.lnk"; do
  printf '   %s: %s\n' "${f#$drive/}" "$([ -e "$f" ] && echo present || echo gone)"
done
if w reg query 'HKCU\Software\Orvane\Parcel Studio2' >/dev/null 2>&1; then
  echo '   HKCU\Software\Orvane\Parcel Studio2: still there'
else
  echo '   HKCU\Software\Orvane\Parcel Studio2: gone'
fi
echo
echo "== C:\\PostSetup.log"
sed 's/\r$//; s/^/   /' "$drive/PostSetup.log"
