#!/usr/bin/env bash
# Pictures of what the user sees: each of Helper's three dialogs, with the English texts
# of mres000.dll, shown by DialogHost under Wine on a virtual X screen (Xvfb) and cut
# out of a screenshot of that screen. Writes docs/progress-window.png,
# docs/restart-question.png and docs/no-restart-message.png.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"
bin=$root/build/win64/bin
work=$root/build/screenshots
docs=$root/docs
# ImageMagick's own tools: another "convert" may come first on PATH.
import=/usr/bin/import
convert=/usr/bin/convert
for tool in "$import" "$convert" Xvfb; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (make deps)" >&2; exit 1; }
done

"$root/scripts/make-template.sh" "$root/build/win64/wine/template"
rm -rf "$work"; mkdir -p "$work" "$docs"
export WINEPREFIX=$work/prefix
cp -a "$root/build/win64/wine/template" "$WINEPREFIX"

# A screen of our own, its number chosen by Xvfb; black root so nothing else shows.
Xvfb -displayfd 1 -screen 0 1024x768x24 -br -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
cleanup() {
  "$PS_WINESERVER" -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "screenshots: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")

w() { "$PS_WINE64" "$@"; }
# The template is headless: this prefix draws on X. Without Managed=N there is no caption.
w reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null 2>&1
w reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
w reg add 'HKCU\Software\Orvane\Parcel Studio2' /v DefaultSiteId /t REG_DWORD /d 0 /f >/dev/null 2>&1
"$PS_WINESERVER" -w

app=$WINEPREFIX/drive_c/Parcel
mkdir -p "$app"
cp "$bin/DialogHost.exe" "$bin/mres000.dll" "$app/"

shot() {
  local name=$1; shift
  rm -f "$app/ready"
  "$PS_WINESERVER" -p
  w 'C:\Parcel\DialogHost.exe' "$@" --ready-file 'C:\Parcel\ready' >/dev/null 2>&1 &
  local host=$!
  for _ in $(seq 300); do [ -s "$app/ready" ] && break; sleep 0.1; done
  [ -s "$app/ready" ] || { echo "screenshots: no $name dialog appeared" >&2; exit 1; }
  # The window shows before its first paint reaches the X server.
  sleep 1.5
  read -r x y width height < "$app/ready"
  "$import" -window root "$work/$name-screen.png"
  "$convert" "$work/$name-screen.png" -crop "${width}x${height}+${x}+${y}" +repage "$docs/$name.png"
  "$PS_WINESERVER" -k
  "$PS_WINESERVER" -w 2>/dev/null || true
  wait "$host" 2>/dev/null || true
  echo "docs/$name.png (${width}x${height})"
}

shot progress-window progress --pump
shot restart-question ask
shot no-restart-message no-restart
