#!/usr/bin/env bash
# Start-up time of the player, whole process, up to its first production frame: cold
# (an empty shader cache folder) and warm (the folder the cold run before it filled).
# Runs by hand, never by CI:
#
#   bash bench/app/startup_time.sh [-n RUNS] BINARY [BINARY ...]
#
# Each binary plays the sample production on a private Xvfb display, in a scratch folder
# with its own copy of the assets (the player writes its timeline file back at exit).
# A run ends with SIGTERM as soon as app_log.txt holds "First frame presented"; wall is
# the time from the spawn to that line, cpu the process's user + system time until then,
# logged the program's own figure (since its statics were made). Several binaries are
# run in turn within each round, so they share the machine's noise: compare them in one
# call. Prefix with taskset to choose the cores.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
runs=5
if [ "${1:-}" = "-n" ]; then
  runs="$2"
  shift 2
fi
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [-n RUNS] BINARY [BINARY ...]" >&2
  exit 2
fi
binaries=()
for binary in "$@"; do binaries+=("$(realpath "$binary")"); done

source "$ROOT/scripts/env.sh"
scratch="$(mktemp -d /tmp/solvane-startup-time.XXXXXX)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

source "$ROOT/bench/private_display.sh"
start_private_display

clock_ticks="$(getconf CLK_TCK)"
results="$scratch/results.txt"
: >"$results"

# One run: label, binary, cache folder. Appends "label wall cpu logged" to the results.
run_once() {
  local label="$1" binary="$2" cache="$3"
  local dir="$scratch/run_${label%%_*}"
  if [ ! -d "$dir/assets" ]; then
    mkdir -p "$dir"
    cp -rL "$ROOT/assets" "$dir/assets"
  fi
  rm -f "$dir/app_log.txt"
  local start end pid line cpu_ticks=0
  start="$(date +%s%N)"
  (cd "$dir" && exec "$binary" -project demo -assets assets/ -shader_tmp "$cache" >stdout.txt 2>stderr.txt) &
  pid=$!
  local deadline=$((start + 600000000000))
  line=""
  while :; do
    if [ -f "$dir/app_log.txt" ]; then
      line="$(grep -a -m1 -o 'First frame presented [0-9.]* s' "$dir/app_log.txt" || true)"
    fi
    if [ -n "$line" ]; then
      end="$(date +%s%N)"
      read -r -a stat <"/proc/$pid/stat" || true
      # utime and stime: fields 14 and 15 (the name in field 2 holds no space here).
      cpu_ticks=$((stat[13] + stat[14]))
      break
    fi
    if ! kill -0 "$pid" 2>/dev/null || [ "$(date +%s%N)" -gt "$deadline" ]; then
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      echo "run $label ended without its first frame; see $dir" >&2
      trap - EXIT
      kill "$xvfb_pid" 2>/dev/null || true
      exit 1
    fi
    sleep 0.02
  done
  kill -TERM "$pid"
  wait "$pid" || true
  local logged="${line#First frame presented }"
  logged="${logged% s}"
  awk -v l="$label" -v s="$start" -v e="$end" -v c="$cpu_ticks" -v t="$clock_ticks" -v g="$logged" \
    'BEGIN { printf "%s %.3f %.2f %s\n", l, (e - s) / 1e9, c / t, g }' >>"$results"
  tail -n 1 "$results"
}

echo "label wall_s cpu_s logged_s"
for round in $(seq 1 "$runs"); do
  for index in "${!binaries[@]}"; do
    cache="$scratch/cache_$index"
    rm -rf "$cache"
    run_once "b${index}_cold" "${binaries[$index]}" "$cache"
    run_once "b${index}_warm" "${binaries[$index]}" "$cache"
  done
done

echo
for index in "${!binaries[@]}"; do echo "b$index: ${binaries[$index]}"; done
echo "label runs | wall_s median mean sd | cpu_s median | logged_s median"
for index in "${!binaries[@]}"; do
  for kind in cold warm; do
    label="b${index}_$kind"
    grep "^$label " "$results" | awk -v l="$label" '
      { w[NR] = $2; c[NR] = $3; g[NR] = $4; sum += $2; sq += $2 * $2 }
      function median(a, n,   i, j, t) {
        for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      END {
        mean = sum / NR; sd = NR > 1 ? sqrt((sq - NR * mean * mean) / (NR - 1)) : 0
        printf "%s %d | %.2f %.2f %.2f | %.2f | %.2f\n", l, NR, median(w, NR), mean, sd, median(c, NR), median(g, NR)
      }'
  done
done
