#!/usr/bin/env bash
# Signing of the installer: packs the build's programs with a throwaway certificate made
# here (installer/build-package.sh, as the build does when it is given one) and verifies,
# inside the package and on the package itself, what is signed and by whom; and that the
# build's own package, made without a certificate, is unsigned.
#   check_signing.sh <shipped bin folder> <source folder>
set -u
bin=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

certificate() {  # <name>: a self-signed code-signing certificate and its key
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Parcel Studio test signer $1" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null ||
    { echo "cannot make a certificate"; exit 1; }
}
certificate signer
certificate stranger

"$src/installer/build-package.sh" --files "$bin" --out "$work/signed.msi" --version 2.0.4.112 \
  --cert "$work/signer.pem" --key "$work/signer.key" >"$work/build.txt" 2>&1 ||
  { cat "$work/build.txt"; echo "FAIL: the signed package was not built"; exit 1; }

# verify <file> <certificate>: "signed" (verified against it), "unsigned" or "refused".
verify() {
  local out
  out=$(osslsigncode verify -CAfile "$2" -in "$1" 2>&1)
  if [ $? -eq 0 ] && grep -q "^Succeeded" <<<"$out"; then echo signed
  elif grep -q "has no signature\|No signature found" <<<"$out"; then echo unsigned
  else echo refused; fi
}

msiextract -C "$work/extracted" "$work/signed.msi" >/dev/null || fail "cannot extract the signed package"
installed="$work/extracted/Program Files/Orvane/Parcel Studio 2"

# file in the package, what it must be when verified against the signer
while read -r file expected; do
  [ -f "$installed/$file" ] || { fail "$file is not in the signed package"; continue; }
  got=$(verify "$installed/$file" "$work/signer.pem")
  [ "$got" = "$expected" ] || fail "$file in the signed package: $got, expected $expected"
done <<'CASES'
Helper.exe signed
Update.exe signed
PostSetup.exe signed
mres000.dll signed
AppStandIn.exe signed
vcredist_x86.exe unsigned
DhtmlEd.msi unsigned
CASES

# The package's own custom action library, which is no installed file but a stream of the
# Binary table.
msiinfo extract "$work/signed.msi" Binary.InstallerActions >"$work/InstallerActions.dll" ||
  fail "no Binary.InstallerActions in the signed package"
got=$(verify "$work/InstallerActions.dll" "$work/signer.pem")
[ "$got" = signed ] || fail "InstallerActions.dll in the signed package: $got, expected signed"

got=$(verify "$work/signed.msi" "$work/signer.pem")
[ "$got" = signed ] || fail "the signed package: $got"
# The signatures hold only for the signer's certificate, and only for the bytes signed.
got=$(verify "$work/signed.msi" "$work/stranger.pem")
[ "$got" = refused ] || fail "the signed package verified against another certificate: $got"
cp "$installed/Helper.exe" "$work/changed.exe"
printf 'X' | dd of="$work/changed.exe" bs=1 seek=1024 conv=notrunc 2>/dev/null
got=$(verify "$work/changed.exe" "$work/signer.pem")
[ "$got" = refused ] || fail "a changed Helper.exe still verifies: $got"

# The build's package, made without a certificate: nothing in it is signed.
got=$(verify "$bin/ParcelStudio.msi" "$work/signer.pem")
[ "$got" = unsigned ] || fail "the default package: $got"
msiextract -C "$work/default" "$bin/ParcelStudio.msi" >/dev/null || fail "cannot extract the default package"
for file in Helper.exe Update.exe PostSetup.exe mres000.dll AppStandIn.exe; do
  got=$(verify "$work/default/Program Files/Orvane/Parcel Studio 2/$file" "$work/signer.pem")
  [ "$got" = unsigned ] || fail "$file in the default package: $got"
done

[ $failed -eq 0 ] && echo "signed and unsigned packages verified"
exit $failed
