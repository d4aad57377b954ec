#!/usr/bin/env bash
# The lit demo frame benchmarks (bench_lit_frame) of an older commit beside those of
# this tree, in one run: the older commit is checked out in a scratch worktree under
# build/compare/, both get a RelWithDebInfo build of the benchmark target only (in
# their own build/ folder; this tree's is build/), and
# the two programs run alternately, ROUNDS times each, the order swapped every round
# so that a machine getting busier or quieter weighs on both alike. Prints each
# benchmark's median per side and the ratio new / old.
#
#   bench/engine/renderer/compare_commits.sh OLD [NEW] [ROUNDS]
#
# OLD and NEW are commits; NEW defaults to this working tree as it is (uncommitted
# changes included); ROUNDS defaults to 5. Passing the same commit twice measures the
# noise. A commit that has lit_frame_bench.cpp is timed with its own; one without gets
# this tree's copy of the benchmark source, with its CMake entry: only the benchmark
# source; everything it measures is the commit's own.
# Select lavapipe first (source scripts/env.sh). JOBS (default 3) bounds the builds;
# pin CPUs by running the script under taskset.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 OLD [NEW] [ROUNDS]" >&2
  exit 2
fi
OLD_REF=$1
NEW_REF=${2:-}
ROUNDS=${3:-5}
JOBS=${JOBS:-3}

REPO=$(git rev-parse --show-toplevel)
SCRATCH=$REPO/build/compare
BENCH_REL=bench/engine/renderer
mkdir -p "$SCRATCH"

# A detached worktree of a commit at $SCRATCH/$1-src, reused and moved to the commit
# on later runs.
checkout() {
  local name=$1 ref=$2 dir=$SCRATCH/$1-src
  local commit
  commit=$(git -C "$REPO" rev-parse --verify "$ref^{commit}")
  if [ -e "$dir/.git" ]; then
    git -C "$dir" checkout -q --force --detach "$commit"
    git -C "$dir" clean -q -fd -- "$BENCH_REL"
  else
    git -C "$REPO" worktree add -q --detach "$dir" "$commit"
  fi
  # A commit's own benchmark source where it has one (it builds against that commit's
  # helpers); else this tree's, so that both sides time the same work.
  [ -e "$dir/$BENCH_REL/lit_frame_bench.cpp" ] ||
    cp "$REPO/$BENCH_REL/lit_frame_bench.cpp" "$dir/$BENCH_REL/lit_frame_bench.cpp"
  if ! grep -q bench_lit_frame "$dir/$BENCH_REL/CMakeLists.txt"; then
    sed -n '/^# The lit demo frame/,/SOLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")$/p' \
      "$REPO/$BENCH_REL/CMakeLists.txt" >>"$dir/$BENCH_REL/CMakeLists.txt"
  fi
  echo "$name: $(git -C "$dir" log -1 --format='%h %s' | cut -c1-90)" >&2
}

# Configures and builds bench_lit_frame from source folder $1 into $2. Each build folder
# is "build" inside its source folder, as in the main tree, so that the compiler cache
# (its paths relative to a common base) serves both sides.
build() {
  local log=$SCRATCH/$(basename "$(dirname "$2")")
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log.configure.log" 2>&1 ||
    { cat "$log.configure.log" >&2; exit 1; }
  cmake --build "$2" -j "$JOBS" --target bench_lit_frame >"$log.build.log" 2>&1 ||
    { tail -40 "$log.build.log" >&2; exit 1; }
}

checkout old "$OLD_REF"
if [ -n "$NEW_REF" ]; then
  checkout new "$NEW_REF"
  NEW_SRC=$SCRATCH/new-src
else
  NEW_SRC=$REPO
  echo "new: this working tree" >&2
fi
OLD_BUILD=$SCRATCH/old-src/build
NEW_BUILD=$NEW_SRC/build
build "$SCRATCH/old-src" "$OLD_BUILD"
build "$NEW_SRC" "$NEW_BUILD"

RESULTS=$SCRATCH/results.csv
: >"$RESULTS"
# One run of a side's program: a line "side,benchmark,milliseconds" per benchmark.
run() {
  local side=$1 build_dir=$OLD_BUILD
  [ "$side" = new ] && build_dir=$NEW_BUILD
  "$build_dir/bench/bench_lit_frame" --benchmark_format=csv 2>/dev/null |
    awk -F, -v side="$side" '$1 ~ /^"BM_/ { gsub(/"/, "", $1); sub(/\/.*/, "", $1); print side "," $1 "," $3 }' |
    tee -a "$RESULTS" >&2
}
for ((round = 1; round <= ROUNDS; ++round)); do
  echo "round $round of $ROUNDS" >&2
  if ((round % 2)); then run old; run new; else run new; run old; fi
done

# Median per side and benchmark, then new / old.
median() {
  grep "^$1,$2," "$RESULTS" | cut -d, -f3 | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
printf '%-24s %12s %12s %8s\n' benchmark "old ms" "new ms" "new/old"
for name in $(cut -d, -f2 "$RESULTS" | sort -u); do
  old=$(median old "$name")
  new=$(median new "$name")
  printf '%-24s %12.3f %12.3f %8.3f\n' "$name" "$old" "$new" "$(awk -v a="$new" -v b="$old" 'BEGIN { print a / b }')"
done
