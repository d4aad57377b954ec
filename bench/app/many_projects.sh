#!/usr/bin/env bash
# Many small projects in the real program: the time they take to load and the time the
# program takes to end at SIGTERM, at several project counts, for one or more builds in
# one run. Runs by hand, never by CI:
#
#   bash bench/app/many_projects.sh [-e] [-p SECONDS] [-n ROUNDS] -c "COUNT ..." BINARY [BINARY ...]
#
# Each COUNT gets a production written by many_projects.py (COUNT projects of one keyed
# value component each, playing one after the other, each timeline file naming its own
# project only). The binaries play it on a private Xvfb display in a scratch folder
# under /tmp with their own copy of the assets (-e: the editor, "-ui"), each run on a
# fresh copy of the projects, since the editor writes every project's files at exit.
# Once the main loop runs (its second iteration, noted by frame_clock_preload.c, which
# this script builds: the first waits for the GPU work start-up submitted, the player's
# prewarm frames), the program runs on for SECONDS (default 2), then gets SIGTERM.
# The counts run in the order given and, for each, the binaries in turn, ROUNDS times
# (default 1), so that the machine's noise meets them alike; compare the ratios. A shared
# shader cache is filled first by a run of the first binary on 10 projects, not reported.
# Reported per run: "ProjectLoading" from the log (ms); the seconds from the start to the
# main loop's first iteration (start-up whole on the CPU: the window, the renderer's
# programs, the loading and, in the player, the prewarm) and to its second (the GPU work
# start-up submitted done too); the seconds from SIGTERM to the end and the
# exit status ("signal N" when it died of one); how many times the loader image was
# presented while loading ("-" where the build does not log it).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
play=2
editor=0
rounds=1
counts=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    -p) play="$2"; shift 2 ;;
    -e) editor=1; shift ;;
    -n) rounds="$2"; shift 2 ;;
    -c) counts="$2"; shift 2 ;;
    *) break ;;
  esac
done
if [ "$#" -lt 1 ] || [ -z "$counts" ]; then
  echo "usage: $0 [-e] [-p SECONDS] [-n ROUNDS] -c \"COUNT ...\" BINARY [BINARY ...]" >&2
  exit 2
fi
binaries=()
for binary in "$@"; do binaries+=("$(realpath "$binary")"); done

source "$ROOT/scripts/env.sh"
scratch="$(mktemp -d /tmp/solvane-many-projects.XXXXXX)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  # KEEP=1 keeps the runs' folders (logs, clocks) to look at.
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $scratch" >&2; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

cc -O2 -shared -fPIC -o "$scratch/frame_clock.so" "$ROOT/bench/app/frame_clock_preload.c" -ldl
# The binaries as they are now: a rebuild during the run must not change what it measures.
runnable=()
for i in "${!binaries[@]}"; do
  cp "${binaries[$i]}" "$scratch/b$i"
  runnable+=("$scratch/b$i")
done
cp -rL "$ROOT/assets" "$scratch/assets"
rm -rf "$scratch/assets/projects"

source "$ROOT/bench/private_display.sh"
start_private_display

# The pristine productions, one folder per count, with the "global" project.
production() {
  local count="$1"
  local folder="$scratch/productions/$count"
  if [ ! -d "$folder" ]; then
    mkdir -p "$folder"
    cp -r "$ROOT/projects/global" "$folder/global"
    python3 "$ROOT/bench/app/many_projects.py" "$count" "$folder" >"$scratch/productions/names_$count.txt"
  fi
  echo "$folder"
}

# One run: label, binary, count. Prints the label and its figures.
run_once() {
  local label="$1" binary="$2" count="$3"
  local source_folder
  source_folder="$(production "$count")"
  local dir="$scratch/run_${label}_${count}"
  rm -rf "$dir"
  mkdir -p "$dir/assets"
  for entry in "$scratch/assets"/*; do ln -s "$entry" "$dir/assets/"; done
  cp -r "$source_folder" "$dir/assets/projects"
  local args=(-assets assets/ -shader_tmp "$scratch/cache")
  if [ "$editor" = 1 ]; then args=(-ui "${args[@]}"); fi
  while read -r name; do args+=(-project "$name"); done <"$scratch/productions/names_$count.txt"
  local start
  start="$(python3 -c 'import time; print(time.monotonic_ns())')"
  (cd "$dir" && SOLVANE_FRAME_CLOCK="$dir/clock.txt" LD_PRELOAD="$scratch/frame_clock.so" \
     exec "$binary" "${args[@]}" >stdout.txt 2>stderr.txt) &
  local pid=$!
  local looping="" deadline=$(( $(date +%s) + 3600 ))
  while :; do
    # The second iteration: the first waits for the GPU work that start-up submitted.
    if [ -s "$dir/clock.txt" ] && [ "$(wc -l <"$dir/clock.txt")" -ge 2 ]; then
      looping="$(sed -n 2p "$dir/clock.txt")"
      break
    fi
    if ! kill -0 "$pid" 2>/dev/null || [ "$(date +%s)" -gt "$deadline" ]; then break; fi
    sleep 0.05
  done
  local status="" ended="-" startup="-" entered="-"
  if [ -n "$looping" ]; then
    startup="$(awk -v a="$start" -v b="$looping" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')"
    entered="$(awk -v a="$start" -v b="$(head -n 1 "$dir/clock.txt")" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')"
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
  else
    set +e
    wait "$pid"
    local code=$?
    set -e
    status="$code (no main loop)"
  fi
  if [[ "$status" =~ ^[0-9]+ ]] && [ "${BASH_REMATCH[0]}" -gt 128 ]; then
    status="signal $(( ${BASH_REMATCH[0]} - 128 ))${status#${BASH_REMATCH[0]}}"
  fi
  local loading presents
  loading="$(grep -a -o '"ProjectLoading : [0-9]*ms' "$dir/app_log.txt" 2>/dev/null | grep -o '[0-9]*' | tail -n 1 || true)"
  presents="$(grep -a -o 'Loader image presented [0-9]* times' "$dir/app_log.txt" 2>/dev/null | grep -o '[0-9]*' |
              tail -n 1 || true)"
  printf "%-10s %6s | %8s | %8s %8s | %6s | %8s | %s\n" "$label" "$count" "${loading:--}" "$entered" "$startup" \
    "$ended" "${presents:--}" "$status"
  if [ "${KEEP:-0}" != 1 ]; then rm -rf "$dir"; fi
}

mode="player"
if [ "$editor" = 1 ]; then mode="editor"; fi
echo "$mode, ${play} s in the loop each; binaries:"
for i in "${!binaries[@]}"; do echo "  b$i ${binaries[$i]}"; done
run_once warmup "${runnable[0]}" 10 >/dev/null
echo "label       count |  load_ms |  loop1_s  loop2_s |  end_s | presents | exit"
for count in $counts; do
  for round in $(seq 1 "$rounds"); do
    for i in "${!binaries[@]}"; do run_once "b$i" "${runnable[$i]}" "$count"; done
  done
done
