#!/usr/bin/env bash
# Writes the README's generated tables (the batch tool's commands, options
# and methods) anew from the program's own rows. The manual page's tables
# are made at build time; the test docs_tables fails while the README's
# differ from the rows.
#   usage: scripts/update-docs.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target quarnel-doc-tables
filled=$(mktemp README.md.XXXXXX)
trap 'rm -f "$filled"' EXIT
"$build/src/cli/quarnel-doc-tables" README.md "$filled"
if cmp -s README.md "$filled"; then
  echo "README.md: the tables are current"
else
  cat "$filled" > README.md
  echo "README.md: tables written anew"
fi
