#!/usr/bin/env bash
# scripts/run.sh without a display: it says so and ends with 1 before it
# installs, configures or builds anything. The tools it would run are
# stand-ins that leave a mark and fail.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in apt-get sudo dpkg-query cmake ninja; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/ran"\nexit 1\n' "$tool" "$work" > "$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$work/bin:$PATH" \
  bash "$source_dir/scripts/run.sh" 2> "$work/said" > /dev/null || status=$?
said=$(cat "$work/said")
if [[ -e "$work/ran" ]]; then
  echo "run.sh ran before saying there is no display:"; cat "$work/ran"; exit 1
fi
[[ $status -eq 1 ]] || { echo "run.sh ended with $status, expected 1 ($said)"; exit 1; }
[[ "$said" == "No display"* ]] || { echo "run.sh said: $said"; exit 1; }
echo "run.sh without a display: $said"
