#!/usr/bin/env bash
# The shipped programs load on Windows XP SP2 and later: none imports a function that
# Windows XP lacks (post-xp-imports.txt: DLL and name pairs, with the version that brought
# each), and each carries a subsystem version that XP accepts (5.1 at most).
#   check_xp_imports.sh <program.exe>...   exit 0 when every program passes
# Prints one line per offending import or header.
set -u
here=$(cd "$(dirname "$0")" && pwd)
objdump=x86_64-w64-mingw32-objdump   # reads 32-bit and 64-bit images alike
[ $# -gt 0 ] || { echo "usage: $0 program.exe..."; exit 2; }
listed=$(grep -v '^#' "$here/post-xp-imports.txt" | cut -f1,2 | sort -u)
fail=0
for f in "$@"; do
  info=$($objdump -p "$f") || { echo "$f: cannot read"; fail=1; continue; }
  # "DLL Name: KERNEL32.dll" opens a DLL's list; each import line is "<vma> <hint> <name>".
  imports=$(echo "$info" | sed -n '/^The Import Tables/,/^The Export Tables\|^PE File Base Relocations/p' |
            awk '/DLL Name:/ { dll = tolower($3); sub(/\.dll$/, "", dll); next }
                 dll != "" && NF == 3 && $2 ~ /^[0-9]+$/ { print dll "\t" $3 }' | sort -u)
  [ -n "$imports" ] || { echo "$f: no imports read"; fail=1; continue; }
  while IFS=$'\t' read -r dll name; do
    version=$(grep -P "^$dll\t$name\t" "$here/post-xp-imports.txt" | cut -f3)
    echo "$f imports $dll!$name (Windows $version and later)"
    fail=1
  done < <(comm -12 <(echo "$listed") <(echo "$imports"))
  major=$(echo "$info" | sed -n 's/^MajorSubsystemVersion[[:space:]]*//p')
  minor=$(echo "$info" | sed -n 's/^MinorSubsystemVersion[[:space:]]*//p')
  if [ -z "$major" ] || [ "$major" -gt 5 ] || { [ "$major" -eq 5 ] && [ "$minor" -gt 1 ]; }; then
    echo "$f: subsystem version $major.$minor, above Windows XP's 5.1"
    fail=1
  fi
done
exit $fail
