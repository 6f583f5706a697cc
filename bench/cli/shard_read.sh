#!/usr/bin/env bash
# Peak memory and time of one task of a sharded run reading a long list:
# `quarnel-cli gray --files-from LIST --shard 0/SHARDS -o DIR` over a list
# of LINES paths (default 1,000,000 lines, 64 shards). The listed files do
# not exist, so each of the task's own inputs fails at once on opening and
# the time is that of reading the list, mapping every entry to its output,
# and trying the task's own share (LINES / SHARDS files).
#
#   bench/cli/shard_read.sh [BUILD_DIR] [LINES] [SHARDS]
#
# Prints the peak resident memory (/usr/bin/time -v, "Maximum resident set
# size") and the wall time. SHARDS 1 shows the task that keeps the whole
# list (slow: a million files tried).
set -euo pipefail

build=${1:-build}
lines=${2:-1000000}
shards=${3:-64}
cli=$build/src/cli/quarnel-cli
[[ -x $cli ]] || { echo "missing $cli" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (the time package)" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-shard.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/out"
# Paths of a camera archive's shape: a folder per day, a numbered file.
awk -v n="$lines" 'BEGIN {for (i = 0; i < n; i++) printf "archive/2024-%02d-%02d/IMG_%07d.bmp\n", i / 30000 % 12 + 1, i / 1000 % 28 + 1, i}' \
  >"$scratch/list.txt"

# One run; prints "peak_MiB wall_s exit".
measure() {
  local shard=$1
  set +e
  /usr/bin/time -v -o "$scratch/time.txt" "$cli" gray -q --files-from "$scratch/list.txt" -o "$scratch/out" \
    --shard "$shard" >/dev/null 2>"$scratch/stderr.txt"
  local status=$?
  set -e
  awk -v s="$status" '/Maximum resident set size/ {kb = $NF}
       /Elapsed \(wall clock\)/ {n = split($NF, t, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + t[i]}
       END {printf "%.1f %.2f %d\n", kb / 1024, w, s}' "$scratch/time.txt"
}

echo "a list of $lines paths ($(du -h "$scratch/list.txt" | cut -f1)), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-14s %10s %9s %12s %6s\n' "task" "peak MiB" "wall s" "own inputs" "exit"
for shard in "0/$shards"; do
  read -r peak wall status < <(measure "$shard")
  own=$(( (lines + shards - 1) / shards ))
  printf '%-14s %10s %9s %12d %6s\n' "--shard $shard" "$peak" "$wall" "$own" "$status"
done
