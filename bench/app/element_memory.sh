#!/usr/bin/env bash
# Memory per element: the player's peak resident memory with many particles or many
# instances, beside the same production without them, in one run. Runs by hand, never by CI:
#
#   bash bench/app/element_memory.sh [-f FRAMES] BINARY [CASE ...]
#
# The projects are grown from projects/demo by element_memory_projects.py (its header
# says how): particles_0, particles_65536, particles_262144, particles_1048576,
# instances_1000, instances_10000, instances_100000, hidden_particles_1048576,
# hidden_instances_100000 (all of them when no CASE is given).
# Each case plays with "-record" on a private Xvfb display in a scratch folder under
# /tmp and is stopped with SIGTERM once FRAMES frames (default 20) are written; it runs
# twice, the first run filling the shader cache, and the second, warm run is reported:
# peak RSS (GNU time), the program's own "First frame presented" start-up figure, and
# user + system CPU seconds. The per-element figure is the peak over the baseline
# (particles_0 for particles, instances_1000 for instances) divided by the extra
# elements. On lavapipe device memory is host memory, so the peak holds every Vulkan
# buffer and the driver's own rasterizer memory too. Prefix with taskset to pin cores.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
frames=20
if [ "${1:-}" = "-f" ]; then
  frames="$2"
  shift 2
fi
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [-f FRAMES] BINARY [CASE ...]" >&2
  exit 2
fi
binary="$(realpath "$1")"
shift
cases=("$@")
if [ "${#cases[@]}" -eq 0 ]; then
  cases=(particles_0 particles_65536 particles_262144 particles_1048576 instances_1000 instances_10000
         instances_100000 hidden_particles_1048576 hidden_instances_100000)
fi

source "$ROOT/scripts/env.sh"
scratch="$(mktemp -d /tmp/solvane-element-memory.XXXXXX)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The assets are linked, not copied; only the projects are the scratch folder's own.
mkdir -p "$scratch/assets/projects"
for entry in "$ROOT"/assets/*; do
  [ "$(basename "$entry")" = projects ] || ln -s "$(realpath "$entry")" "$scratch/assets/$(basename "$entry")"
done
cp -r "$ROOT/projects/global" "$scratch/assets/projects/global"
python3 "$ROOT/bench/app/element_memory_projects.py" "$ROOT/projects/demo" "$scratch/assets/projects"

source "$ROOT/bench/private_display.sh"
start_private_display

# One run of a case in a fresh folder; prints "rss_kb startup_s cpu_s".
run_once() {
  local project="$1" dir="$scratch/run"
  rm -rf "$dir"
  mkdir -p "$dir"
  (
    cd "$dir"
    /usr/bin/time -v "$binary" -record -win -project "$project" -assets "$scratch/assets/" \
      -shader_tmp "$scratch/cache" >run.out 2>time.txt &
    local timer=$!
    local program=""
    while kill -0 "$timer" 2>/dev/null; do
      [ -n "$program" ] || program="$(pgrep -P "$timer" || true)"
      if [ "$(find '!frames' -name '*.png' 2>/dev/null | wc -l)" -ge "$frames" ] && [ -n "$program" ]; then
        kill -TERM "$program" 2>/dev/null || true
        break
      fi
      sleep 0.1
    done
    wait "$timer" || true
    local rss startup user system
    rss="$(awk '/Maximum resident set size/ {print $NF}' time.txt)"
    user="$(awk '/User time/ {print $NF}' time.txt)"
    system="$(awk '/System time/ {print $NF}' time.txt)"
    startup="$(sed -n 's/.*First frame presented \([0-9.]*\) s after start.*/\1/p' app_log.txt | head -n 1)"
    echo "${rss:-0} ${startup:-nan} $(echo "${user:-0} + ${system:-0}" | bc)"
  )
}

printf "%-26s %10s %12s %12s %10s\n" case "peak MB" "B/element" "start-up s" "cpu s"
declare -A peak
for case in "${cases[@]}"; do
  run_once "$case" >/dev/null  # fills the shader cache
  read -r rss startup cpu <<<"$(run_once "$case")"
  peak[$case]=$rss
  elements="${case##*_}"
  base=particles_0
  case "$case" in *instances_*) base=instances_1000 ;; esac
  per=""
  if [ -n "${peak[$base]:-}" ] && [ "$case" != "$base" ]; then
    extra=$((elements - ${base##*_}))
    per=$(((rss - ${peak[$base]}) * 1024 / extra))
  fi
  printf "%-26s %10d %12s %12s %10s\n" "$case" $((rss / 1024)) "${per:--}" "$startup" "$cpu"
done
