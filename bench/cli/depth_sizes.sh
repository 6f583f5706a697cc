#!/usr/bin/env bash
# File size and wall time of `quarnel-cli sobel` on one 24-megapixel picture
# (6000 x 4000, 24 bits) with the result written at --depth 24, 8 and 1.
#
#   bench/cli/depth_sizes.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a build configured with -DQUARNEL_BUILD_BENCH=ON (default:
# build); RUNS runs of each depth (default 5), taken in turn. Each run writes
# a new result (linked in whole, flushed with syncfs before the tool exits),
# so the time includes putting the file on disk. Prints the best and median
# wall time and CPU time (user + system) and the result's size. Scratch
# files go to a temporary folder under ${TMPDIR:-/tmp}, removed at the end.
set -euo pipefail

build=${1:-build}
runs=${2:-5}
cli=$build/src/cli/quarnel-cli
maker=$build/bench/imaging/make_bench_picture
for tool in "$cli" "$maker"; do
  [[ -x $tool ]] || { echo "missing $tool: build with -DQUARNEL_BUILD_BENCH=ON first" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-depth.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$maker" "$scratch/picture.bmp" 6000 4000
cat "$scratch/picture.bmp" >/dev/null  # every run starts from the page cache

TIMEFORMAT='%R %U %S'
depths=(24 8 1)
for ((r = 0; r < runs; r++)); do
  for depth in "${depths[@]}"; do
    rm -f "$scratch/out-$depth.bmp"
    sync
    { time "$cli" sobel -q --depth "$depth" "$scratch/picture.bmp" "$scratch/out-$depth.bmp"; } 2>"$scratch/time.txt"
    awk '{printf "%s %.3f\n", $1, $2 + $3}' "$scratch/time.txt" >>"$scratch/times-$depth.txt"
  done
done

# "best median" of one column of a file of figures.
bestAndMedian() {
  cut -d' ' -f"$2" "$1" | sort -g | awk '{v[NR] = $1} END {printf "%.3f %.3f", v[1], v[int((NR + 1) / 2)]}'
}
echo "sobel of a 6000 x 4000 24-bit file (72 MB), $runs runs each, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %12s %7s %7s %7s %7s\n' "" "" "wall s" "wall s" "CPU s" "CPU s"
printf '%-9s %12s %7s %7s %7s %7s\n' "--depth" "bytes" best median best median
for depth in "${depths[@]}"; do
  read -r wallBest wallMedian <<<"$(bestAndMedian "$scratch/times-$depth.txt" 1)"
  read -r cpuBest cpuMedian <<<"$(bestAndMedian "$scratch/times-$depth.txt" 2)"
  printf '%-9s %12s %7s %7s %7s %7s\n' "$depth" "$(stat -c %s "$scratch/out-$depth.bmp")" \
    "$wallBest" "$wallMedian" "$cpuBest" "$cpuMedian"
done
