#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ natively with the host's clang++ (into
# build/fuzz/), replays every saved regression input, then runs each target for
# PS_FUZZ_SECONDS (default 60) seconds. Not part of CI. Stops at the first failure.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${PS_FUZZ_SECONDS:-60}
out=$root/build/fuzz
if ! command -v clang++ >/dev/null 2>&1; then
  if [ "$(id -u)" != 0 ]; then
    echo "fuzz: clang++ is missing; run as root or install clang" >&2
    exit 1
  fi
  echo "fuzz: installing clang"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang >/dev/null
fi
flags=(-std=c++17 -g -O1 -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$root")
# Each target and the product source it fuzzes: the code the programs are built from.
declare -A sources=(
  [command_list]=helper/update/command_text.cpp
  [wininit_rename]=helper/fileops/wininit_edit.cpp
  [log]=helper/support/log_line.cpp
)
units=(command_list wininit_rename log)
mkdir -p "$out"
for unit in "${units[@]}"; do
  echo "fuzz: building ${unit}_fuzz"
  clang++ "${flags[@]}" "$root/fuzz/${unit}_fuzz.cpp" "$root/${sources[$unit]}" -o "$out/${unit}_fuzz"
done
for unit in "${units[@]}"; do
  regressions=$root/fuzz/regressions/$unit
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "fuzz: replaying $(ls "$regressions" | wc -l) saved input(s) of $unit"
    "$out/${unit}_fuzz" "$regressions"/* >"$out/${unit}_replay.log" 2>&1 ||
      { cat "$out/${unit}_replay.log"; echo "fuzz: a saved input of $unit fails again" >&2; exit 1; }
  fi
done
for unit in "${units[@]}"; do
  corpus=$out/corpus/$unit
  mkdir -p "$corpus"
  [ -d "$root/fuzz/seeds/$unit" ] && cp -n "$root/fuzz/seeds/$unit"/* "$corpus"/ 2>/dev/null || true
  echo "fuzz: running ${unit}_fuzz for $seconds s"
  # Crashing inputs land in build/fuzz/ as crash-<hash>; -max_len leaves room for texts
  # past the log line's 1023 bytes and for WinInit.Ini files with several sections.
  if ! (cd "$out" && "./${unit}_fuzz" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
          "$corpus" >"${unit}_run.log" 2>&1); then
    tail -40 "$out/${unit}_run.log"
    echo "fuzz: ${unit}_fuzz failed; the input is in $out" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$out/${unit}_run.log" | sed "s/^/fuzz: $unit: /"
done
