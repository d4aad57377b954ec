#!/usr/bin/env bash
# Sets up, builds and runs the player on the sample production: in a real window when
# a display exists, under an Xvfb of its own otherwise (scripts/run_headless.sh: it says
# so, and a Ctrl-C reaches the program alone, which ends and saves as on a close).
# Extra arguments go to the program ("-ui" for the editor); "-project X" opens X alone
# in place of the sample production; the asset folder is the repository's assets/
# unless they give "-assets", and the shader cache lies under build/ unless they give
# "-shader_tmp" (a run writes nothing into the source tree). scripts/run_args.sh holds
# that logic.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
source scripts/env.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target solvane
source scripts/run_args.sh
solvane_run_args "$@"
if [ -n "${DISPLAY:-}" ]; then
  exec build/bin/solvane "${RUN_ARGS[@]}"
else
  exec bash scripts/run_headless.sh build/bin/solvane "${RUN_ARGS[@]}"
fi
