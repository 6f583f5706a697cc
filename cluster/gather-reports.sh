#!/usr/bin/env bash
# Gathers the reports of the shards of a run into one and checks that every
# input of the list was processed exactly once.
#
#   cluster/gather-reports.sh LIST REPORT_DIR [GATHERED.tsv [RETRY_LIST]]
#
# Writes the gathered report (heading line, then every report's lines in the
# order of the list) to GATHERED.tsv, or to the standard output (also for
# "-"), and prints a summary on stderr. With RETRY_LIST, writes there the
# inputs to run again across all shards: those that failed, were "not done"
# (a task stopped by its time limit or scancel) or are missing from the
# reports (a task that never ran), one a line exactly as the list has them,
# in list order, ready for --files-from. Exit status: 0 every input ok,
# warning or skipped, 1 some inputs failed or were not done, 3 an input is
# missing from the reports or appears more than once (or a report line names
# no input of the list).
set -euo pipefail
if [[ $# -lt 2 || $# -gt 4 ]]; then
  echo "usage: $0 LIST REPORT_DIR [GATHERED.tsv [RETRY_LIST]]" >&2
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

# The report escapes backslash, tab, carriage return and the other control
# characters (as \xHH) in paths; the list lines are escaped alike before they
# are compared. Lines of the list that are empty name no input.
LC_ALL=C awk -F'\t' -v OFS='\t' -v listFile="$list" -v retryFile="$retry" '
  function escape(s,    out, i, c) {
    out = ""
    for (i = 1; i <= length(s); i++) {
      c = substr(s, i, 1)
      if (c == "\\") c = "\\\\"; else if (c == "\t") c = "\\t"; else if (c == "\r") c = "\\r"
      else if (c in control) c = control[c]
      out = out c
    }
    return out
  }
  BEGIN {
    for (i = 1; i < 32; i++) control[sprintf("%c", i)] = sprintf("\\x%02x", i)
    control[sprintf("%c", 127)] = "\\x7f"
    while ((getline line < listFile) > 0)
      if (line != "") { path = escape(line); order[++n] = path; original[n] = line; listed[path]++ }
  }
  FNR == 1 { next }  # heading line of each report
  {
    if (!($1 in listed)) { print "not in the list: " $1 > "/dev/stderr"; bad++; next }
    if (seen[$1]++) { print "reported twice: " $1 > "/dev/stderr"; bad++; next }
    row[$1] = $0; outcome[$2]++; result[$1] = $2
  }
  END {
    print "path", "outcome", "message", "milliseconds"
    printf "" > retryFile
    for (i = 1; i <= n; i++) {
      p = order[i]
      if (listed[p] > 1 && !warned[p]++) { print "listed twice: " p > "/dev/stderr"; bad++ }
      if (p in row) print row[p]; else if (!missing[p]++) { print "missing: " p > "/dev/stderr"; bad++ }
      if ((!(p in row) || result[p] == "failed" || result[p] == "not done") && !retried[p]++) {
        print original[i] > retryFile; retries++
      }
    }
    printf "%d listed, %d ok, %d warning, %d skipped, %d failed, %d not done, %d problems, %d to retry\n", \
      n, outcome["ok"], outcome["warning"], outcome["skipped"], outcome["failed"], outcome["not done"], bad, retries > "/dev/stderr"
    exit bad ? 3 : (outcome["failed"] || outcome["not done"] ? 1 : 0)
  }' "${files[@]}" >"$gathered"
