#!/usr/bin/env bash
# Takes the pictures of docs/images/ again, with the program itself on an Xvfb of its
# own, from a scratch copy of the projects (the repository's project files are never
# touched: the editor saves its copy at exit):
# - docs/images/demo_player.png: one frame of the sample production as the player
#   records it ("-record"). The player fills the screen, so a 960x540 screen gives a
#   960x540 frame; frame N shows the production at N/60 s.
# - docs/images/editor_first_layout.png: the editor ("-ui") on the sample production as
#   it first opens (no imgui.ini in the working folder, so the editor's own first layout),
#   on a 1920x1080 screen, some seconds after its first frame, scaled down to half
#   that size by tools/screen_capture. Retake it whenever the first layout changes.
# Each picture takes a minute or two on lavapipe (longer on a busy machine).
#
#   bash scripts/docs_screenshots.sh [player|editor]    (both without an argument)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
source scripts/env.sh
PLAYER_FRAME="${PLAYER_FRAME:-100}"   # 1.7 s in: the sparks spiral up the column, their shadow on the plinth
EDITOR_SETTLE_SECONDS="${EDITOR_SETTLE_SECONDS:-20}"
EDITOR_WIDTH="${EDITOR_WIDTH:-960}"   # the picture's width: some 270 KB at 960
what="${1:-all}"

if [ ! -f build/CMakeCache.txt ]; then cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; fi
cmake --build build -j "${JOBS:-2}" --target solvane screen_capture
mkdir -p docs/images

scratch="$(mktemp -d /tmp/solvane-screenshots-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

# A working folder with the repository's assets and a copy of the projects, found
# through the asset folder's "projects" as the program finds them.
new_workdir() {
  local dir="$scratch/$1"
  mkdir -p "$dir/assets"
  for entry in assets/*; do
    [ "$(basename "$entry")" = projects ] || ln -s "$ROOT/$entry" "$dir/assets/$(basename "$entry")"
  done
  cp -r projects "$dir/projects"
  ln -s ../projects "$dir/assets/projects"
  echo "$dir"
}

# Runs inside the Xvfb: the program in the background until the test "$1" holds, then,
# after "$2" seconds, the command "$3" (if any), then SIGTERM to the program (which ends
# as on a closed window, saving what its mode saves) and a wait for its end.
cat >"$scratch/run_until.sh" <<'EOF'
set -u
ready="$1"; settle="$2"; then_run="$3"; shift 3
"$@" >program_output.txt 2>&1 &
pid=$!
until eval "$ready"; do
  kill -0 "$pid" 2>/dev/null || { echo "docs_screenshots: the program ended early (see $PWD)" >&2; exit 1; }
  sleep 1
done
sleep "$settle"
status=0
if [ -n "$then_run" ]; then eval "$then_run" || status=$?; fi
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || true
exit "$status"
EOF

if [ "$what" = all ] || [ "$what" = player ]; then
  dir="$(new_workdir player)"
  frame="$(printf 'frame%08d.png' "$PLAYER_FRAME")"
  next="$(printf 'frame%08d.png' $((PLAYER_FRAME + 1)))"
  # A frame's file appears whole (written beside, then renamed); the next one's means
  # this one is done.
  (cd "$dir" && xvfb-run -a -s "-screen 0 960x540x24" bash "$scratch/run_until.sh" "[ -e '!frames/$next' ]" 0 "" \
    "$ROOT/build/bin/solvane" -project demo -assets assets/ -shader_tmp "$ROOT/build/shader_cache" -record)
  cp "$dir/!frames/$frame" docs/images/demo_player.png
  echo "docs_screenshots: docs/images/demo_player.png (frame $PLAYER_FRAME)"
fi

if [ "$what" = all ] || [ "$what" = editor ]; then
  dir="$(new_workdir editor)"
  # The windows are drawn from the log's line of the first frame on.
  (cd "$dir" && xvfb-run -a -s "-screen 0 1920x1080x24" bash "$scratch/run_until.sh" \
    "grep -q 'First frame presented' app_log.txt 2>/dev/null" "$EDITOR_SETTLE_SECONDS" \
    "'$ROOT/build/tools/screen_capture' editor.png $EDITOR_WIDTH" \
    "$ROOT/build/bin/solvane" -ui -project demo -assets assets/ -shader_tmp "$ROOT/build/shader_cache")
  cp "$dir/editor.png" docs/images/editor_first_layout.png
  echo "docs_screenshots: docs/images/editor_first_layout.png"
fi
