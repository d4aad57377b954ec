#!/usr/bin/env bash
# The editor on a timeline of many ranges, whole program: the sample production whose
# project row holds RANGES ranges (30 frames long, one every 40 frames, the timeline as
# long as they need), with its keyframed components listed under it in the "Sequencer"
# window. Runs by hand, never by CI:
#
#   bash bench/timeline/sequencer_ranges.sh [-r RANGES,RANGES...] [-l LIMIT_S] BINARY [BINARY ...]
#
# For every size of -r (default 100000,1000000) each binary in turn opens the production
# in the editor ("-ui") on a private Xvfb display. Reported per run: the time from the
# end of loading (the log's "ProjectLoading" line) to the first frame ("First frame
# presented"), both noticed by polling app_log.txt every 20 ms; then, once that frame is
# there or LIMIT_S seconds (default 150) have passed without it, SIGTERM is sent and the
# time to the exit is taken, given up after LIMIT_S (then SIGKILL), with the exit code.
# Binaries run in turn for each size, so they share the machine's noise: compare ratios.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
sizes="100000,1000000"
limit=150
while [ "$#" -gt 0 ]; do
  case "$1" in
    -r) sizes="$2"; shift 2 ;;
    -l) limit="$2"; shift 2 ;;
    *) break ;;
  esac
done
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [-r RANGES,RANGES...] [-l LIMIT_S] BINARY [BINARY ...]" >&2
  exit 2
fi
binaries=()
for binary in "$@"; do binaries+=("$(realpath "$binary")"); done

source "$ROOT/scripts/env.sh"
scratch="$(mktemp -d /tmp/solvane-sequencer-ranges.XXXXXX)"
xvfb_pid=""
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $scratch" >&2; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

source "$ROOT/bench/private_display.sh"
start_private_display

# The sample's sequencer.json with `ranges` ranges on its project's row.
make_timeline() {
  python3 - "$ROOT/projects/demo/sequencer.json" "$1" "$2" <<'EOF'
import json, sys
source, count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
timeline = json.load(open(source))
timeline["projects"][0]["ranges"] = [{"frame_start": 40 * k, "frame_end": 40 * k + 30} for k in range(count)]
timeline["global"]["frame_end"] = max(40 * count, timeline["global"]["frame_end"])
with open(out, "w") as f:
    json.dump(timeline, f, indent=2, sort_keys=True)
EOF
}

# A scratch production per size and run: the sample's assets with the long timeline
# (the editor saves its files at exit, so every run starts from a fresh copy).
production_for() {
  local ranges="$1" dir="$scratch/ranges_$1"
  if [ ! -d "$dir/assets" ]; then
    mkdir -p "$dir"
    cp -rL "$ROOT/assets" "$dir/assets"
    make_timeline "$ranges" "$dir/sequencer.json"
    cp -r "$dir/assets/projects/demo" "$dir/demo_original"
  fi
  rm -rf "$dir/assets/projects/demo"
  cp -r "$dir/demo_original" "$dir/assets/projects/demo"
  cp "$dir/sequencer.json" "$dir/assets/projects/demo/sequencer.json"
  rm -f "$dir/app_log.txt" "$dir/imgui.ini"
  echo "$dir"
}

start_editor() {
  local binary="$1" dir="$2"
  (cd "$dir" && exec "$binary" -ui -project demo -assets assets/ -shader_tmp "$scratch/cache" \
     >stdout.txt 2>stderr.txt) &
  pid=$!
}

now_ns() { date +%s%N; }

# Waits until app_log.txt in $1 holds the pattern $2, the program ended or the deadline
# (in ns) passed; prints the time it was seen (ns), or nothing.
wait_for_log() {
  local dir="$1" pattern="$2" deadline="$3"
  while [ "$(now_ns)" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
    if grep -aq "$pattern" "$dir/app_log.txt" 2>/dev/null; then
      now_ns
      return
    fi
    sleep 0.02
  done
}

seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'; }

# One run: prints "loaded_to_first_frame_s sigterm_to_exit_s exit_code".
run_once() {
  local binary="$1" dir="$2"
  start_editor "$binary" "$dir"
  local started loaded first took code
  started="$(now_ns)"
  loaded="$(wait_for_log "$dir" '"ProjectLoading : [0-9]*ms' $((started + limit * 1000000000)))"
  first=""
  if [ -n "$loaded" ]; then
    first="$(wait_for_log "$dir" 'First frame presented' $((loaded + limit * 1000000000)))"
  fi
  local shown=">${limit}"
  if [ -z "$loaded" ]; then shown="no_load"; elif [ -n "$first" ]; then shown="$(seconds_between "$loaded" "$first")"; fi
  local signalled
  signalled="$(now_ns)"
  kill -TERM "$pid" 2>/dev/null || true
  local deadline=$((signalled + limit * 1000000000))
  while kill -0 "$pid" 2>/dev/null && [ "$(now_ns)" -lt "$deadline" ]; do sleep 0.02; done
  if kill -0 "$pid" 2>/dev/null; then
    took=">${limit}"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    code="none(SIGKILL)"
  else
    took="$(seconds_between "$signalled" "$(now_ns)")"
    set +e
    wait "$pid"
    code=$?
    set -e
  fi
  pid=""
  echo "$shown $took $code"
}

# A first run of the sample as it is fills the shader cache, so that every measured run
# starts alike.
dir="$(production_for 1)"
run_once "${binaries[0]}" "$dir" >/dev/null

echo "ranges binary loaded_to_first_frame_s sigterm_to_exit_s exit_code"
IFS=',' read -r -a size_list <<<"$sizes"
for ranges in "${size_list[@]}"; do
  for index in "${!binaries[@]}"; do
    dir="$(production_for "$ranges")"
    echo "$ranges b$index $(run_once "${binaries[$index]}" "$dir")"
  done
done

echo
for index in "${!binaries[@]}"; do echo "b$index: ${binaries[$index]}"; done
