#!/usr/bin/env bash
# Loading a large variables.json, whole program: the sample production with a variable
# tree written by variable_tree_files.py in place of its own. Runs by hand, never by CI:
#
#   bash bench/app/variable_tree_load.sh [-v COUNTS] [-q COUNT] [-d DEPTHS] [-l LIMIT_S] BINARY [BINARY ...]
#
# - -v (default 100000,1000000; "" for none): for each count, each binary in turn plays
#   the production in the player, its variables.json holding that many variables in the
#   branch "globals"; the figures are the program's own "CvarTreeLoad" time from
#   app_log.txt and the processor time the program used from its "Loading cvar tree"
#   line to that one (read from /proc every 0.1 s: on a busy machine the wall time says
#   more about the others). A run that has not loaded after LIMIT_S seconds (default
#   600) is reported as "> LIMIT_S". Each run is then ended with SIGTERM.
# - -q (default 1000000; "" for none): each binary runs the editor ("-ui", which saves
#   variables.json at exit) on a file of that many variables and gets SIGTERM one second
#   after its log says the tree is loading; the figures are the time from the signal to
#   the exit (given up after LIMIT_S), the exit code and whether variables.json was
#   written.
# - -d (default 128,256; "" for none): for each depth, each binary plays the production
#   with a variables.json of that many nested branches, each named with 100,000 bytes,
#   under /usr/bin/time -v; the figures are the peak resident memory of the whole run
#   (ended with SIGTERM once the tree was loaded) and the load's own time.
# Binaries are run in turn for each size, so they share the machine's noise.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
counts="100000,1000000"
quit_count="1000000"
depths="128,256"
limit=600
while [ "$#" -gt 0 ]; do
  case "$1" in
    -v) counts="$2"; shift 2 ;;
    -q) quit_count="$2"; shift 2 ;;
    -d) depths="$2"; shift 2 ;;
    -l) limit="$2"; shift 2 ;;
    *) break ;;
  esac
done
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [-v COUNTS] [-q COUNT] [-d DEPTHS] [-l LIMIT_S] BINARY [BINARY ...]" >&2
  exit 2
fi
binaries=()
for binary in "$@"; do binaries+=("$(realpath "$binary")"); done

source "$ROOT/scripts/env.sh"
scratch="$(mktemp -d /tmp/solvane-variable-tree-load.XXXXXX)"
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

# The file of a case ("flat COUNT" or "nested DEPTH BYTES"), made once.
file_for() {
  local file="$scratch/files/$(echo "$*" | tr ' ' '_').json"
  if [ ! -f "$file" ]; then
    mkdir -p "$scratch/files"
    python3 "$ROOT/bench/app/variable_tree_files.py" "$@" "$file"
  fi
  echo "$file"
}

# A fresh run folder: the sample's assets with the given variables.json.
production_with() {
  local dir="$scratch/run"
  if [ ! -d "$dir/assets" ]; then
    mkdir -p "$dir"
    cp -rL "$ROOT/assets" "$dir/assets"
  fi
  cp "$1" "$dir/assets/projects/demo/variables.json"
  rm -f "$dir/app_log.txt" "$dir/time.txt"
  echo "$dir"
}

# Starts the binary in the folder with the given extra options; under /usr/bin/time -v
# when TIMED is set, pid then being the program's own process.
start_program() {
  local binary="$1" dir="$2"
  shift 2
  if [ -n "${TIMED:-}" ]; then
    (cd "$dir" && exec /usr/bin/time -v -o time.txt "$binary" "$@" -project demo -assets assets/ \
      -shader_tmp "$scratch/cache" >stdout.txt 2>stderr.txt) &
    local timer=$!
    pid=""
    for _ in $(seq 1 100); do
      pid="$(pgrep -P "$timer" || true)"
      [ -n "$pid" ] && break
      sleep 0.05
    done
    timer_pid=$timer
  else
    (cd "$dir" && exec "$binary" "$@" -project demo -assets assets/ -shader_tmp "$scratch/cache" \
      >stdout.txt 2>stderr.txt) &
    pid=$!
    timer_pid=$pid
  fi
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

# The processor time (user and system) the program has used so far, in seconds.
cpu_seconds() {
  awk -v ticks="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.1f", ($12 + $13) / ticks }' "/proc/$pid/stat" 2>/dev/null ||
    echo "?"
}

end_program() {
  kill -TERM "$pid" 2>/dev/null || true
  local deadline=$(($(date +%s) + 30))
  while kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$timer_pid" 2>/dev/null || true
  pid=""
}

# A first run fills the shader cache, so that every measured run starts alike.
dir="$(production_with "$ROOT/projects/demo/variables.json")"
start_program "${binaries[0]}" "$dir"
wait_for_log "$dir" '"ProjectLoading : [0-9]*ms' >/dev/null
end_program

list=()
if [ -n "$counts" ]; then
  echo "variables binary cvar_tree_load_ms cpu_s"
  IFS=',' read -r -a list <<<"$counts"
fi
for count in "${list[@]}"; do
  file="$(file_for flat "$count")"
  for index in "${!binaries[@]}"; do
    dir="$(production_with "$file")"
    start_program "${binaries[$index]}" "$dir"
    wait_for_log "$dir" 'Loading cvar tree from' >/dev/null
    cpu_before="$(cpu_seconds)"
    line="$(wait_for_log "$dir" '"CvarTreeLoad : [0-9]*ms')"
    cpu="$(awk -v a="$cpu_before" -v b="$(cpu_seconds)" 'BEGIN { printf "%.1f", b - a }')"
    end_program
    if [ -n "$line" ]; then
      echo "$count b$index ${line#\"CvarTreeLoad : } $cpu"
    else
      echo "$count b$index >${limit}000ms >$cpu"
    fi
  done
done

if [ -n "$quit_count" ]; then
  echo
  echo "variables binary signal_to_exit_s exit_code variables_json"
  file="$(file_for flat "$quit_count")"
  for index in "${!binaries[@]}"; do
    dir="$(production_with "$file")"
    start_program "${binaries[$index]}" "$dir" -ui
    wait_for_log "$dir" 'Loading cvar tree from' >/dev/null
    sleep 1
    signalled="$(date +%s%N)"
    kill -TERM "$pid"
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
    if cmp -s "$file" "$dir/assets/projects/demo/variables.json"; then written="untouched"; else written="written"; fi
    echo "$quit_count b$index $took $code $written"
  done
fi

list=()
if [ -n "$depths" ]; then
  echo
  echo "depth binary peak_rss_mb cvar_tree_load_ms"
  IFS=',' read -r -a list <<<"$depths"
fi
for depth in "${list[@]}"; do
  file="$(file_for nested "$depth" 100000)"
  for index in "${!binaries[@]}"; do
    dir="$(production_with "$file")"
    TIMED=1 start_program "${binaries[$index]}" "$dir"
    line="$(wait_for_log "$dir" '"CvarTreeLoad : [0-9]*ms')"
    end_program
    peak="$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$dir/time.txt" 2>/dev/null || true)"
    if [ -n "$line" ]; then load="${line#\"CvarTreeLoad : }"; else load=">${limit}000ms"; fi
    echo "$depth b$index ${peak:-?} $load"
  done
done

echo
for index in "${!binaries[@]}"; do echo "b$index: ${binaries[$index]}"; done
