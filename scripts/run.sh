#!/usr/bin/env bash
# Installs what is missing, builds Quarnel and starts its window.
set -euo pipefail
cd "$(dirname "$0")/.."

# Without a display there is nothing to start the window on: said before
# anything is installed or built.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "No display: Quarnel is a desktop program and needs a graphical session (DISPLAY or WAYLAND_DISPLAY)." >&2
  # xvfb-run is suggested only where it is installed (scripts/deps.sh test
  # installs it; the run packages do not).
  if command -v xvfb-run >/dev/null; then
    echo "To try it without one: xvfb-run bash scripts/run.sh" >&2
  fi
  exit 1
fi

bash scripts/deps.sh run

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"

if [[ ! -x build/src/app/quarnel ]]; then
  echo "The window is not built: build/ was configured with -DQUARNEL_BUILD_APP=OFF." >&2
  echo "Build it with: cmake -S . -B build -DQUARNEL_BUILD_APP=ON && cmake --build build" >&2
  echo "(the batch tool is build/src/cli/quarnel-cli)" >&2
  exit 1
fi
exec build/src/app/quarnel
