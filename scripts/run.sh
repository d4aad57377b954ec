#!/usr/bin/env bash
# Sets up, builds and runs the player on the sample production: in a real window when
# a display exists, under Xvfb otherwise. Extra arguments go to the program.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
source scripts/env.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target solvane
if [ -n "${DISPLAY:-}" ]; then
  exec build/bin/solvane -project demo "$@"
else
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/solvane -project demo "$@"
fi
