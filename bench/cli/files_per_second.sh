#!/usr/bin/env bash
# Files per second of `quarnel-cli sobel` over many small pictures, beside
# `cp` of the same files followed by one `sync` (the cost of just reading and
# durably writing the same bytes).
#
#   bench/cli/files_per_second.sh [BUILD_DIR] [FILES] [RUNS] [WIDTH HEIGHT]
#
# BUILD_DIR is a build configured with -DQUARNEL_BUILD_BENCH=ON (default:
# build); FILES pictures (default 1000) of WIDTH x HEIGHT (default 640 x 480)
# at 24 bits; RUNS rounds (default 5), each timing, in turn:
#   cp + sync         cp of every file into an empty folder, then one sync
#   sobel, new files  quarnel-cli sobel -o an empty folder: results linked in
#                     whole, flushed together (syncfs) before it exits
#   sobel, replacing  the same run again over its own results: each result
#                     replaces the old one with the safe save (flushed one by
#                     one, then renamed)
# The inputs are read once beforehand, so every command starts from the page
# cache. Prints the median and best wall time of each, files per second, the
# ratio to cp + sync, and the cores kept busy ((user + system CPU) / wall).
# Scratch files go to a temporary folder under ${TMPDIR:-/tmp} (the file
# system measured), removed at the end.
set -euo pipefail

build=${1:-build}
files=${2:-1000}
runs=${3:-5}
width=${4:-640}
height=${5:-480}
cli=$build/src/cli/quarnel-cli
maker=$build/bench/imaging/make_bench_picture
for tool in "$cli" "$maker"; do
  [[ -x $tool ]] || { echo "missing $tool: build with -DQUARNEL_BUILD_BENCH=ON first" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-files.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in"
"$maker" "$scratch/picture.bmp" "$width" "$height"
for ((i = 0; i < files; i++)); do
  name=$(printf '%s/in/p%05d.bmp' "$scratch" "$i")
  cp "$scratch/picture.bmp" "$name"
  # A different first pixel row in each file, so no two inputs are alike.
  printf '%08x' "$i" | dd of="$name" bs=1 seek=54 conv=notrunc status=none
done
find "$scratch/in" -name '*.bmp' | sort >"$scratch/list.txt"
sync
cat "$scratch"/in/*.bmp >/dev/null

TIMEFORMAT='%R %U %S'
# Times one command (a shell string) after an empty output folder and a
# sync; appends "wall cpu" to the named file.
timeIt() {
  local log=$1 command=$2
  sync
  { time bash -c "$command" >/dev/null 2>"$scratch/stderr.txt"; } 2>"$scratch/time.txt"
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$scratch/time.txt" >>"$log"
}
for ((r = 0; r < runs; r++)); do
  rm -rf "$scratch/cp" "$scratch/out"
  mkdir "$scratch/cp" "$scratch/out"
  timeIt "$scratch/cp.log" "cp '$scratch'/in/*.bmp '$scratch/cp/' && sync"
  timeIt "$scratch/new.log" "'$cli' sobel -o '$scratch/out' --files-from '$scratch/list.txt'"
  timeIt "$scratch/replace.log" "'$cli' sobel -o '$scratch/out' --files-from '$scratch/list.txt'"
done
cmp -s "$scratch/out/p00000.bmp" "$scratch/in/p00000.bmp" && { echo "the results were not written" >&2; exit 1; }

# median wall, best wall, median cores busy
summary() {
  sort -g "$1" | awk '{w[NR] = $1; c[NR] = $2 / $1} END {m = int((NR + 1) / 2); printf "%.3f %.3f %.2f\n", w[m], w[1], c[m]}'
}
read -r cpMedian cpBest cpCores < <(summary "$scratch/cp.log")
read -r newMedian newBest newCores < <(summary "$scratch/new.log")
read -r repMedian repBest repCores < <(summary "$scratch/replace.log")

echo "$files pictures of $width x $height at 24 bits ($(du -sh "$scratch/in" | cut -f1)), $runs runs," \
  "$(nproc) cores, $(df -T "$scratch" | awk 'NR == 2 {print $2}') file system, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-20s %9s %9s %12s %10s %11s\n' "" "median s" "best s" "files/s" "vs cp+sync" "cores busy"
row() {  # name median best cores
  awk -v n="$1" -v m="$2" -v b="$3" -v c="$4" -v f="$files" -v cp="$cpMedian" \
    'BEGIN {printf "%-20s %9.3f %9.3f %12.0f %9.0f%% %11.2f\n", n, m, b, f / m, 100 * cp / m, c}'
}
row "cp + sync" "$cpMedian" "$cpBest" "$cpCores"
row "sobel, new files" "$newMedian" "$newBest" "$newCores"
row "sobel, replacing" "$repMedian" "$repBest" "$repCores"
