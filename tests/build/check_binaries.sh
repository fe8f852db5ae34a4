#!/usr/bin/env bash
# Every program and library we build, in both widths: imports only Windows system DLLs,
# and carries ASLR and DEP (and high-entropy ASLR in 64-bit).
set -u
fail=0
allowed='^(kernel32|user32|gdi32|advapi32|shell32|psapi|msvcrt|ole32|oleaut32|comctl32|version|shlwapi|msi|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'
for dir in "$@"; do
  if [ ! -d "$dir" ]; then echo "missing build folder $dir"; fail=1; continue; fi
  case "$dir" in *win32*) objdump=i686-w64-mingw32-objdump; wide=0 ;; *) objdump=x86_64-w64-mingw32-objdump; wide=1 ;; esac
  count=0
  for f in "$dir"/*.exe "$dir"/*.dll; do
    [ -e "$f" ] || continue
    count=$((count + 1))
    info=$($objdump -p "$f")
    while read -r dll; do
      lower=$(echo "$dll" | tr 'A-Z' 'a-z')
      if ! echo "$lower" | grep -Eq "$allowed"; then echo "$f imports $dll"; fail=1; fi
    done < <(echo "$info" | sed -n 's/^[[:space:]]*DLL Name: //p')
    # Resource-only libraries have no code to protect; programs and code DLLs must.
    chars=$(echo "$info" | sed -n 's/^DllCharacteristics[[:space:]]*//p' | head -n 1)
    value=$((16#$chars))
    if echo "$info" | grep -q 'DLL Name'; then
      (( value & 0x40 )) || { echo "$f: no DYNAMIC_BASE ($chars)"; fail=1; }
      (( value & 0x100 )) || { echo "$f: no NX_COMPAT ($chars)"; fail=1; }
      if [ $wide = 1 ]; then (( value & 0x20 )) || { echo "$f: no HIGH_ENTROPY_VA ($chars)"; fail=1; }; fi
    fi
  done
  [ $count -gt 0 ] || { echo "no programs in $dir"; fail=1; }
  echo "$dir: $count files checked"
done
exit $fail
