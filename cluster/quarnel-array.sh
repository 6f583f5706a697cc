#!/usr/bin/env bash
# Slurm job-array script: runs quarnel-cli over one shard of a file list, one
# array task per shard, writing the results into one folder on shared storage
# and one report per shard beside them.
#
#   sbatch --array=0-N-1 [SBATCH OPTIONS] cluster/quarnel-array.sh \
#          LIST OUT_DIR REPORT_DIR COMMAND [QUARNEL-CLI OPTIONS...]
#
# LIST        the input paths, one a line (as for --files-from; ended by NUL
#             bytes with -0 among the options); every task reads the same
#             list and takes the inputs at positions K, K+N, ...; each task
#             checks the whole list, so a list in which two inputs would
#             share an output is refused by all of them before any result
# OUT_DIR     the existing folder the results go to (shared by all tasks)
# REPORT_DIR  where shard K of N writes its report, shard-K-of-N.tsv
# COMMAND     convert, gray, binary or sobel, with any further options
#             (-t 60, -r, --base DIR, -v ...)
# LIST, OUT_DIR, REPORT_DIR and quarnel-cli must be at the same paths on
# every node (shared storage).
#
# The array must be 0-based with step 1, --array=0-(N-1) (a % limit is
# fine): task K runs shard K of N, N the number of tasks. Any other array
# (1-N, a step, a list of indexes) would leave shards unrun while every task
# ends with 0, so it is refused with the --array to use instead. To run some
# shards again, name N explicitly; the array's indexes are then the shards:
#   QUARNEL_SHARDS=8 sbatch --array=3,5 cluster/quarnel-array.sh ...
# The report folder is the run's memory. A task whose shard has no report
# there yet is the shard's first run: it writes the report's heading line
# first (the full report replaces it at the end) and replaces any result
# already in OUT_DIR. Any later task of that shard (its report exists, or
# Slurm requeued the task) is a rerun and passes --skip-existing: a result is
# only ever put in place whole, so one that exists is finished and kept, and
# only the rest is done. So submitting the same array again finishes what a
# time limit, scancel or a killed task left, and a task killed before it
# could report (SIGKILL after the grace period, out of memory) still counts
# as begun. To replace the results (other options), use a new REPORT_DIR.
# Each task processes up to twice --cpus-per-task files side by side (one
# computes while another waits for the shared storage).
# QUARNEL_CLI names the program (default: quarnel-cli on the PATH).
# The task's exit status is quarnel-cli's: 0 every file written or skipped,
# 1 a file failed (see the report), 2 wrong usage (also a refused array),
# 143 stopped by the time limit or scancel (the report marks "not done").
#SBATCH --job-name=quarnel
#SBATCH --cpus-per-task=1
#SBATCH --output=quarnel-%A_%a.out
set -euo pipefail

usage="sbatch --array=0-N-1 $0 LIST OUT_DIR REPORT_DIR COMMAND [OPTIONS...]"
if [[ $# -lt 4 ]]; then
  echo "usage: $usage" >&2
  exit 2
fi
list=$1 out=$2 reports=$3
shift 3
if [[ -z ${SLURM_ARRAY_TASK_ID:-} ]]; then
  echo "$0: not an array task; submit with $usage" >&2
  exit 2
fi
shard=$SLURM_ARRAY_TASK_ID
if [[ -n ${QUARNEL_SHARDS:-} ]]; then
  shards=$QUARNEL_SHARDS
else
  min=${SLURM_ARRAY_TASK_MIN:?} max=${SLURM_ARRAY_TASK_MAX:?}
  step=${SLURM_ARRAY_TASK_STEP:-1} count=${SLURM_ARRAY_TASK_COUNT:-$((max - min + 1))}
  if ((min != 0 || step != 1 || count != max + 1)); then
    form="$min-$max"
    ((step == 1)) || form+=":$step"
    echo "$0: the array $form ($count tasks) would leave shards unrun: submit it as" \
      "--array=0-$((count - 1)) for $count shards (0-based, step 1), or set QUARNEL_SHARDS=N" \
      "to run chosen shards of N again" >&2
    exit 2
  fi
  shards=$count
fi
if ((shard >= shards)); then
  echo "$0: array index $shard is not below the number of shards, $shards" >&2
  exit 2
fi
mkdir -p "$reports"
report="$reports/shard-$shard-of-$shards.tsv"
rerun=()
if [[ -e $report || ${SLURM_RESTART_COUNT:-0} -gt 0 ]]; then
  # --skip-existing and --in-place exclude each other: in place, every
  # output exists.
  case " $* " in *" --in-place "*) ;; *) rerun=(--skip-existing) ;; esac
else
  printf 'path\toutcome\tmessage\tmilliseconds\toutput\n' >"$report"
fi
exec "${QUARNEL_CLI:-quarnel-cli}" "$@" "${rerun[@]}" --files-from "$list" --output-dir "$out" \
  --shard "$shard/$shards" --report "$report" \
  --jobs $((2 * ${SLURM_CPUS_PER_TASK:-1}))
