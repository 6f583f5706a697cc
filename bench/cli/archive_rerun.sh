#!/usr/bin/env bash
# A rerun over a finished archive, and the walk's memory over a large tree.
#
#   bench/cli/archive_rerun.sh [BUILD_DIR] [FILES] [WALKED] [BEFORE_CLI] [RUNS]
#
# 1. An archive of FILES small pictures (default 11,000 of 64 x 48 at 24
#    bits) in folders of 100, as scanner and camera folders hold them, run
#    with `quarnel-cli gray -r -o OUT IN`, then again with --skip-existing
#    once every result exists, without a report and with one (a file made
#    durable: a Slurm task writes one). The rerun is set beside `find` over
#    the same two trees, once listing the names (what a walk costs) and once
#    with -size, which stats every file (a walk and one stat a file): the
#    rerun looks at both headers of each pair, so it should cost little more.
#    The rerun is timed with its file calls made together through io_uring
#    (where the system has it) and made one by one (QUARNEL_IO_URING=0).
# 2. `quarnel-cli gray -r` over a tree of WALKED empty .bmp files (default
#    100,000 in 100 folders): peak resident memory as one task of a sharded
#    run that keeps a single input (--shard 0/WALKED: the walk and the
#    check of all outputs, no work), and as a run that keeps them all (each
#    fails at once, the picture being empty). With BEFORE_CLI, another build
#    of quarnel-cli (an older one) is measured alike.
#
# BUILD_DIR is a build configured with -DQUARNEL_BUILD_BENCH=ON (default:
# build). Each time is given as the median and the best of RUNS runs
# (default 5), in wall time and in CPU time (user + system: what the wall
# time comes to on a machine not shared with other work; the rerun looks at
# its files on as many threads as there are cores, find on one); each
# memory figure is the median. The trees live in TMPDIR (default /tmp) and
# are removed at the end.
set -euo pipefail

build=${1:-build}
files=${2:-11000}
walked=${3:-100000}
before=${4:-}
runs=${5:-5}
cli=$build/src/cli/quarnel-cli
maker=$build/bench/imaging/make_bench_picture
for tool in "$cli" "$maker" /usr/bin/time; do
  [[ -x $tool ]] || { echo "missing $tool (build with -DQUARNEL_BUILD_BENCH=ON; /usr/bin/time is the time package)" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-archive.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$maker" "$scratch/picture.bmp" 64 48
python3 - "$scratch" "$files" <<'PY'
import os, shutil, sys
root, files = sys.argv[1], int(sys.argv[2])
for i in range(files):
    folder = f"{root}/in/{100 + i // 100}CANON"
    if i % 100 == 0:
        os.makedirs(folder)
    shutil.copyfile(f"{root}/picture.bmp", f"{folder}/IMG_{i % 100:04d}.BMP")
PY
mkdir "$scratch/out"
sync

# `measure FIELDS COMMAND [PREPARE]`: /usr/bin/time's FIELDS (a format of
# numbers) for each of RUNS runs of the shell string COMMAND, its output
# dropped, each run after the untimed shell string PREPARE; one line a run.
# A failed command's status line comes before the figures, so the last line
# is read.
measure() {
  local fields=$1 command=$2 prepare=${3:-}
  for ((run = 0; run < runs; ++run)); do
    [[ -z $prepare ]] || bash -c "$prepare"
    sync  # a run's syncfs would wait for what others left unwritten
    /usr/bin/time -f "$fields" -o "$scratch/time.txt" bash -c "$command" >/dev/null 2>&1 || true
    tail -n 1 "$scratch/time.txt"
  done
}
# Lines of numbers in, the median of each column and then the least of each
# column out, on one line.
medianAndLeast() {
  local lines columns column medians=() least=()
  lines=$(cat)
  columns=$(awk '{print NF; exit}' <<<"$lines")
  for ((column = 1; column <= columns; ++column)); do
    local sorted
    sorted=$(awk -v c="$column" '{print $c}' <<<"$lines" | sort -g)
    medians+=("$(awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}' <<<"$sorted")")
    least+=("$(head -n 1 <<<"$sorted")")
  done
  echo "${medians[*]} ${least[*]}"
}
# Wall and CPU seconds (user + system) of COMMAND [PREPARE]: "wall cpu" as
# medians, then as the least.
seconds() {
  measure '%e %U %S' "$@" | awk '{printf "%s %.2f\n", $1, $2 + $3}' | medianAndLeast
}
# Peak resident MiB of COMMAND, the median.
peakMiB() {
  measure '%M' "$1" | awk '{printf "%.1f\n", $1 / 1024}' | medianAndLeast | cut -d' ' -f1
}

rerunCommand="'$cli' gray -q -r --skip-existing -o '$scratch/out' '$scratch/in'"
first=$(seconds "'$cli' gray -q -r -o '$scratch/out' '$scratch/in'" "rm -rf '$scratch/out' && mkdir '$scratch/out'")
rerun=$(seconds "$rerunCommand")
oneByOne=$(seconds "QUARNEL_IO_URING=0 $rerunCommand")
reported=$(seconds "$rerunCommand --report '$scratch/rerun.tsv'")
skipped=$(grep -c $'\tskipped\t' "$scratch/rerun.tsv" || true)
((skipped == files)) || { echo "the rerun skipped $skipped of $files inputs" >&2; exit 1; }
if [[ -n $before ]]; then
  beforeRerun=$(seconds "'$before' gray -q -r --skip-existing -o '$scratch/out' '$scratch/in'")
fi
findNames=$(seconds "find '$scratch/in' '$scratch/out' -type f")
findStats=$(seconds "find '$scratch/in' '$scratch/out' -type f -size +0c")

echo "$(nproc) cores, $(df -T "$scratch" | awk 'NR == 2 {print $2}') file system, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "quarnel-cli gray -r over $files pictures of 64 x 48 in folders of 100, the trees in the page cache;"
echo "seconds of wall time (median and best of $runs) and of CPU time (user + system, median and best):"
{
  echo "first run|$first"
  echo "rerun, --skip-existing|$rerun"
  echo "rerun, --skip-existing, calls one by one|$oneByOne"
  echo "rerun, --skip-existing --report FILE|$reported"
  [[ -z $before ]] || echo "rerun, --skip-existing, BEFORE_CLI|$beforeRerun"
  echo "find IN OUT -type f|$findNames"
  echo "find IN OUT -type f -size +0c (a stat a file)|$findStats"
} | awk -F'|' -v first="$first" -v rerun="$rerun" -v stats="$findStats" '
  BEGIN {
    printf "  %-44s %8s %8s %8s %8s\n", "", "wall", "best", "cpu", "best"
    split(first, f, " "); split(rerun, r, " "); split(stats, s, " ")
  }
  {
    split($2, v, " ")
    printf "  %-44s %8.3f %8.3f %8.3f %8.3f\n", $1, v[1], v[3], v[2], v[4]
  }
  END {
    printf "  the rerun: %.0fx faster than the first run (best: %.0fx);", f[1] / r[1], f[3] / r[3]
    printf " %.1fx find -size (best: %.1fx; in CPU time %.1fx)\n", r[1] / s[1], r[3] / s[3], r[2] / s[2]
  }'

# Made now: writing back its inodes would hold up the timed runs' syncfs.
python3 - "$scratch" "$walked" <<'PY'
import os, sys
root, walked = sys.argv[1], int(sys.argv[2])
for i in range(walked):
    folder = f"{root}/tree/{i // 1000:03d}SCAN"
    if i % 1000 == 0:
        os.makedirs(folder)
    open(f"{folder}/page-{i:07d}.bmp", "w").close()
PY
mkdir "$scratch/tree-out"
echo "quarnel-cli gray -r over $walked empty files in 100 folders, peak resident memory (median of $runs):"
for program in "$cli" ${before:+"$before"}; do
  sharded=$(peakMiB "'$program' gray -q -r -o '$scratch/tree-out' '$scratch/tree' --shard 0/$walked")
  whole=$(peakMiB "'$program' gray -q -r -o '$scratch/tree-out' '$scratch/tree'")
  printf '  %-40s --shard 0/%d: %7.1f MiB   every input kept: %7.1f MiB\n' "$program" "$walked" "$sharded" "$whole"
done
