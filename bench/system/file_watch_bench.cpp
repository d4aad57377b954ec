// File watching's cost per call: the bounded step a running editor's frame takes
// (resUpdateAll, at most 32 paths examined) beside the sweep of every watched file that
// the frame after a rest takes (resSweepAll), over lists of N entries. Rows name the
// entries and the distinct paths: programs that include the same files share paths,
// which a call examines once. Counter: entries visited per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "system/data_file.h"
#include "system/file_watch.h"
#include "system/log.h"

namespace {

bool ignore(ResourceWatchEntry*, void*) { return true; }

// A folder of its own as the asset base, holding `paths` files; `entries` registrations
// spread over them (one owner per registration, as programs sharing includes make).
void prepare(int entries, int paths) {
  log_set_verbose(false);
  const std::filesystem::path folder = std::filesystem::absolute("bench_file_watch_assets");
  std::filesystem::create_directories(folder / "shaders");
  dataSetBasePath((folder.string() + "/").c_str());
  resResetForTests();
  for (int i = 0; i < paths; ++i) {
    const std::string name = "shaders/include_" + std::to_string(i) + ".glsl";
    if (!std::filesystem::exists(folder / name)) std::ofstream(folder / name) << "// " << i << "\n";
  }
  for (int i = 0; i < entries; ++i) {
    const std::string name = "shaders/include_" + std::to_string(i % paths) + ".glsl";
    resRegister(name, ignore, reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)));
  }
}

void BM_WatchStep(benchmark::State& state) {
  prepare(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) resUpdateAll();
  resResetForTests();
}

void BM_WatchSweep(benchmark::State& state) {
  prepare(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) resSweepAll();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  resResetForTests();
}

void rows(benchmark::internal::Benchmark* b) {
  b->ArgNames({"entries", "paths"});
  for (const auto& [entries, paths] : {std::pair{256, 256}, {2048, 2048}, {16384, 16384}, {16384, 256}})
    b->Args({entries, paths});
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_WatchStep)->Apply(rows);
BENCHMARK(BM_WatchSweep)->Apply(rows);
