#!/usr/bin/env bash
# Runs the job-array script on a real, throw-away Slurm and checks it against
# a local run of the same list.
#
#   cluster/test-slurm.sh QUARNEL_CLI [FILES] [TASKS]
#
# Starts munged, slurmctld and slurmd by hand (no init system needed) on
# localhost, each with its own key, configuration, ports, pid files, spool and
# state folders in a temporary folder, with proctrack/linuxproc and task/none.
# Generates FILES pictures (default 300, a few of them bad on purpose),
# submits cluster/quarnel-array.sh as an array of TASKS tasks (default 4),
# waits for it, and checks that
#   - every result is byte for byte the result of a local run of the list,
#   - every input appears exactly once in the gathered reports, with the same
#     outcome and message as in the local run's report.
# Prints the wall time of the array run beside the local run. Stops every
# daemon it started and removes its folder on the way out, whatever happens.
# Needs root (slurmd starts jobs for their user). Exit status 77 (skipped)
# only when Slurm or munge is not installed or the user is not root.
set -euo pipefail

cli=$(realpath "${1:?usage: $0 QUARNEL_CLI [FILES] [TASKS]}")
files=${2:-300}
tasks=${3:-4}
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "test-slurm: skipped: $*"; exit 77; }

[[ $(id -u) -eq 0 ]] || skip "needs root to run slurmd"
for tool in munged slurmctld slurmd sbatch scontrol sinfo; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh test installs slurm-wlm and munge)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-slurm.XXXXXX")
chmod 0755 "$work"
pids=()
slurmUp=false
cleanup() {
  local status=$?
  local pid
  [[ -n ${watchdog:-} ]] && kill "$watchdog" 2>/dev/null
  # Jobs still running on the throw-away cluster go first (their
  # slurmstepd would outlive slurmd).
  if $slurmUp; then
    scancel --partition=quarnel 2>/dev/null || true
    waitFor 20 noJobs || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [[ $status -ne 0 && $status -ne 77 ]]; then
    for log in "$work"/log/*.log; do
      [[ -f $log ]] && { echo "--- $log (last lines)"; tail -n 20 "$log"; }
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Ends the test (through the cleanup above) well before CTest's time limit,
# which would kill it without a chance to stop the daemons.
# Its output goes nowhere, so that it holds no pipe of the caller open.
(
  exec >/dev/null 2>&1
  trap 'kill "$sleeper"; exit 0' TERM
  sleep 480 &
  sleeper=$!
  wait "$sleeper" && kill -TERM $$
) &
watchdog=$!

fail() { echo "test-slurm: FAILED: $*" >&2; exit 1; }
# Waits up to $1 seconds for the command after it to succeed.
waitFor() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
# A TCP port on 127.0.0.1 that nothing listens on.
freePort() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  fail "no free port found"
}

mkdir -p "$work"/{munge,log,state,spool,etc,shared/in,shared/out,shared/reports,local/out}
chmod 0700 "$work/munge"

# munge: its own key and socket; root is allowed with --force.
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 0400 "$work/munge/munge.key"
munged --foreground --force --socket="$work/munge/socket" --key-file="$work/munge/munge.key" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/seed" \
  --log-file="$work/log/munged.log" >>"$work/log/munged.log" 2>&1 &
pids+=($!)
waitFor 20 test -S "$work/munge/socket" || fail "munged did not start"

host=$(hostname -s)
ctldPort=$(freePort)
slurmdPort=$(freePort)
[[ $ctldPort != "$slurmdPort" ]] || slurmdPort=$((ctldPort + 1))
cpus=$(nproc)
export SLURM_CONF=$work/etc/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=quarneltest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctldPort
SlurmdPort=$slurmdPort
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
LaunchParameters=use_interactive_step
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
MinJobAge=300
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=quarnel Nodes=$host Default=YES MaxTime=30 State=UP
CONF

# slurmd loads a cgroup plugin whatever the other plugins are; naming one
# stops it from looking for /sys/fs/cgroup (absent in a chroot), and with
# proctrack/linuxproc and task/none nothing ever uses it.
mkdir "$work/cgroup"
cat >"$work/etc/cgroup.conf" <<CONF
CgroupPlugin=cgroup/v1
CgroupMountpoint=$work/cgroup
CgroupAutomount=no
CONF

slurmctld -D -i -f "$SLURM_CONF" >>"$work/log/slurmctld.log" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" >>"$work/log/slurmd.log" 2>&1 &
pids+=($!)
slurmUp=true
nodeIdle() { [[ $(sinfo -h -n "$host" -o %t 2>/dev/null) == idle* ]]; }
noJobs() { [[ -z $(squeue -h -p quarnel 2>/dev/null) ]]; }
waitFor 60 nodeIdle || { sinfo -N -l || true; fail "the Slurm node did not become idle"; }
echo "test-slurm: Slurm $(sinfo -V | awk '{print $2}') up on $host, controller port $ctldPort, node port $slurmdPort, $cpus CPUs"

# The pictures: 24-bit files of random sizes and content, some names with
# spaces or a backslash, and a few bad ones (empty, not a bitmap, cut short).
# Perl (in every Debian system) writes them all in one process.
list=$work/shared/list.txt
perl -e '
  my ($dir, $count, $list) = @ARGV;
  srand(12);
  sub picture {
    my ($path, $w, $h, $keep) = @_;
    my $stride = int(($w * 3 + 3) / 4) * 4;
    my $size = $stride * $h;
    my $bytes = pack("A2 V v v V", "BM", 54 + $size, 0, 0, 54)
              . pack("V l l v v V V l l V V", 40, $w, $h, 1, 24, 0, $size, 2835, 2835, 0, 0)
              . pack("C*", map { int(rand(256)) } 1 .. $size);
    open(my $f, ">", $path) or die "$path: $!";
    binmode $f;
    print $f (defined $keep ? substr($bytes, 0, $keep) : $bytes);
    close $f;
  }
  open(my $l, ">", $list) or die "$list: $!";
  for my $i (0 .. $count - 1) {
    my $name = sprintf($i % 3 ? "picture %04d.bmp" : "picture-%04d.bmp", $i);
    $name = "back\\slash $name" if $i % 100 == 42;  # escaped in the reports
    picture("$dir/$name", 1 + int(rand(96)), 1 + int(rand(64)));
    print $l "$dir/$name\n";
    print $l "\n" if $i % 50 == 25;  # empty lines are skipped
  }
  open(my $e, ">", "$dir/empty.bmp"); close $e;
  open(my $n, ">", "$dir/noise.bmp"); print $n pack("C*", map { int(rand(256)) } 1 .. 100); close $n;
  picture("$dir/cut.bmp", 40, 40, 2000);
  print $l "$dir/$_\n" for qw(empty.bmp noise.bmp cut.bmp);
' "$work/shared/in" "$files" "$list"
listed=$(grep -c . "$list")

options=(sobel -t 60)
start=$(date +%s.%N)
set +e
"$cli" "${options[@]}" --files-from "$list" -o "$work/local/out" --report "$work/local/report.tsv" \
  2>"$work/local/stderr.txt"
localStatus=$?
set -e
localSeconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.2f", e - s}')
[[ $localStatus -eq 1 ]] || fail "the local run ended with status $localStatus, expected 1 (bad files)"

# The array, with the shared folder as the job's working directory.
start=$(date +%s.%N)
set +e
(cd "$work/shared" && QUARNEL_CLI=$cli timeout 300 sbatch --wait --quiet --array=0-$((tasks - 1)) \
  --cpus-per-task=1 --output="$work/shared/task-%a.out" --time=10 \
  "$here/quarnel-array.sh" "$list" "$work/shared/out" "$work/shared/reports" "${options[@]}")
arrayStatus=$?
set -e
arraySeconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.2f", e - s}')
[[ $arrayStatus -eq 124 ]] && fail "the array did not finish within 300 s"
# Each task ends with status 1 when one of its files failed, which makes
# sbatch --wait end with 1 too; anything else is a scheduling failure.
[[ $arrayStatus -le 1 ]] || fail "sbatch --wait ended with status $arrayStatus"

for ((k = 0; k < tasks; k++)); do
  [[ -f $work/shared/reports/shard-$k-of-$tasks.tsv ]] || {
    cat "$work/shared/task-$k.out" 2>/dev/null || true
    fail "array task $k wrote no report"
  }
done

set +e
"$here/gather-reports.sh" "$list" "$work/shared/reports" "$work/shared/gathered.tsv"
gatherStatus=$?
set -e
[[ $gatherStatus -eq 1 ]] || fail "gather-reports.sh ended with status $gatherStatus, expected 1 (bad files, none missing or twice)"
[[ $(($(wc -l <"$work/shared/gathered.tsv") - 1)) -eq $listed ]] || fail "the gathered report does not have $listed lines"

# Same outcomes and messages as the local run (the times differ).
cut -f1-3 "$work/local/report.tsv" >"$work/local.cut"
cut -f1-3 "$work/shared/gathered.tsv" >"$work/array.cut"
diff "$work/local.cut" "$work/array.cut" || fail "the gathered reports differ from the local run's report"

# Every result byte for byte as in the local run, and no other files.
diff <(cd "$work/local/out" && find . -type f | sort) <(cd "$work/shared/out" && find . -type f | sort) ||
  fail "the array wrote other files than the local run"
compared=0
while IFS= read -r -d '' result; do
  cmp -s "$work/local/out/$result" "$work/shared/out/$result" || fail "$result differs from the local run's"
  compared=$((compared + 1))
done < <(cd "$work/local/out" && find . -type f -print0)
((compared >= files)) || fail "only $compared results were compared"

echo "test-slurm: $listed inputs, $tasks array tasks: $compared results identical to the local run," \
  "every input exactly once in the reports"
echo "test-slurm: wall time: array $arraySeconds s (submission to end) beside local $localSeconds s" \
  "($(nproc) cores, the array's tasks at 1 CPU each)"
