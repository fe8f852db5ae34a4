#!/usr/bin/env bash
# Runs one Windows program under wine64 in a fresh copy of the template prefix.
# CTest uses it as the cross-compiling emulator; every test program gets its own prefix
# (named after the program, or PS_PREFIX_NAME), so parallel jobs share no named objects.
# The prefix's wineserver is kept up for the run (-p) and ended afterwards (-k).
# PS_WINE_USER=<uid> runs the program as that unprivileged user (under root Wine makes
# no access checks at all), in a prefix the user owns under /tmp, with C:\protected owned
# by root and read-only to the user: there protected.dll is a file the user cannot change.
# PS_WINE_ADMIN_INSTALL=<package> (with PS_WINE_USER): an administrator, root here, installs
# that package of the programs under test (msiexec /i /qn) into the prefix before the user
# gets it; Program Files then stays root's, as it is closed to a standard user on Windows.
# PS_PROGRAMS=<folder> names another build's programs under test (the shipped 32-bit
# build); the test program finds them through PS_PROGRAM_DIR, the folder's Windows path.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
exe=$1; shift
root=${PS_WINE_ROOT:-$(cd "$(dirname "$exe")/.." && pwd)/wine}
name=${PS_PREFIX_NAME:-$(basename "$exe" .exe)}
"$here/make-template.sh" "$root/template" || { echo "wine-run: cannot make the template prefix" >&2; exit 125; }
work=
if [ -n "${PS_WINE_USER:-}" ]; then
  # The user may not reach the build tree (a checkout under /root is closed to others):
  # the prefix and a copy of the built programs (the other tests left out) go to a
  # folder of the user's own.
  work=$(mktemp -d /tmp/ps-wine-user.XXXXXX)
  chmod 755 "$work"
  mkdir "$work/bin"
  find "$(dirname "$exe")" -maxdepth 1 -type f ! -name 'test_*' -exec cp -p {} "$work/bin/" \;
  cp -p "$exe" "$work/bin/"
  exe=$work/bin/$(basename "$exe")
  if [ -n "${PS_PROGRAMS:-}" ]; then
    mkdir "$work/programs"
    cp -p "$PS_PROGRAMS"/*.exe "$PS_PROGRAMS"/*.dll "$PS_PROGRAMS"/*.msi "$work/programs/"
    PS_PROGRAMS=$work/programs
  fi
  pfx=$work/prefix
else
  pfx=$root/prefixes/$name
  rm -rf "$pfx"
  mkdir -p "$root/prefixes"
fi
cp -a "$root/template" "$pfx"
export WINEPREFIX=$pfx
if [ -n "${PS_PROGRAMS:-}" ]; then
  [ -f "$PS_PROGRAMS/PostSetup.exe" ] || { echo "wine-run: no programs in $PS_PROGRAMS" >&2; exit 125; }
  PS_PROGRAM_DIR="Z:$(cd "$PS_PROGRAMS" && pwd | tr / '\\')"
  export PS_PROGRAM_DIR
fi
# Tests need these to find the host tools (wineboot -r, the template) from inside Wine.
export PS_WINE_PREFIX_DIR=$pfx
as_user=()
if [ -n "$work" ]; then
  if [ -n "${PS_WINE_ADMIN_INSTALL:-}" ]; then
    package=${PS_PROGRAMS:-$work/bin}/$PS_WINE_ADMIN_INSTALL
    # msiexec can wait for ever on a box when something is wrong: always with a time-out.
    timeout 300 "$PS_WINE64" msiexec /i "Z:$(echo "$package" | tr / '\\')" /qn ||
      { echo "wine-run: the administrator's install of $package failed" >&2; "$PS_WINESERVER" -k; exit 125; }
    "$PS_WINESERVER" -w
  fi
  # Debian's Wine names the wineserver's folder in /tmp at random and keeps the name in
  # the prefix's file "wineserver": the template's names a folder of root's, which the
  # user may not enter. Without the file the user's server makes a folder of its own.
  rm -f "$pfx/wineserver"
  mkdir "$pfx/drive_c/protected"
  echo "PSDATA protected" > "$pfx/drive_c/protected/protected.dll"
  chown -R "$PS_WINE_USER:$PS_WINE_USER" "$work"
  chown -R 0:0 "$pfx/drive_c/protected"
  chmod 444 "$pfx/drive_c/protected/protected.dll"
  chmod 555 "$pfx/drive_c/protected"
  if [ -n "${PS_WINE_ADMIN_INSTALL:-}" ]; then
    for programs in "$pfx/drive_c/Program Files" "$pfx/drive_c/Program Files (x86)"; do
      [ -d "$programs" ] && chown -R 0:0 "$programs"
    done
  fi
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
if [ $rc -eq 0 ] && [ -z "${PS_KEEP_PREFIX:-}" ]; then
  rm -rf "${work:-$pfx}"
fi
exit $rc
