#!/usr/bin/env bash
# Runs the job-array script on a real, throw-away Slurm and checks it against
# a local run of the same list.
#
#   cluster/test-slurm.sh QUARNEL_CLI [FILES] [TASKS]
#
# Starts munged, slurmctld and slurmd by hand (no init system needed) on
# localhost, each with its own key, configuration, ports, pid files, spool and
# state folders in a temporary folder, with proctrack/linuxproc and task/none.
# Generates FILES pictures (default 300, a few of them bad on purpose) in a
# folder tree where the same file names recur in several folders, lists them
# and runs the list locally with --base, so that each result keeps its path
# below the tree. Then:
#   1. submits cluster/quarnel-array.sh over the list as an array of TASKS
#      tasks (default 4) and cancels task 1 with scancel once it has
#      finished a file; that task writes its report with the rest "not
#      done";
#   2. submits the same array again, which passes --skip-existing and
#      finishes the set;
# and checks that
#   - task 1's report held the heading line while it ran (written by the
#     script first), and task 1 was cancelled while running, the others not;
#   - the first run's gathered reports name every input exactly once, as the
#     local run's report does or "not done" (task 1's inputs only), and its
#     retry list holds exactly the inputs that failed or were not done;
#   - the second run's gathered reports name every input exactly once:
#     "skipped" when the first run did it, else as in the local run;
#   - the results keep their paths below the tree and are byte for byte the
#     local run's, and there is no other file;
#   - a list of two camera folders whose file names recur (100CANON/IMG_0001.BMP,
#     101CANON/IMG_0001.BMP), run without --base so that the inputs of each
#     pair, which fall to different tasks, would share a result, is refused
#     by every task before any result, naming both inputs, and gathered as
#     every input missing and every task refused.
# Task 1 is held after its first file so that scancel finds it running
# however fast the machine is: its stderr goes to a pipe that is full before
# it starts, so the progress line it writes after the first file blocks the
# thread that hands out the files; the pipe is drained once the SIGTERM has
# reached it.
# Prints the wall times of the runs. Stops every daemon it started and
# removes its folder on the way out, whatever happens.
# Needs root (slurmd starts jobs for their user). Exit status 77 (skipped)
# only when Slurm or munge is not installed or the user is not root.
set -euo pipefail

cli=$(realpath "${1:?usage: $0 QUARNEL_CLI [FILES] [TASKS]}")
files=${2:-300}
tasks=${3:-4}
# Task 1 must have more files than it hands out ahead of the first one.
if ((tasks < 2 || files < 20 * tasks)); then
  echo "usage: $0 QUARNEL_CLI [FILES] [TASKS] (at least 2 tasks and 20 files a task)" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "test-slurm: skipped: $*"; exit 77; }

[[ $(id -u) -eq 0 ]] || skip "needs root to run slurmd"
for tool in munged slurmctld slurmd sbatch scancel scontrol sinfo squeue; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh test installs slurm-wlm and munge)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-slurm.XXXXXX")
chmod 0755 "$work"
pids=()
slurmUp=false
cleanup() {
  local status=$?
  local pid
  # Whatever fails here, the rest still runs (the watchdog, for one, may
  # have ended already).
  set +e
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
KillWait=10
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

# The pictures: 24-bit files of random sizes and content in a tree where each
# file name recurs in several folders, some names with spaces or a
# backslash, and a few bad ones (empty, not a bitmap, cut short). Perl (in
# every Debian system) writes them all in one process.
in=$work/shared/in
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
  my @folders = ("a", "b", "a/sub", "c/d e/f", "b/sub");
  mkdir "$dir/$_" or die "$dir/$_: $!" for ("a", "b", "a/sub", "c", "c/d e", "c/d e/f", "b/sub");
  open(my $l, ">", $list) or die "$list: $!";
  for my $i (0 .. $count - 1) {
    my $n = int($i / @folders);
    my $name = sprintf($n % 3 ? "picture %04d.bmp" : "picture-%04d.bmp", $n);
    $name = "back\\slash $name" if $n % 20 == 8;  # escaped in the reports
    my $path = "$dir/" . $folders[$i % @folders] . "/$name";
    picture($path, 1 + int(rand(96)), 1 + int(rand(64)));
    print $l "$path\n";
    print $l "\n" if $i % 50 == 25;  # empty lines are skipped
  }
  open(my $e, ">", "$dir/b/empty.bmp"); close $e;
  open(my $n, ">", "$dir/a/sub/noise.bmp"); print $n pack("C*", map { int(rand(256)) } 1 .. 100); close $n;
  picture("$dir/cut.bmp", 40, 40, 2000);
  print $l "$dir/$_\n" for qw(b/empty.bmp a/sub/noise.bmp cut.bmp);
' "$in" "$files" "$list"
listed=$(grep -c . "$list")
# Positions in the list count its inputs, not its empty lines.
grep . "$list" >"$work/inputs.txt"

# Prints the seconds since $1 (a date +%s.%N).
since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN {printf "%.2f", e - s}'; }

options=(sobel -t 60 --base "$in")
start=$(date +%s.%N)
set +e
"$cli" "${options[@]}" --files-from "$list" -o "$work/local/out" --report "$work/local/report.tsv" \
  2>"$work/local/stderr.txt"
localStatus=$?
set -e
localSeconds=$(since "$start")
[[ $localStatus -eq 1 ]] || fail "the local run ended with status $localStatus, expected 1 (bad files)"

# --- The first run, task 1 cancelled while running.
#
# Every task runs quarnel-cli through this script; task 1 of the first run
# sends its stderr into the held pipe and logs a progress line per file.
cat >"$work/shared/cli.sh" <<'SCRIPT'
#!/bin/bash
if [[ ${SLURM_ARRAY_TASK_ID:-} == "${HOLD_TASK:-none}" ]]; then
  echo $$ >"$HOLD_PIPE.pid.new" && mv "$HOLD_PIPE.pid.new" "$HOLD_PIPE.pid"
  export QUARNEL_PROGRESS_INTERVAL=0
  exec 2>"$HOLD_PIPE"
fi
exec "$QUARNEL_TEST_CLI" "$@"
SCRIPT
chmod 0755 "$work/shared/cli.sh"
held=1
holdPipe=$work/shared/hold.pipe
mkfifo "$holdPipe"
# Open for reading and writing, so opening it never blocks; then filled up
# to the last byte (whole pages first, then byte by byte).
exec 3<>"$holdPipe"
perl -MFcntl -e '
  open(my $pipe, ">&=", 3) or die "fd 3: $!";
  fcntl($pipe, F_SETFL, fcntl($pipe, F_GETFL, 0) | O_NONBLOCK) or die "fcntl: $!";
  for my $chunk (4096, 1) {
    1 while defined syswrite($pipe, "\n" x $chunk);
    die "filling the pipe: $!" unless $!{EAGAIN};
  }
'

firstHeld=$(sed -n "$((held + 1))p" "$work/inputs.txt")
firstHeldResult=$work/shared/out/${firstHeld#"$in/"}
taskRunning() { [[ -f $holdPipe.pid ]] && kill -0 "$(cat "$holdPipe.pid")"; }
jobGone() { [[ -z $(squeue -h -j "$1" 2>/dev/null) ]]; }
# True once quarnel-cli's handler for SIGTERM has run: it is installed to
# act once (SA_RESETHAND), so SIGTERM is no longer among the caught signals.
termHandled() {
  local caught
  caught=$(awk '$1 == "SigCgt:" {print $2}' "/proc/$1/status" 2>/dev/null) || return 0
  [[ -z $caught ]] || ((!(0x$caught & 0x4000)))
}

start=$(date +%s.%N)
job=$(cd "$work/shared" && QUARNEL_CLI=$work/shared/cli.sh QUARNEL_TEST_CLI=$cli HOLD_TASK=$held HOLD_PIPE=$holdPipe \
  sbatch --parsable --array=0-$((tasks - 1)) --cpus-per-task=1 --output="$work/shared/task-%a.out" --time=10 \
  "$here/quarnel-array.sh" "$list" "$work/shared/out" "$work/shared/reports" "${options[@]}")
job=${job%%;*}
waitFor 120 test -e "$firstHeldResult" || {
  squeue -j "$job" || true
  cat "$work/shared/task-$held.out" 2>/dev/null || true
  fail "task $held did not finish its first file within 120 s"
}
taskRunning || fail "task $held is not running after its first file"
heldPid=$(cat "$holdPipe.pid")
# The script wrote the report's heading before quarnel-cli started, so that
# a task killed before it can report still makes the next one a rerun.
[[ $(cat "$work/shared/reports/shard-$held-of-$tasks.tsv" 2>/dev/null) == $'path\toutcome\tmessage\tmilliseconds\toutput' ]] ||
  fail "task $held's report does not hold the heading line while it runs"
scancel "${job}_$held"
waitFor 60 termHandled "$heldPid" || fail "task $held did not get SIGTERM within 60 s of scancel"
# Drained by a reader of its own, which sees the end of the pipe when the
# task ends. The pipe always has a reader: without one the task's write
# would fail and SIGPIPE end it.
exec 4<"$holdPipe"
exec 3>&-
cat <&4 >"$work/shared/held-stderr.txt" &
drain=$!
exec 4<&-
waitFor 120 jobGone "$job" || fail "the first run did not end within 120 s of the scancel"
wait "$drain"
firstSeconds=$(since "$start")

state() { scontrol show job "${job}_$1" | grep -o 'JobState=[A-Z_]*'; }
[[ $(state "$held") == JobState=CANCELLED ]] || fail "task $held ended as $(state "$held"), not cancelled"
for ((k = 0; k < tasks; k++)); do
  ((k == held)) && continue
  [[ $(state "$k") != JobState=CANCELLED ]] || fail "task $k was cancelled as well"
done
grep -q "^quarnel-cli: stopped by SIGTERM: [1-9][0-9]* of [0-9]* files not done$" "$work/shared/held-stderr.txt" || {
  grep . "$work/shared/held-stderr.txt" || true
  fail "task $held did not say that it was stopped by SIGTERM"
}
for ((k = 0; k < tasks; k++)); do
  [[ -f $work/shared/reports/shard-$k-of-$tasks.tsv ]] || {
    cat "$work/shared/task-$k.out" 2>/dev/null || true
    fail "array task $k wrote no report"
  }
done

set +e
"$here/gather-reports.sh" "$list" "$work/shared/reports" "$work/shared/gathered-1.tsv" "$work/shared/retry.txt"
gatherStatus=$?
set -e
[[ $gatherStatus -eq 1 ]] ||
  fail "gather-reports.sh ended with status $gatherStatus after the first run, expected 1 (bad files and files not done, none missing or twice)"
[[ $(($(wc -l <"$work/shared/gathered-1.tsv") - 1)) -eq $listed ]] || fail "the first gathered report does not have $listed lines"

# Line by line in list order: as in the local run's report (the times
# differ), or "not done" and of the cancelled task's shard. The retry list:
# the inputs that failed or were not done, as the list names them.
read -r notDone heldDone problems < <(LC_ALL=C awk -F'\t' -v tasks="$tasks" -v held="$held" \
  -v inputs="$work/inputs.txt" -v retry="$work/expected-retry.txt" '
  FNR == 1 { next }
  FILENAME == ARGV[1] { local[FNR] = $1 FS $2 FS $3; next }
  {
    getline input < inputs
    shard = (FNR - 2) % tasks
    if ($2 == "not done") {
      notDone++
      if (shard != held) { print "not done outside the cancelled shard: " $0 > "/dev/stderr"; problems++ }
    } else {
      if (shard == held) heldDone++
      if ($1 FS $2 FS $3 != local[FNR]) { print "differs from the local run: " $0 > "/dev/stderr"; problems++ }
    }
    if ($2 == "failed" || $2 == "not done") print input > retry
  }
  END { print notDone + 0, heldDone + 0, problems + 0 }' "$work/local/report.tsv" "$work/shared/gathered-1.tsv")
((problems == 0)) || fail "the first run's gathered report does not match the local run's ($problems lines)"
((notDone > 0 && heldDone > 0)) ||
  fail "task $held did $heldDone files and left $notDone not done: it was not cancelled while running"
diff "$work/expected-retry.txt" "$work/shared/retry.txt" ||
  fail "the retry list is not the inputs that failed or were not done"

# --- The second run: the same array again, which finishes the set.
start=$(date +%s.%N)
set +e
(cd "$work/shared" && QUARNEL_CLI=$cli timeout 300 sbatch --wait --quiet --array=0-$((tasks - 1)) \
  --cpus-per-task=1 --output="$work/shared/rerun-%a.out" --time=10 \
  "$here/quarnel-array.sh" "$list" "$work/shared/out" "$work/shared/reports" "${options[@]}")
arrayStatus=$?
set -e
secondSeconds=$(since "$start")
[[ $arrayStatus -eq 124 ]] && fail "the second run did not finish within 300 s"
# Each task ends with status 1 when one of its files failed, which makes
# sbatch --wait end with 1 too; anything else is a scheduling failure.
[[ $arrayStatus -le 1 ]] || fail "sbatch --wait ended with status $arrayStatus in the second run"

set +e
"$here/gather-reports.sh" "$list" "$work/shared/reports" "$work/shared/gathered-2.tsv"
gatherStatus=$?
set -e
[[ $gatherStatus -eq 1 ]] ||
  fail "gather-reports.sh ended with status $gatherStatus after the second run, expected 1 (bad files, none missing or twice)"
[[ $(($(wc -l <"$work/shared/gathered-2.tsv") - 1)) -eq $listed ]] || fail "the second gathered report does not have $listed lines"

# Line by line: "skipped" where the first run made the result, else as in
# the local run (the inputs not done before, and the bad files again).
read -r skipped finished problems < <(LC_ALL=C awk -F'\t' '
  FNR == 1 { next }
  FILENAME == ARGV[1] { local[FNR] = $1 FS $2 FS $3; next }
  FILENAME == ARGV[2] { first[FNR] = $2; next }
  {
    split(local[FNR], l, FS)
    if (first[FNR] == "ok" || first[FNR] == "warning") {
      if ($1 != l[1] || $2 != "skipped") { print "not skipped: " $0 > "/dev/stderr"; problems++ }
      skipped++
    } else {
      if ($1 FS $2 FS $3 != local[FNR]) { print "differs from the local run: " $0 > "/dev/stderr"; problems++ }
      if (first[FNR] == "not done") finished++
    }
  }
  END { print skipped + 0, finished + 0, problems + 0 }' \
  "$work/local/report.tsv" "$work/shared/gathered-1.tsv" "$work/shared/gathered-2.tsv")
((problems == 0)) || fail "the second run's gathered report is not the first run's finished ($problems lines)"
((finished == notDone)) || fail "the second run did $finished of the $notDone files not done"

# Every result at its input's path below the tree, byte for byte as in the
# local run, and no other files.
LC_ALL=C awk -F'\t' -v prefix="$in/" -v inputs="$work/inputs.txt" '
  FNR == 1 { next }
  { getline input < inputs }
  $2 == "ok" || $2 == "warning" { print substr(input, length(prefix) + 1) }' "$work/local/report.tsv" |
  LC_ALL=C sort >"$work/expected-results.txt"
for folder in local/out shared/out; do
  (cd "$work/$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/results.txt"
  diff "$work/expected-results.txt" "$work/results.txt" ||
    fail "the files in $folder are not the results at their inputs' paths below the tree"
done
compared=0
while IFS= read -r -d '' result; do
  cmp -s "$work/local/out/$result" "$work/shared/out/$result" || fail "$result differs from the local run's"
  compared=$((compared + 1))
done < <(cd "$work/local/out" && find . -type f -print0)
((compared >= files)) || fail "only $compared results were compared"
nested=$(grep -c / "$work/expected-results.txt")

# --- Two camera folders whose file names recur, listed with find | sort and
# run without --base: each pair of inputs with one name would share a result.
# Every task refuses the whole list before any result, though no task holds
# both inputs of a pair, and the gatherer finds every input missing.
cameras=$work/shared/cameras
mkdir -p "$cameras/100CANON" "$cameras/101CANON" "$work/shared/cameras-out"
pictureOf=$(awk '!/empty|noise|cut/ {print; exit}' "$work/inputs.txt")
for folder in 100CANON 101CANON; do
  for ((i = 1; i <= 2 * tasks - 1; i++)); do cp "$pictureOf" "$cameras/$folder/$(printf 'IMG_%04d.BMP' "$i")"; done
done
find "$cameras" -name '*.BMP' | LC_ALL=C sort >"$work/shared/cameras.txt"
set +e
(cd "$work/shared" && QUARNEL_CLI=$cli timeout 300 sbatch --wait --quiet --array=0-$((tasks - 1)) \
  --cpus-per-task=1 --output="$work/shared/cameras-%a.out" --time=10 \
  "$here/quarnel-array.sh" "$work/shared/cameras.txt" "$work/shared/cameras-out" "$work/shared/cameras-reports" \
  "${options[@]:0:3}")
arrayStatus=$?
set -e
[[ $arrayStatus -eq 124 ]] && fail "the two-camera run did not finish within 300 s"
[[ $arrayStatus -eq 2 ]] || fail "sbatch --wait ended with status $arrayStatus in the two-camera run, expected 2 (refused)"
refusal="quarnel-cli: two inputs, '$cameras/100CANON/IMG_0001.BMP' and '$cameras/101CANON/IMG_0001.BMP', would both be written to '$work/shared/cameras-out/IMG_0001.BMP'"
for ((k = 0; k < tasks; k++)); do
  [[ $(head -n 1 "$work/shared/cameras-$k.out") == "$refusal" ]] || {
    cat "$work/shared/cameras-$k.out" || true
    fail "two-camera task $k did not refuse the list naming both inputs"
  }
done
[[ -z $(ls -A "$work/shared/cameras-out") ]] || fail "the refused two-camera run wrote results"
set +e
"$here/gather-reports.sh" "$work/shared/cameras.txt" "$work/shared/cameras-reports" /dev/null \
  2>"$work/shared/cameras-gather.txt"
gatherStatus=$?
set -e
cameraInputs=$(wc -l <"$work/shared/cameras.txt")
[[ $gatherStatus -eq 3 ]] &&
  [[ $(grep -c '^missing: ' "$work/shared/cameras-gather.txt") -eq $cameraInputs ]] &&
  [[ $(grep -c ': no input reported: its task was refused' "$work/shared/cameras-gather.txt") -eq $tasks ]] &&
  grep -q "^$cameraInputs listed, 0 ok, .* 0 results of 0 inputs done, $cameraInputs problems" "$work/shared/cameras-gather.txt" || {
  cat "$work/shared/cameras-gather.txt"
  fail "the gather of the refused two-camera run ended with $gatherStatus and did not name every input missing and every task refused"
}

echo "test-slurm: two camera folders, $cameraInputs inputs: refused by all $tasks tasks before any result, gathered as $cameraInputs missing"
echo "test-slurm: $listed inputs, $tasks array tasks: $compared results ($nested in subfolders) identical to the local run"
echo "test-slurm: first run: task $held cancelled with $heldDone of its files done, $notDone not done;" \
  "second run: $skipped skipped, $finished finished; every input exactly once in the reports of each"
echo "test-slurm: wall time: first run $firstSeconds s, second run $secondSeconds s (submission to end)" \
  "beside local $localSeconds s ($(nproc) cores, the array's tasks at 1 CPU each)"
