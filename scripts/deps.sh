#!/usr/bin/env bash
# Installs the Debian packages Quarnel needs that are not installed yet.
#   scripts/deps.sh run    what building and starting the program needs
#   scripts/deps.sh test   that, plus what the tests, benchmarks and fuzzer need
set -euo pipefail

run_packages=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libpng-dev libtiff-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
               xauth xvfb dpkg-dev file desktop-file-utils lintian
               slurm-wlm munge python3-pyatspi at-spi2-core dbus-daemon python3-pil libtiff-tools)

case "${1:-run}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/deps.sh run|test" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
