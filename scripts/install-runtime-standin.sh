#!/usr/bin/env bash
# Installs the Visual C++ 2008 runtime stand-in package into a Wine prefix, so that
# Windows Installer reports the runtime's product as installed there (Helper's runtime
# check then passes without looking at the side-by-side folders).
#
#   scripts/install-runtime-standin.sh <prefix> [package]
#
# The package defaults to the 64-bit build's build/win64/bin/RuntimeStandIn.msi. Safe to
# repeat. It does not wait for the prefix's wineserver to end (a caller that keeps one
# up with -p would wait for ever); a caller that copies the prefix afterwards runs
# "wineserver -w" first so that the registry is on disk.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
prefix=${1:?usage: install-runtime-standin.sh <prefix> [package]}
package=${2:-$here/../build/win64/bin/RuntimeStandIn.msi}
product='{1F1C2DFC-2D24-3E06-BCB8-725134ADF989}'
if [ ! -f "$package" ]; then
  echo "install-runtime-standin: no package at $package (build first)" >&2
  exit 1
fi
export WINEPREFIX=$(cd "$prefix" && pwd)
mkdir -p "$WINEPREFIX/drive_c/windows/temp"
cp "$package" "$WINEPREFIX/drive_c/windows/temp/RuntimeStandIn.msi"
# msiexec can wait for ever on a box when something is wrong: always with a time-out.
if ! timeout 180 "$PS_WINE64" msiexec /i 'C:\windows\temp\RuntimeStandIn.msi' /qn; then
  echo "install-runtime-standin: msiexec failed or timed out" >&2
  exit 1
fi
rm -f "$WINEPREFIX/drive_c/windows/temp/RuntimeStandIn.msi"
# Windows Installer's own record of the product (the packed form of the product code).
if ! timeout 60 "$PS_WINE64" reg query \
    'HKLM\Software\Classes\Installer\Products\CFD2C1F142D260E3CB8B271543DA9F98' >/dev/null 2>&1; then
  echo "install-runtime-standin: $product is not registered after the install" >&2
  exit 1
fi
