#!/usr/bin/env bash
# Packs Parcel Studio's installer from a build's programs:
#   build-package.sh --files <bin folder> --out <package.msi> --version <a.b.c.d>
#                    [--programs <folder>] [--cert <cert.pem> --key <key.pem>]
#                    [--timestamp <url>] [--stage <folder>]
# The files are copied into the stage folder (default: <package>.files); --programs names
# another folder for the versioned programs (Helper.exe, Update.exe, PostSetup.exe), as
# the next release's are built apart. With a certificate, our programs there and then
# the package are signed (Authenticode, osslsigncode), else nothing is signed. The
# product code is derived from the version's first three fields (package_tables.py).
# wixl builds the tables; the custom actions (custom_actions.idt), the files removed on
# uninstall (remove_files.idt), the DHTML component's search (app_search.idt,
# reg_locator.idt) and the package's messages (errors.idt) are imported after it, and the
# file versions and short names filled in (package_tables.py complete).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
files= programs= out= version= cert= key= timestamp= stage=
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2 ;;
    --out) out=$2 ;;
    --version) version=$2 ;;
    --programs) programs=$2 ;;
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --timestamp) timestamp=$2 ;;
    --stage) stage=$2 ;;
    *) echo "build-package: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -n "$files" ] && [ -n "$out" ] && [ -n "$version" ] ||
  { echo "build-package: --files, --out and --version are needed" >&2; exit 2; }
programs=${programs:-$files}
product_code=$(python3 "$here/package_tables.py" product-code "$version") || exit 2
if [ -n "$cert" ] && [ -z "$key" ] || [ -z "$cert" ] && [ -n "$key" ]; then
  echo "build-package: signing needs both --cert and --key" >&2; exit 2
fi

# Built file -> name in the package's folder list (the .wxs names them as built).
versioned=(Helper.exe Update.exe PostSetup.exe)  # from --programs
unversioned=(mres000.dll AppStandIn.exe InstallerActions.dll)
ours=("${versioned[@]}" "${unversioned[@]}")
others=(VcRedistStandIn.exe DhtmlEd.msi)  # stand-ins for other vendors' files: not ours to sign

out=$(realpath -m "$out")
stage=$(realpath -m "${stage:-$out.files}")
rm -rf "$stage"
mkdir -p "$stage"
for f in "${unversioned[@]}" "${others[@]}"; do
  cp "$files/$f" "$stage/$f"
done
for f in "${versioned[@]}"; do
  cp "$programs/$f" "$stage/$f"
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
msibuild "$tmp" -i "$here/custom_actions.idt" -i "$here/remove_files.idt" -i "$here/app_search.idt" \
  -i "$here/reg_locator.idt" -i "$here/errors.idt"
python3 "$here/package_tables.py" complete "$tmp"
[ -n "$cert" ] && sign "$tmp"
mv "$tmp" "$out"
