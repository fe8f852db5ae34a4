# Sourced by the scripts: finds Debian's wine64 and its wineserver (not on PATH on Debian 12).
for c in "${PS_WINE64:-}" /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64; do
  if [ -n "$c" ] && [ -x "$c" ]; then PS_WINE64=$c; break; fi
done
if [ -z "${PS_WINE64:-}" ] || [ ! -x "$PS_WINE64" ]; then
  PS_WINE64=$(dpkg -L wine64 2>/dev/null | grep -E '/wine64$' | head -n 1)
fi
PS_WINESERVER=$(dirname "$PS_WINE64")/wineserver
export PS_WINE64 PS_WINESERVER
export WINEDEBUG=${WINEDEBUG:--all}
