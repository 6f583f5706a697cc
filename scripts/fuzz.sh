#!/usr/bin/env bash
# Builds the BMP fuzz target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, then fuzzes for DURATION seconds on one worker.
#
#   scripts/fuzz.sh DURATION [libFuzzer options...]
#   e.g. scripts/fuzz.sh 3600      or   scripts/fuzz.sh 10m -jobs=1
#
# Seeds: every file of the BMP conformance suite and tests/fixtures, plus the
# saved corpus in fuzz/corpus (inputs earlier runs found that reach what the
# seeds do not; refresh it with
#   build-fuzz/fuzz/quarnel_fuzz_bmp -merge=1 DIR-WITH-THE-SEEDS build-fuzz/corpus
# and keep the files the merge added). New inputs go to build-fuzz/corpus; a crash,
# leak, timeout or out-of-memory input is saved in build-fuzz/artifacts and
# libFuzzer stops. Minimise it with
#   build-fuzz/fuzz/quarnel_fuzz_bmp -minimize_crash=1 -runs=10000 \
#       -exact_artifact_path=tests/fixtures/NAME-OF-THE-FAULT.bmp ARTIFACT
# and keep the result as a fixture: the replay test runs it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 ]]; then
  echo "usage: scripts/fuzz.sh DURATION[s|m|h] [libFuzzer options...]" >&2
  exit 2
fi
duration=$1
shift
case "$duration" in
  *h) seconds=$(( ${duration%h} * 3600 )) ;;
  *m) seconds=$(( ${duration%m} * 60 )) ;;
  *s) seconds=${duration%s} ;;
  *) seconds=$duration ;;
esac

suite=${QUARNEL_BMPSUITE_DIR:-$PWD/../shared/testdata/bmpsuite}
build=${QUARNEL_FUZZ_BUILD:-build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARNEL_FUZZ=ON -DQUARNEL_BUILD_APP=OFF -DQUARNEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target quarnel_fuzz_bmp

mkdir -p "$build/corpus" "$build/artifacts"
seeds=(fuzz/corpus tests/fixtures)
for dir in b g q x; do
  [[ -d "$suite/$dir" ]] && seeds+=("$suite/$dir")
done

# -rss_limit_mb: a picture may take up to 512 MiB of pixel storage, and the
# load, save and read-back each hold one copy.
exec "$build/fuzz/quarnel_fuzz_bmp" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
  -dict=fuzz/bmp.dict -artifact_prefix="$build/artifacts/" \
  "$@" "$build/corpus" "${seeds[@]}"
