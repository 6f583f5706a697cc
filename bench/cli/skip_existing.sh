#!/usr/bin/env bash
# A rerun with --skip-existing over finished results against the first run:
# `quarnel-cli COMMAND -o OUT --files-from LIST` over FILES small pictures
# (default 10,000 of 320 x 240 at 24 bits, 225 KiB each), then the same with
# --skip-existing once every result exists. The rerun decodes no picture: it
# reads the header of each output and of its input, counts the input
# skipped, and writes the report.
#
#   bench/cli/skip_existing.sh [BUILD_DIR] [FILES] [RUNS] [WIDTH HEIGHT] [COMMAND]
#
# COMMAND is sobel by default, as in files_per_second.sh; gray is the
# cheapest, so its first run is the shortest.
# BUILD_DIR is a build configured with -DQUARNEL_BUILD_BENCH=ON (default:
# build). RUNS rounds (default 3), each a first run into an empty folder and
# a rerun; the inputs are read once beforehand, so both start from the page
# cache. Prints the median and best wall time of each, the median CPU time
# (user + system: what the wall time comes to on a machine not shared with
# other work) and the speed-ups.
set -euo pipefail

build=${1:-build}
files=${2:-10000}
runs=${3:-3}
width=${4:-320}
height=${5:-240}
command=${6:-sobel}
cli=$build/src/cli/quarnel-cli
maker=$build/bench/imaging/make_bench_picture
for tool in "$cli" "$maker"; do
  [[ -x $tool ]] || { echo "missing $tool: build with -DQUARNEL_BUILD_BENCH=ON first" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-skip.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in"
"$maker" "$scratch/picture.bmp" "$width" "$height"
for ((i = 0; i < files; i++)); do
  printf '%s/in/p%05d.bmp\n' "$scratch" "$i"
done >"$scratch/list.txt"
python3 - "$scratch/picture.bmp" "$scratch/list.txt" <<'PY'
import shutil, sys
for name in open(sys.argv[2]).read().split():
    shutil.copyfile(sys.argv[1], name)
PY
sync
cat "$scratch"/in/*.bmp >/dev/null

TIMEFORMAT='%R %U %S'
# Times one command (a shell string); appends "wall cpu" to the named file.
timeIt() {
  local log=$1 command=$2
  sync
  { time bash -c "$command" >/dev/null 2>"$scratch/stderr.txt"; } 2>"$scratch/time.txt"
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$scratch/time.txt" >>"$log"
}
for ((r = 0; r < runs; r++)); do
  rm -rf "$scratch/out"
  mkdir "$scratch/out"
  timeIt "$scratch/first.log" "'$cli' $command -o '$scratch/out' --files-from '$scratch/list.txt' --report '$scratch/first.tsv'"
  timeIt "$scratch/rerun.log" "'$cli' $command -o '$scratch/out' --files-from '$scratch/list.txt' --skip-existing --report '$scratch/rerun.tsv'"
done
skipped=$(grep -c $'\tskipped\t' "$scratch/rerun.tsv" || true)
(( skipped == files )) || { echo "the rerun skipped $skipped of $files inputs" >&2; exit 1; }

# median and best wall, median cpu
summary() {
  sort -g "$1" | awk '{w[NR] = $1} END {printf "%.3f %.3f ", w[int((NR + 1) / 2)], w[1]}'
  sort -g -k2 "$1" | awk '{c[NR] = $2} END {printf "%.3f\n", c[int((NR + 1) / 2)]}'
}
read -r firstMedian firstBest firstCpu < <(summary "$scratch/first.log")
read -r rerunMedian rerunBest rerunCpu < <(summary "$scratch/rerun.log")

echo "quarnel-cli $command over $files pictures of $width x $height at 24 bits, $runs runs, $(nproc) cores," \
  "$(df -T "$scratch" | awk 'NR == 2 {print $2}') file system, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-26s %9s %9s %12s %10s\n' "" "median s" "best s" "files/s" "CPU s"
awk -v f="$files" -v fm="$firstMedian" -v fb="$firstBest" -v fc="$firstCpu" \
    -v rm="$rerunMedian" -v rb="$rerunBest" -v rc="$rerunCpu" 'BEGIN {
  printf "%-26s %9.3f %9.3f %12.0f %10.3f\n", "first run", fm, fb, f / fm, fc
  printf "%-26s %9.3f %9.3f %12.0f %10.3f\n", "rerun, --skip-existing", rm, rb, f / rm, rc
  printf "rerun %.1fx faster than the first run (median wall), %.1fx less CPU\n", fm / rm, fc / (rc > 0 ? rc : 0.001)
}'
