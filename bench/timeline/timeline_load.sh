#!/usr/bin/env bash
# Loading a long keyframe track, whole program: the sample production with its camera's
# "Position" keyed at every frame, in the timeline writer's own layout (about 115 bytes a
# key). Runs by hand, never by CI:
#
#   bash bench/timeline/timeline_load.sh [-k KEYS,KEYS...] [-q KEYS] [-l LIMIT_S] BINARY [BINARY ...]
#
# - For every size of -k (default 25000,50000,100000,400000; -k "" for none), each binary in turn plays
#   the production in the player on a private Xvfb display; the figure is the program's
#   own "ProjectLoading" time from app_log.txt (every project loaded, the timeline
#   included). A run that has not loaded after LIMIT_S seconds (default 600) is ended
#   and reported as "> LIMIT_S". Each run is then ended with SIGTERM.
# - With -q, each binary loads a production of that many keys and gets SIGTERM two
#   seconds after its log says the graph was loaded (while the timeline loads); the
#   figures are the time from the signal to the exit (given up after LIMIT_S), the exit
#   code, and whether sequencer.json was written.
# Binaries are run in turn for each size, so they share the machine's noise.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
sizes="25000,50000,100000,400000"
quit_keys=""
limit=600
while [ "$#" -gt 0 ]; do
  case "$1" in
    -k) sizes="$2"; shift 2 ;;
    -q) quit_keys="$2"; shift 2 ;;
    -l) limit="$2"; shift 2 ;;
    *) break ;;
  esac
done
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [-k KEYS,KEYS...] [-q KEYS] [-l LIMIT_S] BINARY [BINARY ...]" >&2
  exit 2
fi
binaries=()
for binary in "$@"; do binaries+=("$(realpath "$binary")"); done

source "$ROOT/scripts/env.sh"
scratch="$(mktemp -d /tmp/solvane-timeline-load.XXXXXX)"
xvfb_pid=""
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

source "$ROOT/bench/private_display.sh"
start_private_display

# The sample's sequencer.json with the camera's "Position" keyed at frames 0 to keys - 1.
make_timeline() {
  python3 - "$ROOT/projects/demo/sequencer.json" "$1" "$2" <<'EOF'
import json, math, sys
source, keys, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
timeline = json.load(open(source))
for component in timeline["components"]:
    for variable in component.get("cvars", []):
        if variable["uuid"] == 1840000000101:
            variable["keyframes"] = [
                {"frame": f, "v0": math.sin(f * 0.001) * 8.0, "v1": 3.0, "v2": math.cos(f * 0.001) * 8.0, "v3": 0.0}
                for f in range(keys)]
with open(out, "w") as f:
    json.dump(timeline, f, indent=2, sort_keys=True)
EOF
}

# A scratch production per size: the sample's assets with the long timeline.
production_for() {
  local keys="$1" dir="$scratch/keys_$1"
  if [ ! -d "$dir/assets" ]; then
    mkdir -p "$dir"
    cp -rL "$ROOT/assets" "$dir/assets"
    make_timeline "$keys" "$dir/sequencer.json"
  fi
  cp "$dir/sequencer.json" "$dir/assets/projects/demo/sequencer.json"
  rm -f "$dir/app_log.txt"
  echo "$dir"
}

start_player() {
  local binary="$1" dir="$2"
  (cd "$dir" && exec "$binary" -project demo -assets assets/ -shader_tmp "$scratch/cache" >stdout.txt 2>stderr.txt) &
  pid=$!
}

# Waits until app_log.txt in $1 matches the pattern $2 or the limit passes; prints the
# matched text.
wait_for_log() {
  local dir="$1" pattern="$2" deadline=$(($(date +%s) + limit)) line=""
  while [ "$(date +%s)" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
    line="$(grep -a -m1 -o "$pattern" "$dir/app_log.txt" 2>/dev/null || true)"
    if [ -n "$line" ]; then
      echo "$line"
      return
    fi
    sleep 0.1
  done
}

end_player() {
  kill -TERM "$pid" 2>/dev/null || true
  local deadline=$(($(date +%s) + 30))
  while kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# A first run fills the shader cache, so that every measured run starts alike.
dir="$(production_for 1)"
start_player "${binaries[0]}" "$dir"
wait_for_log "$dir" '"ProjectLoading : [0-9]*ms' >/dev/null
end_player

size_list=()
if [ -n "$sizes" ]; then
  echo "keys binary loading_ms"
  IFS=',' read -r -a size_list <<<"$sizes"
fi
for keys in "${size_list[@]}"; do
  for index in "${!binaries[@]}"; do
    dir="$(production_for "$keys")"
    start_player "${binaries[$index]}" "$dir"
    line="$(wait_for_log "$dir" '"ProjectLoading : [0-9]*ms')"
    end_player
    if [ -n "$line" ]; then
      echo "$keys b$index ${line#\"ProjectLoading : }"
    else
      echo "$keys b$index >${limit}000ms"
    fi
  done
done

if [ -n "$quit_keys" ]; then
  echo
  echo "keys binary signal_to_exit_s exit_code sequencer_json"
  for index in "${!binaries[@]}"; do
    dir="$(production_for "$quit_keys")"
    start_player "${binaries[$index]}" "$dir"
    wait_for_log "$dir" 'Loading Graph for projects/demo/graph.json Done' >/dev/null
    sleep 2
    signalled="$(date +%s%N)"
    kill -TERM "$pid"
    code=""
    deadline=$(($(date +%s) + limit))
    while kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.01; done
    if kill -0 "$pid" 2>/dev/null; then
      took=">$limit"
      code="none (killed)"
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    else
      took="$(awk -v s="$signalled" -v e="$(date +%s%N)" 'BEGIN { printf "%.3f", (e - s) / 1e9 }')"
      set +e
      wait "$pid"
      code=$?
      set -e
    fi
    pid=""
    if cmp -s "$dir/sequencer.json" "$dir/assets/projects/demo/sequencer.json"; then written="untouched"; else written="written"; fi
    echo "$quit_keys b$index $took $code $written"
  done
fi

echo
for index in "${!binaries[@]}"; do echo "b$index: ${binaries[$index]}"; done
