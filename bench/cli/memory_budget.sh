#!/usr/bin/env bash
# Peak memory of `quarnel-cli gray -j JOBS` over small files whose headers
# claim large pictures: FILES files of 432 bytes, each a 24-bit header of a
# WIDTH x HEIGHT picture (default 8 files, 12000 x 14900: 511.5 MiB of
# 24-bit rows each) whose pixel data is cut short, so each is decoded (rows
# missing read as zeros, with a warning) and processed at full size.
#
#   bench/cli/memory_budget.sh [BUILD_DIR] [FILES] [JOBS] [WIDTH HEIGHT] [MEMORY...]
#
# Runs once with each --memory value given (default: 1G) and once without
# --memory (a quarter of the machine's memory); prints the peak resident
# memory (/usr/bin/time -v, "Maximum resident set size"), the wall time,
# how many results were written and the exit status.
set -euo pipefail

build=${1:-build}
files=${2:-8}
jobs=${3:-8}
width=${4:-12000}
height=${5:-14900}
shift $(( $# < 5 ? $# : 5 ))
budgets=("$@")
(( ${#budgets[@]} > 0 )) || budgets=(1G)
cli=$build/src/cli/quarnel-cli
[[ -x $cli ]] || { echo "missing $cli" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (the time package)" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-memory.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in" "$scratch/out"
for ((i = 0; i < files; i++)); do
  python3 - "$scratch/in/claim$i.bmp" "$width" "$height" "$i" <<'PY'
import struct, sys
path, width, height, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
stride = (width * 3 + 3) // 4 * 4
header = struct.pack('<2sIHHI', b'BM', 54 + stride * height, 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, 0, 2835, 2835, 0, 0)
pixels = bytes((seed * 7 + i) % 256 for i in range(432 - 54))
open(path, 'wb').write(header + info + pixels)
PY
done
claim=$(awk -v w="$width" -v h="$height" 'BEGIN {printf "%.1f", int((w * 3 + 3) / 4) * 4 * h / 1048576}')

# One run; prints "peak_MiB wall_s results exit".
measure() {
  rm -rf "$scratch/out" && mkdir "$scratch/out"
  set +e
  /usr/bin/time -v -o "$scratch/time.txt" "$cli" gray -q -j "$jobs" "$@" -o "$scratch/out" "$scratch"/in/*.bmp \
    >/dev/null 2>"$scratch/stderr.txt"
  local status=$?
  set -e
  local written
  written=$(find "$scratch/out" -name '*.bmp' | wc -l)
  awk -v s="$status" -v n="$written" '/Maximum resident set size/ {kb = $NF}
       /Elapsed \(wall clock\)/ {c = split($NF, t, ":"); w = 0; for (i = 1; i <= c; i++) w = w * 60 + t[i]}
       END {printf "%.0f %.2f %d %d\n", kb / 1024, w, n, s}' "$scratch/time.txt"
}

echo "$files files of 432 bytes, each claiming a $width x $height picture ($claim MiB of 24-bit rows), -j $jobs," \
  "$(nproc) cores, $(free -g | awk '/^Mem:/ {print $2}') GiB memory, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-18s %10s %9s %9s %6s\n' "" "peak MiB" "wall s" "written" "exit"
for budget in "${budgets[@]}"; do
  read -r peak wall written status < <(measure --memory "$budget")
  printf '%-18s %10s %9s %9s %6s\n' "--memory $budget" "$peak" "$wall" "$written/$files" "$status"
done
read -r peak wall written status < <(measure)
printf '%-18s %10s %9s %9s %6s\n' "(no --memory)" "$peak" "$wall" "$written/$files" "$status"
