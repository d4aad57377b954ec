#!/usr/bin/env bash
# Sets up, builds and runs the player on the sample production: in a real window when
# a display exists, under an Xvfb of its own otherwise (scripts/run_headless.sh: it says
# so, and a Ctrl-C reaches the program alone, which ends and saves as on a close).
# Extra arguments go to the program ("-ui" for the editor); the asset folder is the
# repository's assets/ unless they give "-assets", and the shader cache lies under
# build/ unless they give "-shader_tmp" (a run writes nothing into the source tree).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
source scripts/env.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target solvane
# The repository's assets/ serves both modes (the editor's own default folder is a
# production checkout beside this one), unless the arguments name another folder.
args=(-project demo "$@")
assets_given=0
shader_tmp_given=0
for arg in "$@"; do
  if [ "${arg,,}" = "-assets" ]; then assets_given=1; fi
  if [ "${arg,,}" = "-shader_tmp" ]; then shader_tmp_given=1; fi
done
if [ "$assets_given" = 0 ]; then args+=(-assets assets/); fi
# The program keeps its cache in "QZXVandrelShaderCache" inside this folder.
if [ "$shader_tmp_given" = 0 ]; then args+=(-shader_tmp build/shader_cache); fi
if [ -n "${DISPLAY:-}" ]; then
  exec build/bin/solvane "${args[@]}"
else
  exec bash scripts/run_headless.sh build/bin/solvane "${args[@]}"
fi
