#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BUILD_BENCH=ON
cmake --build build -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$jobs" | tee "$logs/release.log"

# The libraries, the batch tool and their tests again under AddressSanitizer
# and UndefinedBehaviorSanitizer, stopping at the first report. This runs the
# replay of the fuzz inputs (the conformance suite, tests/fixtures and
# fuzz/corpus) as well. The window is left out: Qt's own code is not built
# with the sanitizers.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARNEL_SANITIZE=ON -DQUARNEL_BUILD_APP=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j "$jobs" | tee "$logs/asan.log"

# The safe-save tests once more as an ordinary user, where permission bits
# apply to the test process itself (run as root, they drop to `nobody` in a
# child for the cases that need it).
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null &&
   setpriv --reuid=65534 --regid=65534 --clear-groups test -x build-asan/tests/hostile/safe_save_tests; then
  scratch=$(mktemp -d)
  chown 65534:65534 "$scratch"
  TEST_TMPDIR=$scratch ASAN_OPTIONS=halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    setpriv --reuid=65534 --regid=65534 --clear-groups build-asan/tests/hostile/safe_save_tests --gtest_brief=1
  rm -rf "$scratch"
elif [[ $(id -u) -eq 0 ]]; then
  echo "test.sh: safe-save tests not run as an ordinary user (no setpriv, or build-asan not readable by nobody)"
fi

# One closing line over both CTest runs (a failing run has stopped the script
# before this point, through pipefail).
total=0
for count in $(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$logs"/*.log); do
  total=$((total + count))
done
skipped=$(cat "$logs"/*.log | grep -c '^[[:space:]]*[0-9]* - .* (Skipped)$' || true)
echo "quarnel: $((total - skipped)) passed, 0 failed, $skipped skipped"
