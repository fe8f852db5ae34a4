#!/usr/bin/env bash
# The 32-bit side of Wine, which runs the shipped 32-bit programs in WoW64 prefixes:
#  - the i386 architecture with Debian's wine32 and libwine;
#  - a static qemu-i386 from the next Debian release's qemu-user package, fetched through
#    apt from the machine's own mirror without changing its package sources (this release's
#    qemu 7.2 works too, but every 32-bit Wine process then spends about a minute starting);
#  - binfmt_misc, mounted if needed, with the i386 ELF format registered to that qemu, so
#    that the kernel runs 32-bit Linux programs at all.
# Does only what is missing, so it is cheap to repeat. Needs root for anything it does.
set -eu
qemu=/usr/local/lib/parcel-studio/qemu-i386
binfmt=/proc/sys/fs/binfmt_misc
next_suite=trixie

fail() {
  echo "install-wine32: $*" >&2
  echo "install-wine32: the shipped 32-bit programs cannot run here; see docs/building.md" >&2
  exit 1
}
as_root() {
  [ "$(id -u)" = 0 ] || fail "$1 needs root: run make as root once"
}
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# 1. Debian's 32-bit Wine.
if ! have_pkg wine32:i386 || ! have_pkg libwine:i386; then
  as_root "installing wine32:i386"
  echo "install-wine32: installing wine32:i386 and libwine:i386"
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq || fail "apt-get update failed"
  apt-get install -y -qq --no-install-recommends wine32:i386 libwine:i386 >/dev/null \
    || fail "apt-get install wine32:i386 libwine:i386 failed"
fi

# 2. The emulator. The mirror is the one the machine itself uses for Debian.
if [ ! -x "$qemu" ]; then
  as_root "fetching qemu-i386"
  mirror=
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    mirror=$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' "$f")
    [ -n "$mirror" ] && break
  done
  if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
  fi
  [ -n "$mirror" ] || fail "no Debian mirror found in the machine's apt sources"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/lists/partial"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $next_suite main" > "$work/sources.list"
  apt_opts=(-o "Dir::Etc::sourcelist=$work/sources.list" -o Dir::Etc::sourceparts=-
            -o "Dir::State::Lists=$work/lists" -o APT::Architectures::=amd64
            -o APT::Sandbox::User=root -qq)
  echo "install-wine32: fetching qemu-user from $next_suite ($mirror)"
  apt-get "${apt_opts[@]}" update >/dev/null || fail "apt-get update for $next_suite failed"
  (cd "$work" && apt-get "${apt_opts[@]}" download "qemu-user/$next_suite" >/dev/null) \
    || fail "cannot download qemu-user/$next_suite"
  dpkg-deb -x "$work"/qemu-user_*.deb "$work/x" || fail "cannot unpack qemu-user"
  [ -x "$work/x/usr/bin/qemu-i386" ] || fail "qemu-user/$next_suite has no qemu-i386"
  install -D -m 755 "$work/x/usr/bin/qemu-i386" "$qemu"
fi

# 3. binfmt_misc: lasts until the machine restarts, so this is checked on every call.
if [ ! -e "$binfmt/register" ]; then
  as_root "mounting binfmt_misc"
  mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || fail "cannot mount binfmt_misc on $binfmt"
fi
entry=$binfmt/qemu-i386
if [ -e "$entry" ] && ! grep -qx "interpreter $qemu" "$entry"; then
  # Another emulator (for example Debian 12's slow one) holds the format: ours replaces it.
  as_root "replacing the i386 binfmt_misc entry"
  echo "install-wine32: replacing $(sed -n 's/^interpreter //p' "$entry") for i386 programs with $qemu"
  echo -1 > "$entry" || fail "cannot remove $entry"
fi
if [ ! -e "$entry" ]; then
  as_root "registering the i386 format with binfmt_misc"
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  # binfmt_misc reads the \x escapes itself. F: the interpreter is opened now, so it
  # works in every mount namespace and chroot.
  printf '%s' ":qemu-i386:M::$magic:$mask:$qemu:F" > "$binfmt/register" 2>/dev/null \
    || fail "cannot register the i386 format with binfmt_misc"
fi
grep -qx enabled "$entry" || fail "the i386 binfmt_misc entry is disabled"
grep -qx enabled "$binfmt/status" || fail "binfmt_misc is disabled ($binfmt/status)"
# The proof: Wine's own 32-bit loader starts.
loader=
for f in $(dpkg -L wine32:i386 2>/dev/null | grep -E '/wine$'); do [ -f "$f" ] && loader=$f && break; done
[ -n "$loader" ] && "$loader" --version >/dev/null 2>&1 \
  || fail "32-bit programs do not start (${loader:-no 32-bit Wine loader})"
