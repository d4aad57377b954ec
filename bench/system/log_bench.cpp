// Cost of one quiet log line (formatted, written and flushed to app_log.txt) beside
// the baseline of the same formatting and a plain fwrite+fflush to a file.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "system/log.h"

static void BM_LogLineQuiet(benchmark::State& state) {
  log_set_verbose(false);
  for (auto _ : state) log_printf("[%s : %4d]\"Frame %d of %s\"", "bench", 42, 7, "demo");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLineQuiet);

static void BM_Baseline_SnprintfFwriteFlush(benchmark::State& state) {
  FILE* f = std::fopen("bench_baseline.txt", "w");
  char buffer[32768];
  for (auto _ : state) {
    int n = std::snprintf(buffer, sizeof(buffer), "[%s : %4d]\"Frame %d of %s\"", "bench", 42, 7, "demo");
    std::fwrite(buffer, 1, static_cast<size_t>(n), f);
    std::fputc('\n', f);
    std::fflush(f);
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_SnprintfFwriteFlush);
