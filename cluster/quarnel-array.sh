#!/usr/bin/env bash
# Slurm job-array script: runs quarnel-cli over one shard of a file list, one
# array task per shard, writing the results into one folder on shared storage
# and one report per shard beside them.
#
#   sbatch --array=0-N-1 [SBATCH OPTIONS] cluster/quarnel-array.sh \
#          LIST OUT_DIR REPORT_DIR COMMAND [QUARNEL-CLI OPTIONS...]
#
# LIST        the input paths, one a line (as for --files-from); every task
#             reads the same list and takes the inputs at positions K, K+N, ...
# OUT_DIR     the existing folder the results go to (shared by all tasks)
# REPORT_DIR  where shard K of N writes its report, shard-K-of-N.tsv
# COMMAND     convert, gray, binary or sobel, with any further options
#             (-t 60, --in-place, -v ...)
#
# The task's array index is its shard K; N is the array's highest index plus
# one. To run some shards again, name N explicitly:
#   QUARNEL_SHARDS=8 sbatch --array=3,5 cluster/quarnel-array.sh ...
# Each task processes up to twice --cpus-per-task files side by side (one
# computes while another waits for the shared storage).
# QUARNEL_CLI names the program (default: quarnel-cli on the PATH).
# The task's exit status is quarnel-cli's: 0 every file written, 1 a file
# failed (see the report), 2 wrong usage.
#SBATCH --job-name=quarnel
#SBATCH --cpus-per-task=1
#SBATCH --output=quarnel-%A_%a.out
set -euo pipefail

if [[ $# -lt 4 ]]; then
  echo "usage: sbatch --array=0-N-1 $0 LIST OUT_DIR REPORT_DIR COMMAND [OPTIONS...]" >&2
  exit 2
fi
list=$1 out=$2 reports=$3
shift 3
if [[ -z ${SLURM_ARRAY_TASK_ID:-} ]]; then
  echo "$0: not an array task; submit with sbatch --array=0-N-1" >&2
  exit 2
fi
shards=${QUARNEL_SHARDS:-$((SLURM_ARRAY_TASK_MAX + 1))}
shard=$SLURM_ARRAY_TASK_ID
if ((shard >= shards)); then
  echo "$0: array index $shard is not below the number of shards, $shards" >&2
  exit 2
fi
mkdir -p "$reports"
exec "${QUARNEL_CLI:-quarnel-cli}" "$@" --files-from "$list" --output-dir "$out" \
  --shard "$shard/$shards" --report "$reports/shard-$shard-of-$shards.tsv" \
  --jobs $((2 * ${SLURM_CPUS_PER_TASK:-1}))
