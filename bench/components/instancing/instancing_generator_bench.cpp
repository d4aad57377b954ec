// The instancing generator frame on the device, each beside its baseline in the same run:
// - BM_GeneratorRun: one run of a generator per frame (resize check, block upload,
//   bindings, the dispatch recorded and its read-back copy) over a count that varies
//   +-5 % around 10,000 from frame to frame, beside BM_OneDispatch: the same program
//   dispatched over the same set with the same bindings, nothing else. Target: within
//   1.5x. Counters: buffers recreated and program builds over the 100 timed frames (the
//   set starts at 10,000 and grows once, to 110 % of the first count above that, in the
//   warm-up frames; after that the capacity's slack absorbs the variation).
// - BM_ModifierPass: the list generators' modifier pass (process_modifiers.comp with an
//   empty chain) over a set of 1,048,576 instances made by instancing_create_buffers,
//   beside BM_InstanceBytes: a pass that reads and writes the same instance bytes and
//   nothing else (the pass's floor: what it must read and write). Target: within 1.5x.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_instancing_generator
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "components/instancing/instance_bytes_pass.h"
#include "components/instancing/instancing_generator.h"
#include "components/instancing/instancing_manual.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

constexpr uint32_t kRunCount = 10000;
constexpr uint32_t kPassCount = 1u << 20;

// A generator on the frame alone, as the GPU generators run it.
class BenchGenerator : public InstancingGenerator {
 public:
  explicit BenchGenerator(const std::string& name)
      : InstancingGenerator(45, name, Shape{kProcessModifiersTemplate, InputVariant::ModifiersOnly, true, true}) {
    CreateFrame(kRunCount);
  }
  void Run(uint32_t count) {
    UploadCount(count, count);
    RebuildIfDue();
    RunProgram(count, {}, {});
    ReportRunMessages();
  }
};

struct Setup {
  BenchGenerator* generator = nullptr;
  InstancingBuffers* big = nullptr;
  std::unique_ptr<ShaderProgram> pass;
  std::unique_ptr<ShaderProgram> bytes;
  InstanceModifierCode empty;
};

Setup& setup() {
  static Setup* made = [] {
    bench::open_device();
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "instancing").string();
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench-instancing"));
    auto* s = new Setup();
    s->generator = new BenchGenerator("G");
    CurrentRoot->AddComponent(s->generator);
    s->big = instancing_create_buffers(kPassCount);
    s->pass = shaderBuildCompute(kProcessModifiersTemplate, ShaderDefines{});
    s->bytes = shaderBuildComputeFromString("instance_bytes", kInstanceBytes, ShaderDefines{});
    if (s->generator->program()->failed || s->pass->failed || s->bytes->failed) {
      std::fprintf(stderr, "A program did not build\n");
      std::exit(1);
    }
    return s;
  }();
  return *made;
}

// +-5 % around 10,000, different every frame.
uint32_t varying_count(uint32_t frame) { return kRunCount - 500 + (frame * 379u) % 1001u; }

void BM_GeneratorRun(benchmark::State& state) {
  Setup& s = setup();
  uint32_t frame = 0;
  const GpuBuffer* transforms = nullptr;
  int recreated = 0;
  int reloads_before = 0;
  bench::measure_recorded(state, [&] {
    if (frame == 4) {  // after the warm-up frames
      transforms = s.generator->set()->transforms;
      reloads_before = s.generator->program_reloads;
    }
    s.generator->Run(varying_count(frame++));
    if (frame > 4 && s.generator->set()->transforms != transforms) {
      ++recreated;
      transforms = s.generator->set()->transforms;
    }
  });
  state.counters["buffers_recreated"] = recreated;
  state.counters["program_builds"] = s.generator->program_reloads;
  state.counters["builds_in_timed_frames"] = s.generator->program_reloads - reloads_before;
  state.counters["capacity"] = s.generator->set()->capacity;
}

void BM_OneDispatch(benchmark::State& state) {
  Setup& s = setup();
  InstancingBuffers* set = s.generator->set();
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(s.generator->program())) {
      BufferBindingMap bindings;
      buffer_bindings_create(bindings);
      instancing_bind_buffers(set, bindings, std::string());
      const uint32_t count = kRunCount;
      bindings[kProcessInstanceModifiersParamsBinding] = BufferBinding::CpuData(&count, sizeof(count));
      ctx.BindBuffers(bindings);
      ctx.Dispatch((count + 63) / 64, 1, 1);
    }
    ctx.EndRender();
  });
}

void set_rate(benchmark::State& state) {
  state.counters["Minstances/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPassCount / 1e6, benchmark::Counter::kIsRate);
}

void BM_ModifierPass(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    instancing_dispatch_modifier_program(s.big, s.pass.get(), kPassCount, {}, {}, s.empty);
  });
  if (s.empty.program_failed) state.SkipWithError(s.empty.status_text.c_str());
  set_rate(state);
}

void BM_InstanceBytes(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(s.bytes.get())) {
      BufferBindingMap bindings;
      instancing_bind_buffers(s.big, bindings, std::string());
      const uint32_t params[2] = {kPassCount, 0};
      bindings["InstanceBytesParamsBuffer"] = BufferBinding::CpuData(params, sizeof(params));
      ctx.BindBuffers(bindings);
      ctx.Dispatch(std::min<uint32_t>(kPassCount / 64, instancing_max_dispatch_groups()), 1, 1);
      ctx.BarrierBoundResources();
    }
    ctx.EndRender();
  });
  set_rate(state);
}

}  // namespace

BENCHMARK(BM_OneDispatch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GeneratorRun)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_InstanceBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModifierPass)->Unit(benchmark::kMillisecond)->UseRealTime();
