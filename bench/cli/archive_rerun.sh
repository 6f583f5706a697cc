#!/usr/bin/env bash
# A rerun over a finished archive, and the walk's memory over a large tree.
#
#   bench/cli/archive_rerun.sh [BUILD_DIR] [FILES] [WALKED] [BEFORE_CLI]
#
# 1. An archive of FILES small pictures (default 11,000 of 64 x 48 at 24
#    bits) in folders of 100, as scanner and camera folders hold them, run
#    with `quarnel-cli gray -r -o OUT IN`, then again with --skip-existing
#    once every result exists. The rerun is set beside `find` over the same
#    two trees, once listing the names (what a walk costs) and once with
#    -size, which stats every file (a walk and one stat a file): the rerun
#    looks at both headers of each pair, so it should cost little more.
# 2. `quarnel-cli gray -r` over a tree of WALKED empty .bmp files (default
#    100,000 in 100 folders): peak resident memory as one task of a sharded
#    run that keeps a single input (--shard 0/WALKED: the walk and the
#    check of all outputs, no work), and as a run that keeps them all (each
#    fails at once, the picture being empty). With BEFORE_CLI, another build
#    of quarnel-cli (an older one) is measured alike.
#
# BUILD_DIR is a build configured with -DQUARNEL_BUILD_BENCH=ON (default:
# build). Each figure is the median of three runs. The trees live in TMPDIR
# (default /tmp) and are removed at the end.
set -euo pipefail

build=${1:-build}
files=${2:-11000}
walked=${3:-100000}
before=${4:-}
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

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# Seconds of wall time of a shell command, median of three, its output dropped.
# (/usr/bin/time's last line: a failed command's status comes first.)
seconds() {
  local command=$1
  for _ in 1 2 3; do
    sync  # a run's syncfs would wait for what others left unwritten
    /usr/bin/time -f %e -o "$scratch/time.txt" bash -c "$command" >/dev/null 2>&1 || true
    tail -n 1 "$scratch/time.txt"
  done | median
}
# Peak resident MiB of a shell command, median of three.
peakMiB() {
  local command=$1
  for _ in 1 2 3; do
    /usr/bin/time -f %M -o "$scratch/time.txt" bash -c "exec $command" >/dev/null 2>&1 || true
    tail -n 1 "$scratch/time.txt" | awk '{printf "%.1f\n", $1 / 1024}'
  done | median
}

first=$(seconds "rm -rf '$scratch/out' && mkdir '$scratch/out' && '$cli' gray -q -r -o '$scratch/out' '$scratch/in'")
rerun=$(seconds "'$cli' gray -q -r --skip-existing -o '$scratch/out' '$scratch/in' --report '$scratch/rerun.tsv'")
skipped=$(grep -c $'\tskipped\t' "$scratch/rerun.tsv" || true)
((skipped == files)) || { echo "the rerun skipped $skipped of $files inputs" >&2; exit 1; }
if [[ -n $before ]]; then
  beforeRerun=$(seconds "'$before' gray -q -r --skip-existing -o '$scratch/out' '$scratch/in'")
fi
findNames=$(seconds "find '$scratch/in' '$scratch/out' -type f")
findStats=$(seconds "find '$scratch/in' '$scratch/out' -type f -size +0c")

echo "$(nproc) cores, $(df -T "$scratch" | awk 'NR == 2 {print $2}') file system, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "quarnel-cli gray -r over $files pictures of 64 x 48 in folders of 100, the trees in the page cache (median of 3):"
awk -v n="$files" -v before="${beforeRerun:-}" -v first="$first" -v rerun="$rerun" -v names="$findNames" -v stats="$findStats" 'BEGIN {
  printf "  %-44s %8.3f s\n", "first run", first
  printf "  %-44s %8.3f s  %.0fx faster than the first run\n", "rerun, --skip-existing", rerun, first / rerun
  if (before != "") printf "  %-44s %8.3f s\n", "rerun, --skip-existing, BEFORE_CLI", before
  printf "  %-44s %8.3f s  rerun = %.1fx\n", "find IN OUT -type f", names, rerun / names
  printf "  %-44s %8.3f s  rerun = %.1fx\n", "find IN OUT -type f -size +0c (a stat a file)", stats, rerun / stats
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
echo "quarnel-cli gray -r over $walked empty files in 100 folders, peak resident memory (median of 3):"
for program in "$cli" ${before:+"$before"}; do
  sharded=$(peakMiB "'$program' gray -q -r -o '$scratch/tree-out' '$scratch/tree' --shard 0/$walked")
  whole=$(peakMiB "'$program' gray -q -r -o '$scratch/tree-out' '$scratch/tree'")
  printf '  %-40s --shard 0/%d: %7.1f MiB   every input kept: %7.1f MiB\n' "$program" "$walked" "$sharded" "$whole"
done
