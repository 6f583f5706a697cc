#!/usr/bin/env bash
# Times `quarnel-cli sobel` on a 6000 x 4000 24-bit picture against the same
# job written with OpenCV (opencv_sobel_job: imread, the Sobel pipeline,
# imwrite): wall time and peak memory (maximum resident set size) of each,
# measured by GNU time over several runs, best and median printed.
#
#   bench/imaging/compare_cli.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a build configured with -DQUARNEL_BUILD_BENCH=ON and OpenCV
# installed (default: build). Scratch files go to a temporary folder under
# ${TMPDIR:-/tmp}, removed at the end. Needs /usr/bin/time (Debian package
# "time").
set -euo pipefail

build=${1:-build}
runs=${2:-5}
threshold=128
cli=$build/src/cli/quarnel-cli
job=$build/bench/imaging/opencv_sobel_job
maker=$build/bench/imaging/make_bench_picture

for tool in "$cli" "$maker"; do
  [[ -x $tool ]] || { echo "missing $tool: build the benchmarks first" >&2; exit 1; }
done
[[ -x $job ]] || { echo "missing $job: OpenCV was not found when $build was configured" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time: apt-get install time" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-compare.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$maker" "$scratch/picture.bmp" 6000 4000
cat "$scratch/picture.bmp" >/dev/null  # both start from the page cache

# Runs the command `runs` times; prints the best and the median of the wall
# seconds, of the CPU seconds (user + system, all threads) and of the peak
# RSS in MiB. On a machine shared with other work the CPU seconds are the
# steadier figure.
measure() {
  local walls=() cpus=() rss=() log=$scratch/time.log
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -v -o "$log" "$@" >/dev/null
    walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$log")")
    cpus+=("$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$log")")
    rss+=("$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$log")")
  done
  local values
  for values in "${walls[*]}" "${cpus[*]}" "${rss[*]}"; do
    tr ' ' '\n' <<<"$values" | sort -g | awk '{v[NR] = $1} END {printf "%.3f %.3f ", v[1], v[int((NR + 1) / 2)]}'
  done
  echo
}

read -r -a quarnel < <(measure "$cli" sobel -t $threshold "$scratch/picture.bmp" "$scratch/quarnel.bmp")
read -r -a opencv < <(measure "$job" "$scratch/picture.bmp" "$scratch/opencv.bmp" $threshold)

echo "sobel -t $threshold on a 6000 x 4000 24-bit file (72 MB), $runs runs each, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-18s %9s %9s %9s %9s %10s %10s\n' "$@"; }
row "" "wall s" "wall s" "CPU s" "CPU s" "RSS MiB" "RSS MiB"
row "" best median best median best median
row "quarnel-cli sobel" "${quarnel[@]}"
row "OpenCV job" "${opencv[@]}"
awk -v qw="${quarnel[1]}" -v ow="${opencv[1]}" -v qc="${quarnel[3]}" -v oc="${opencv[3]}" \
    -v qr="${quarnel[5]}" -v orss="${opencv[5]}" \
  'BEGIN {printf "quarnel-cli / OpenCV (medians): wall time %.2f, CPU time %.2f, peak memory %.2f\n", qw / ow, qc / oc, qr / orss}'
