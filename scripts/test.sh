#!/usr/bin/env bash
# Sets up, builds and runs every test: the full build (CPU, Vulkan and window tests,
# under Xvfb), then each fuzz target for a short bounded time (when clang-14 is
# installed), then the CPU tests again under AddressSanitizer and UBSan, and one start
# and close of the sanitizer build of the program under Xvfb.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
source scripts/env.sh
JOBS="${JOBS:-$(nproc)}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
(cd build && xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j "$JOBS")


# Each fuzz target briefly from its seed corpus (a scratch copy: new inputs are not kept).
# A fixed seed and number of runs make the step repeatable: it fails the same way every
# time or not at all. Long open-ended runs are done by hand (see fuzz/).
if command -v clang++-14 >/dev/null; then
  cmake -S . -B build-fuzz -G Ninja -DSOLVANE_FUZZ=ON -DSOLVANE_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$JOBS"
  FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
  FUZZ_RUNS="${FUZZ_RUNS:-4000}"
  for target in $(ls fuzz/corpus); do
    work="build-fuzz/fuzz/run_$target"
    rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
    dict=(); [ -f "fuzz/dict/$target.dict" ] && dict=(-dict="$ROOT/fuzz/dict/$target.dict")
    ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz/fuzz_$target" "${dict[@]}" -seed=1 -runs="$FUZZ_RUNS" -max_total_time="$FUZZ_SECONDS" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$ROOT/$work/artifacts/" "$ROOT/$work/corpus" "$ROOT/fuzz/corpus/$target" \
      >"$work/log.txt" 2>&1 || { tail -n 60 "$work/log.txt"; echo "fuzz: $target failed"; exit 1; }
    echo "fuzz: $target $(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/log.txt")"
  done
fi

# Last, so that the run ends with the test summary: the CPU tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the sanitizer build of the
# program started and closed under Xvfb (exit code 0, no leak report; the test sets its
# own sanitizer options and suppressions).
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSOLVANE_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$JOBS"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$JOBS" -L cpu)
(cd build-asan && xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -L asan_program)
