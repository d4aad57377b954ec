#!/usr/bin/env bash
# A long plain chain in the real program: load time, frame time and the end at SIGTERM,
# at several chain lengths in one run. Runs by hand, never by CI:
#
#   bash bench/app/graph_chain.sh [-k KIND] [-p SECONDS] [-e] BINARY LENGTH [LENGTH ...]
#
# Each LENGTH gets a project written by graph_chain_project.py (KIND "multiplexer", the
# default, or "mirror": a cube, LENGTH components of the kind in a row, a mesh renderer
# drawing the last one's mesh, a scene player and an output buffer). The binary plays it
# on a private Xvfb display in a scratch folder under /tmp with its own copy of the
# assets (-e: the editor, "-ui", with the pointer kept moving over the window so that it
# draws frame after frame). Once app_log.txt holds "First frame presented", it runs on
# for SECONDS (default 20), then gets SIGTERM. A shared shader cache is filled by a
# first run of the shortest length, which is not reported.
# Reported per length: "ProjectLoading" and "GraphManager::Load" from the log (ms); the
# median and the 90th percentile of the main loop's iteration time after the first frame
# (ms; the loop's own clock, noted by frame_clock_preload.c, which this script builds),
# with the number of iterations; how long the program took to end after SIGTERM (s) and
# its exit status ("signal N" when it died of one). Lengths run in the order given, so
# that the machine's noise meets them alike; compare the ratios.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
kind=multiplexer
play=20
editor=0
while [ "$#" -gt 0 ]; do
  case "$1" in
    -k) kind="$2"; shift 2 ;;
    -p) play="$2"; shift 2 ;;
    -e) editor=1; shift ;;
    *) break ;;
  esac
done
if [ "$#" -lt 2 ]; then
  echo "usage: $0 [-k multiplexer|mirror] [-p SECONDS] [-e] BINARY LENGTH [LENGTH ...]" >&2
  exit 2
fi
binary="$(realpath "$1")"
shift
lengths=("$@")

source "$ROOT/scripts/env.sh"
scratch="$(mktemp -d /tmp/solvane-graph-chain.XXXXXX)"
xvfb_pid=""
mover_pid=""
cleanup() {
  if [ -n "$mover_pid" ]; then kill "$mover_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  # KEEP=1 keeps the runs' folders (logs, clocks) to look at.
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $scratch" >&2; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

cc -O2 -shared -fPIC -o "$scratch/frame_clock.so" "$ROOT/bench/app/frame_clock_preload.c" -ldl
cp -rL "$ROOT/assets" "$scratch/assets"
rm -rf "$scratch/assets/projects"
mkdir -p "$scratch/assets/projects"
cp -r "$ROOT/projects/global" "$scratch/assets/projects/global"

source "$ROOT/bench/private_display.sh"
start_private_display
if [ "$editor" = 1 ]; then
  # Events keep the editor drawing; it rests only when nothing happens.
  ( while :; do xdotool mousemove 700 500 2>/dev/null || true; sleep 0.05
                xdotool mousemove 720 520 2>/dev/null || true; sleep 0.05; done ) &
  mover_pid=$!
fi

# One run: label, length. Prints the label and its figures.
run_once() {
  local label="$1" length="$2"
  local name="chain_${length}"
  # A folder of its own per run: a log or clock left by an earlier run must not be read as this one's.
  local dir="$scratch/run_${label}_${length}"
  mkdir -p "$dir"
  ln -sfn "$scratch/assets" "$dir/assets"
  if [ ! -d "$scratch/assets/projects/$name" ]; then
    python3 "$ROOT/bench/app/graph_chain_project.py" "$kind" "$length" "$scratch/assets/projects/$name"
  fi
  local args=(-project "$name" -assets assets/ -shader_tmp "$scratch/cache")
  if [ "$editor" = 1 ]; then args=(-ui "${args[@]}"); fi
  (cd "$dir" && SOLVANE_FRAME_CLOCK="$dir/clock.txt" LD_PRELOAD="$scratch/frame_clock.so" \
     exec "$binary" "${args[@]}" >stdout.txt 2>stderr.txt) &
  local pid=$!
  local first="" deadline=$(( $(date +%s) + 1800 ))
  while :; do
    if [ -f "$dir/app_log.txt" ] && grep -aq "First frame presented" "$dir/app_log.txt"; then
      first="$(date +%s%N)"
      break
    fi
    if ! kill -0 "$pid" 2>/dev/null || [ "$(date +%s)" -gt "$deadline" ]; then break; fi
    sleep 0.05
  done
  local status="" ended="-"
  if [ -n "$first" ]; then
    local first_ns
    first_ns="$(tail -n 1 "$dir/clock.txt" 2>/dev/null || echo 0)"
    sleep "$play"
    local asked
    asked="$(date +%s%N)"
    kill -TERM "$pid" 2>/dev/null || true
    set +e
    wait "$pid"
    local code=$?
    set -e
    ended="$(awk -v a="$asked" -v b="$(date +%s%N)" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')"
    status="$code"
    echo "$first_ns" >"$dir/first_ns.txt"
  else
    set +e
    wait "$pid"
    local code=$?
    set -e
    status="$code (no first frame)"
  fi
  if [[ "$status" =~ ^[0-9]+ ]] && [ "${BASH_REMATCH[0]}" -gt 128 ]; then
    status="signal $(( ${BASH_REMATCH[0]} - 128 ))${status#${BASH_REMATCH[0]}}"
  fi
  local loading graph_load
  loading="$(grep -a -o '"ProjectLoading : [0-9]*ms' "$dir/app_log.txt" 2>/dev/null | grep -o '[0-9]*' | tail -n 1 || true)"
  graph_load="$(grep -a -o 'GraphManager::Load:[^ ]* : [0-9]*ms' "$dir/app_log.txt" 2>/dev/null | grep -o '[0-9]*ms' | tr -d ms | tail -n 1 || true)"
  local frames="- - 0"
  if [ -f "$dir/first_ns.txt" ] && [ -f "$dir/clock.txt" ]; then
    frames="$(awk -v from="$(cat "$dir/first_ns.txt")" '
      $1 >= from { t[n++] = $1 }
      END {
        if (n < 2) { print "- - " (n > 0 ? n - 1 : 0); exit }
        for (i = 1; i < n; ++i) d[i - 1] = (t[i] - t[i - 1]) / 1e6
        m = n - 1
        for (i = 0; i < m; ++i) for (j = i + 1; j < m; ++j) if (d[j] < d[i]) { x = d[i]; d[i] = d[j]; d[j] = x }
        p = int(0.9 * (m - 1) + 0.5)
        printf "%.1f %.1f %d\n", (m % 2 ? d[(m - 1) / 2] : (d[m / 2 - 1] + d[m / 2]) / 2), d[p], m
      }' "$dir/clock.txt")"
  fi
  printf "%-10s %8s | %8s %8s | %s | %6s | %s\n" "$label" "$length" "${loading:--}" "${graph_load:--}" "$frames" \
    "$ended" "$status"
}

mode="player"
if [ "$editor" = 1 ]; then mode="editor"; fi
echo "$binary, $mode, $kind chains, ${play} s of play each"
run_once warmup "${lengths[0]}" >/dev/null
echo "label        length | load_ms graph_ms | frame_ms median p90 count | end_s | exit"
for length in "${lengths[@]}"; do run_once "$kind" "$length"; done
