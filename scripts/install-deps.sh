#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, only when something is missing.
#   install-deps.sh        everything: both widths, the tests, the screenshots
#   install-deps.sh demo   what `make demo` needs: the 32-bit build, its installer (wixl,
#                          msitools), Wine, and the 64-bit compiler and the GoogleTest
#                          sources that configuring the 64-bit tree needs (the demo
#                          builds one stand-in there)
#   install-deps.sh bench  everything, and NSIS (makensis), which builds the benchmark's
#                          NSIS peer
# The 32-bit side of Wine, for the shipped 32-bit programs, comes last (install-wine32.sh).
set -eu
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
packages=(cmake ninja-build make g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 wine wine64 wixl msitools
          python3 util-linux g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest)
if [ "${1:-}" != demo ]; then
  packages+=(xvfb imagemagick osslsigncode openssl)
fi
if [ "${1:-}" = bench ]; then
  packages+=(nsis)
fi
for p in "${packages[@]}"; do
  have_pkg "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing packages (${need[*]}); run as root" >&2
    exit 1
  fi
  echo "install-deps: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
"$(dirname "$0")/install-wine32.sh"
