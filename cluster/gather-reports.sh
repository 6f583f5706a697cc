#!/usr/bin/env bash
# Gathers the reports of the shards of a run into one and checks that every
# input of the list was processed exactly once.
#
#   cluster/gather-reports.sh LIST REPORT_DIR [GATHERED.tsv]
#
# Writes the gathered report (heading line, then every report's lines in the
# order of the list) to GATHERED.tsv, or to the standard output, and prints a
# summary on stderr. Exit status: 0 every input ok (warnings included), 1 some
# inputs failed, 3 an input is missing from the reports or appears more than
# once (or a report line names no input of the list).
set -euo pipefail
if [[ $# -lt 2 || $# -gt 3 ]]; then
  echo "usage: $0 LIST REPORT_DIR [GATHERED.tsv]" >&2
  exit 2
fi
list=$1 reports=$2 gathered=${3:-/dev/stdout}
shopt -s nullglob
files=("$reports"/shard-*.tsv)
if [[ ${#files[@]} -eq 0 ]]; then
  echo "$0: no reports (shard-*.tsv) in $reports" >&2
  exit 3
fi

# The report escapes backslash, tab and carriage return in paths; the list
# lines are escaped alike before they are compared. Lines of the list that
# are empty name no input.
LC_ALL=C awk -F'\t' -v OFS='\t' -v listFile="$list" '
  function escape(s,    out, i, c) {
    out = ""
    for (i = 1; i <= length(s); i++) {
      c = substr(s, i, 1)
      if (c == "\\") c = "\\\\"; else if (c == "\t") c = "\\t"; else if (c == "\r") c = "\\r"
      out = out c
    }
    return out
  }
  BEGIN {
    while ((getline line < listFile) > 0) if (line != "") { path = escape(line); order[++n] = path; listed[path]++ }
  }
  FNR == 1 { next }  # heading line of each report
  {
    if (!($1 in listed)) { print "not in the list: " $1 > "/dev/stderr"; bad++; next }
    if (seen[$1]++) { print "reported twice: " $1 > "/dev/stderr"; bad++; next }
    row[$1] = $0; outcome[$2]++
  }
  END {
    print "path", "outcome", "message", "milliseconds"
    for (i = 1; i <= n; i++) {
      p = order[i]
      if (listed[p] > 1 && !warned[p]++) { print "listed twice: " p > "/dev/stderr"; bad++ }
      if (p in row) print row[p]; else if (!missing[p]++) { print "missing: " p > "/dev/stderr"; bad++ }
    }
    printf "%d listed, %d ok, %d warning, %d failed, %d problems\n", n, outcome["ok"], outcome["warning"], outcome["failed"], bad > "/dev/stderr"
    exit bad ? 3 : (outcome["failed"] ? 1 : 0)
  }' "${files[@]}" >"$gathered"
