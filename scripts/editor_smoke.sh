#!/usr/bin/env bash
# Builds the editor's test driver and runs the editor's window scenarios (each starts an
# X server of its own, so no display is needed). Given a folder, every scenario's
# scratch folder (ui_probe.json, the saved project files, last_frame.png, the driver's
# output; for the scene made from the empty project also each step's probe and picture
# under steps/, and the player's first and last recorded frames under player/) is kept
# there for a person to look at, and the editor's first screen with the sample
# production and with the empty project at 1280x720, 1920x1080 and 3840x2160, and with
# the sample at 1366x768, is gathered under first_screen/ (<project>_<width>x<height>.png;
# the screen of the program itself, started beside the driver on the screens smaller than
# its window, as <project>_<width>x<height>_program.png).
#
#   bash scripts/editor_smoke.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
JOBS="${JOBS:-2}"
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_LINE_TABLES_ONLY=ON -DSOLVANE_UNITY_TESTS=ON
fi
cmake --build build -j "$JOBS" --target solvane_editor_driver solvane_record_driver editor_scenarios_window_tests \
  editor_scene_window_tests editor_layout_window_tests
if [ $# -ge 1 ]; then
  mkdir -p "$1"
  export SOLVANE_EDITOR_KEEP="$(cd "$1" && pwd)"
fi
ctest --test-dir build -R '^editor_(scenarios|scene|layout)_window_tests' --output-on-failure
if [ -n "${SOLVANE_EDITOR_KEEP:-}" ]; then
  # Each first-screen run keeps its capture in <test>/<project>_<size>/run/first_screen.png,
  # and the program's beside it in <test>/<project>_<size>/program/first_screen.png.
  mkdir -p "$SOLVANE_EDITOR_KEEP/first_screen"
  find "$SOLVANE_EDITOR_KEEP" -path '*FirstScreenWindow*' -name first_screen.png | while read -r capture; do
    suffix=""
    if [ "$(basename "$(dirname "$capture")")" = program ]; then suffix="_program"; fi
    cp "$capture" "$SOLVANE_EDITOR_KEEP/first_screen/$(basename "$(dirname "$(dirname "$capture")")")$suffix.png"
  done
  echo "editor_smoke: scratch folders kept in ${SOLVANE_EDITOR_KEEP}, the first screens in first_screen/"
fi
