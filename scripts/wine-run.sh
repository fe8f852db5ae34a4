#!/usr/bin/env bash
# Runs one Windows program under wine64 in a fresh copy of the template prefix.
# CTest uses it as the cross-compiling emulator; every test program gets its own prefix
# (named after the program, or PS_PREFIX_NAME), so parallel jobs share no named objects.
# The prefix's wineserver is kept up for the run (-p) and ended afterwards (-k).
# PS_WINE_USER=<uid> runs the program as that unprivileged user (under root Wine makes
# no access checks at all), in a prefix the user owns, with C:\protected owned by root
# and read-only to the user: there protected.dll is a file the user cannot change.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
exe=$1; shift
root=${PS_WINE_ROOT:-$(cd "$(dirname "$exe")/.." && pwd)/wine}
name=${PS_PREFIX_NAME:-$(basename "$exe" .exe)}
"$here/make-template.sh" "$root/template" || { echo "wine-run: cannot make the template prefix" >&2; exit 125; }
pfx=$root/prefixes/$name
rm -rf "$pfx"
mkdir -p "$root/prefixes"
cp -a "$root/template" "$pfx"
export WINEPREFIX=$pfx
# Tests need these to find the host tools (wineboot -r, the template) from inside Wine.
export PS_WINE_PREFIX_DIR=$pfx
as_user=()
if [ -n "${PS_WINE_USER:-}" ]; then
  chown -R "$PS_WINE_USER:$PS_WINE_USER" "$pfx"
  mkdir "$pfx/drive_c/protected"
  echo "PSDATA protected" > "$pfx/drive_c/protected/protected.dll"
  chmod 444 "$pfx/drive_c/protected/protected.dll"
  chmod 555 "$pfx/drive_c/protected"
  as_user=(setpriv --reuid="$PS_WINE_USER" --regid="$PS_WINE_USER" --clear-groups env HOME="$pfx")
fi
stop() { "${as_user[@]}" "$PS_WINESERVER" -k >/dev/null 2>&1; }
trap 'stop; exit 143' TERM INT
"${as_user[@]}" "$PS_WINESERVER" -p
"${as_user[@]}" "$PS_WINE64" "$exe" "$@"
rc=$?
stop
"${as_user[@]}" "$PS_WINESERVER" -w 2>/dev/null
# A passing run's prefix is large and of no further use; a failing one stays for a look.
[ $rc -eq 0 ] && [ -z "${PS_KEEP_PREFIX:-}" ] && rm -rf "$pfx"
exit $rc
