#!/usr/bin/env bash
# Gathers the reports of the shards of a run into one and checks that every
# input of the list was processed exactly once, each into a result of its own.
#
#   cluster/gather-reports.sh [-0] LIST REPORT_DIR [GATHERED.tsv [RETRY_LIST]]
#
# Writes the gathered report (heading line, then every report's lines in the
# order of the list) to GATHERED.tsv, or to the standard output (also for
# "-"), and prints a summary on stderr. With RETRY_LIST, writes there the
# inputs to run again across all shards: those that failed, were "not done"
# (a task stopped by its time limit or scancel) or are missing from the
# reports (a task that never ran or was refused), exactly as the list has
# them, in list order, ready for --files-from. With -0 (--null) the list
# holds names ended by NUL bytes, as quarnel-cli -0 reads it, and so does
# the retry list.
# Results: each report line names its output; the inputs done (ok, warning,
# skipped) must have as many different outputs, and no output may belong to
# two inputs (which would leave one result where two were reported).
# Exit status: 0 every input ok, warning or skipped; 1 some inputs failed or
# were not done; 3 an input is missing from the reports or appears more than
# once, a report line names no input of the list, or two inputs share an
# output.
set -euo pipefail
nul=0
if [[ ${1:-} == -0 || ${1:-} == --null ]]; then
  nul=1
  shift
fi
if [[ $# -lt 2 || $# -gt 4 ]]; then
  echo "usage: $0 [-0] LIST REPORT_DIR [GATHERED.tsv [RETRY_LIST]]" >&2
  exit 2
fi
list=$1 reports=$2 gathered=${3:-/dev/stdout} retry=${4:-/dev/null}
[[ $gathered != - ]] || gathered=/dev/stdout
shopt -s nullglob
files=("$reports"/shard-*.tsv)
if [[ ${#files[@]} -eq 0 ]]; then
  echo "$0: no reports (shard-*.tsv) in $reports" >&2
  exit 3
fi

# The report escapes backslash, tab, newline, carriage return and the other
# control characters in paths (as \xHH: bytes 1 to 31 and 127, the C1
# controls U+0080 to U+009F as their two UTF-8 bytes, and every byte that is
# not part of a valid UTF-8 sequence); the list's names are escaped alike
# before they are compared. Empty entries of the list name no input.
LC_ALL=C awk -F'\t' -v OFS='\t' -v listFile="$list" -v retryFile="$retry" -v nul="$nul" '
  function escape(s,    out, i, n, c, b, b2, len, lo, hi, j, ok) {
    if (s !~ /[^ -~]/ && index(s, "\\") == 0) return s  # printable ASCII: as it is
    out = ""
    n = length(s)
    for (i = 1; i <= n; i++) {
      c = substr(s, i, 1)
      b = code[c]
      if (c == "\\") { out = out "\\\\"; continue }
      if (c == "\t") { out = out "\\t"; continue }
      if (c == "\n") { out = out "\\n"; continue }
      if (c == "\r") { out = out "\\r"; continue }
      if (b < 32 || b == 127) { out = out hex[b]; continue }
      if (b < 128) { out = out c; continue }
      # A UTF-8 sequence: its length from the lead byte, the second byte range.
      len = 0; lo = 128; hi = 191
      if (b >= 194 && b <= 223) len = 2
      else if (b >= 224 && b <= 239) { len = 3; if (b == 224) lo = 160; if (b == 237) hi = 159 }
      else if (b >= 240 && b <= 244) { len = 4; if (b == 240) lo = 144; if (b == 244) hi = 143 }
      ok = len > 0 && i + len - 1 <= n
      if (ok) { b2 = code[substr(s, i + 1, 1)]; ok = b2 >= lo && b2 <= hi }
      for (j = 2; ok && j < len; j++) ok = code[substr(s, i + j, 1)] >= 128 && code[substr(s, i + j, 1)] <= 191
      if (!ok) { out = out hex[b]; continue }
      if (b == 194 && b2 <= 159) { out = out hex[b] hex[b2]; i++; continue }  # a C1 control
      out = out substr(s, i, len)
      i += len - 1
    }
    return out
  }
  BEGIN {
    for (i = 1; i < 256; i++) { code[sprintf("%c", i)] = i; hex[i] = sprintf("\\x%02x", i) }
    if (nul) RS = "\0"
    while ((getline line < listFile) > 0)
      if (line != "") { path = escape(line); order[++n] = path; original[n] = line; listed[path]++ }
    close(listFile)
    RS = "\n"
    separator = nul ? "\0" : "\n"
  }
  FNR == 1 { named[FILENAME] = 0; next }  # heading line of each report
  {
    named[FILENAME]++
    if (!($1 in listed)) { print "not in the list: " $1 > "/dev/stderr"; bad++; next }
    if (seen[$1]++) { print "reported twice: " $1 > "/dev/stderr"; bad++; next }
    row[$1] = $0; outcome[$2]++; result[$1] = $2
    if (NF < 5 || $5 == "") {
      if (!noOutput++) { print "a report line names no output (a report of an older quarnel-cli?): " $0 > "/dev/stderr"; bad++ }
    } else if ($5 in writer) {
      print "one output for two inputs: " writer[$5] " and " $1 " both go to " $5 > "/dev/stderr"; bad++
    } else {
      writer[$5] = $1
      if ($2 == "ok" || $2 == "warning" || $2 == "skipped") results++
    }
  }
  END {
    print "path", "outcome", "message", "milliseconds", "output"
    printf "" > retryFile
    for (i = 1; i <= n; i++) {
      p = order[i]
      if (listed[p] > 1 && !warned[p]++) { print "listed twice: " p > "/dev/stderr"; bad++ }
      if (p in row) print row[p]; else if (!missing[p]++) { print "missing: " p > "/dev/stderr"; bad++; absent++ }
      if ((!(p in row) || result[p] == "failed" || result[p] == "not done") && !retried[p]++) {
        printf "%s%s", original[i], separator > retryFile; retries++
      }
    }
    # A report with its heading alone is that of a task that ended before
    # its report (refused at the start, killed) or is still running; a shard
    # of more shards than inputs has none either, but then nothing is missing.
    if (absent)
      for (k = 1; k < ARGC; k++)
        if (!(ARGV[k] in named) || named[ARGV[k]] == 0)
          print ARGV[k] ": no input reported: its task was refused, ended before its report or is still running (see its .out file)" > "/dev/stderr"
    done = outcome["ok"] + outcome["warning"] + outcome["skipped"]
    printf "%d listed, %d ok, %d warning, %d skipped, %d failed, %d not done, %d results of %d inputs done, %d problems, %d to retry\n", \
      n, outcome["ok"], outcome["warning"], outcome["skipped"], outcome["failed"], outcome["not done"], results, done, bad, retries > "/dev/stderr"
    exit bad ? 3 : (outcome["failed"] || outcome["not done"] ? 1 : 0)
  }' "${files[@]}" >"$gathered"
