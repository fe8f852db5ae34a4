#!/usr/bin/env bash
# Packs Parcel Studio's installer from a build's programs:
#   build-package.sh --files <bin folder> --out <package.msi> --version <a.b.c.d>
#                    --product-code <{GUID}> [--cert <cert.pem> --key <key.pem>]
#                    [--timestamp <url>] [--stage <folder>]
# The files are copied into the stage folder (default: <package>.files); with a certificate, our
# programs there and then the package are signed (Authenticode, osslsigncode), else
# nothing is signed. wixl builds the tables, and the custom actions are imported after
# it (custom_actions.idt), with the files removed on uninstall (remove_files.idt).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
files= out= version= product_code= cert= key= timestamp= stage=
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2 ;;
    --out) out=$2 ;;
    --version) version=$2 ;;
    --product-code) product_code=$2 ;;
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --timestamp) timestamp=$2 ;;
    --stage) stage=$2 ;;
    *) echo "build-package: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -n "$files" ] && [ -n "$out" ] && [ -n "$version" ] && [ -n "$product_code" ] ||
  { echo "build-package: --files, --out, --version and --product-code are needed" >&2; exit 2; }
if [ -n "$cert" ] && [ -z "$key" ] || [ -z "$cert" ] && [ -n "$key" ]; then
  echo "build-package: signing needs both --cert and --key" >&2; exit 2
fi

# Built file -> name in the package's folder list (the .wxs names them as built).
ours=(Helper.exe Update.exe PostSetup.exe mres000.dll AppStandIn.exe)
others=(VcRedistStandIn.exe DhtmlEd.msi)  # stand-ins for other vendors' files: not ours to sign

out=$(realpath -m "$out")
stage=$(realpath -m "${stage:-$out.files}")
rm -rf "$stage"
mkdir -p "$stage"
for f in "${ours[@]}" "${others[@]}"; do
  cp "$files/$f" "$stage/$f"
done

sign() {
  local args=(sign -certs "$cert" -key "$key" -n "Orvane Parcel Studio 2" -h sha256)
  [ -n "$timestamp" ] && args+=(-ts "$timestamp")
  osslsigncode "${args[@]}" -in "$1" -out "$1.signed" >/dev/null
  mv "$1.signed" "$1"
}
if [ -n "$cert" ]; then
  for f in "${ours[@]}"; do sign "$stage/$f"; done
fi

tmp=$out.tmp
rm -f "$tmp"
# wixl finds a source by a path relative to its current folder (not by an absolute one).
(cd "$stage" && wixl -a x86 -D Version="$version" -D ProductCode="$product_code" -D Files=. \
  -o "$tmp" "$here/parcel_studio.wxs")
msibuild "$tmp" -i "$here/custom_actions.idt" -i "$here/remove_files.idt"
[ -n "$cert" ] && sign "$tmp"
mv "$tmp" "$out"
