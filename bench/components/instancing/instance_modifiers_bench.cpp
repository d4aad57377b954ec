// The instance modifiers on the device, each measured beside its baselines in the same
// iterations (the passes and calls alternate, so load on the machine reaches all alike):
// - BM_ModifierPasses: the list generators' modifier pass (process_modifiers.comp) over
//   a set of 1,048,576 instances with a randomiser (every instance inside its box, so
//   its falloff curve is read) and a factor-to-colour linked ("chain_ms", the iteration
//   time), beside the same pass with an empty chain ("empty_ms") and a pass that only
//   reads and writes the same instance bytes ("floor_ms": what any pass over the set
//   must move). Target: "chain_over_empty" within 3.
// - BM_ProcessBesideUpload: Process of 100 modifiers of one kind per project frame (arg:
//   its registry row; 85 the randomiser, whose falloff curve is baked once per frame, 86
//   V2, 87 factor-to-colour, whose gradient is looked up every frame), "process_us" (the
//   iteration time), beside 100 gpubufferUploadNow of the same blocks (for the
//   randomiser each with its curve row's upload, which its bake must send), "upload_us".
//   Target: "process_over_upload" within 1.5.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_instance_modifiers
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "components/framework/instancing_modifier_program.h"
#include "components/framework/modifier_injection.h"
#include "components/instancing/instance_bytes_pass.h"
#include "components/instancing/instance_modifiers.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_manual.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_upload.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/render_lists.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

constexpr uint32_t kPassCount = 1u << 20;
constexpr int kModifiers = 100;

struct Setup {
  InstancingBuffers* big = nullptr;
  std::unique_ptr<ShaderProgram> empty_pass;
  std::unique_ptr<ShaderProgram> chain_pass;
  std::unique_ptr<ShaderProgram> bytes;
  InstanceModifierCode empty;
  InstanceModifierCode chain;
};

ModifierLink link_of(EngineComponent* component) {
  OutputPin* out = component->all_outputs[0];
  return ModifierLink{out->type, out->value, out->name};
}

Setup& setup() {
  static Setup* made = [] {
    bench::open_device();
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache =
        (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "instance_modifiers").string();
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench-instance-modifiers"));
    instancing_components_init();
    auto* s = new Setup();
    s->big = instancing_create_buffers(kPassCount);

    // The chain: a randomiser whose box holds every instance, then a factor-to-colour.
    EngineComponent* randomizer = ComponentTypeRegistry[instancemodifierrandomizerfx::kTypeIndex].factory("R");
    EngineComponent* color = ComponentTypeRegistry[instancemodifierfactortocolorfx::kTypeIndex].factory("C");
    CurrentRoot->AddComponent(randomizer);
    CurrentRoot->AddComponent(color);
    auto* r = dynamic_cast<instancemodifierrandomizerfx*>(randomizer);
    for (float& v : r->falloff_radius.value) v = 1e6f;
    randomizer->Process(nullptr, Timestep{});
    color->Process(nullptr, Timestep{});
    instancing_collect_modifier_code({}, {link_of(randomizer), link_of(color)}, s->chain);

    s->empty_pass = shaderBuildCompute(kProcessModifiersTemplate, ShaderDefines{});
    s->chain_pass = shaderBuildCompute(kProcessModifiersTemplate,
                                       ShaderDefines{{kInlineModifiersParamsBlock, s->chain.params},
                                                     {kInlineModifiersPreSpawnBlock, s->chain.pre_spawn},
                                                     {kInlineModifiersPostSpawnBlock, s->chain.post_spawn}});
    s->bytes = shaderBuildComputeFromString("instance_bytes", kInstanceBytes, ShaderDefines{});
    if (s->empty_pass->failed || s->chain_pass->failed || s->bytes->failed || s->chain.bindings.size() != 2) {
      std::fprintf(stderr, "A program did not build\n");
      std::exit(1);
    }
    return s;
  }();
  return *made;
}

using Clock = std::chrono::steady_clock;

// Seconds of one recorded workload, submitted and waited for; the next frame begins after.
template <typename Record>
double timed(Record record) {
  const Clock::time_point start = Clock::now();
  record();
  vkDeviceWaitIdle(vulkanState().device->logical_device);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  GFXAPI::GetDeviceContext()->BeginFrame();
  return seconds;
}

void floor_pass(Setup& s) {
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
}

void BM_ModifierPasses(benchmark::State& state) {
  Setup& s = setup();
  auto empty = [&] { instancing_dispatch_modifier_program(s.big, s.empty_pass.get(), kPassCount, {}, {}, s.empty); };
  auto chain = [&] { instancing_dispatch_modifier_program(s.big, s.chain_pass.get(), kPassCount, {}, {}, s.chain); };
  for (int i = 0; i < 4; ++i) {  // pipelines and first transitions
    timed([&] { floor_pass(s); });
    timed(empty);
    timed(chain);
  }
  double floor_sum = 0.0, empty_sum = 0.0, chain_sum = 0.0;
  for (auto _ : state) {
    floor_sum += timed([&] { floor_pass(s); });
    empty_sum += timed(empty);
    const double chain_seconds = timed(chain);
    chain_sum += chain_seconds;
    state.SetIterationTime(chain_seconds);
  }
  if (s.empty.program_failed || s.chain.program_failed) state.SkipWithError("a pass could not run");
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_sum / n * 1e3;
  state.counters["empty_ms"] = empty_sum / n * 1e3;
  state.counters["chain_ms"] = chain_sum / n * 1e3;
  state.counters["chain_over_empty"] = chain_sum / empty_sum;
  state.counters["chain_over_floor"] = chain_sum / floor_sum;
}

// 100 modifiers of the row's kind, made once per row.
std::vector<InstanceModifierComponent*>& modifiers_of(int32_t row) {
  static std::vector<InstanceModifierComponent*> made[3];
  std::vector<InstanceModifierComponent*>& list = made[row - 85];
  if (list.empty()) {
    setup();
    for (int i = 0; i < kModifiers; ++i) {
      EngineComponent* c = ComponentTypeRegistry[row].factory("M" + std::to_string(row) + "_" + std::to_string(i));
      CurrentRoot->AddComponent(c);
      list.push_back(dynamic_cast<InstanceModifierComponent*>(c));
    }
  }
  return list;
}

// A new project frame for each iteration, as the frame driver starts one: the curve rows
// are free again and the per-frame curve bakes happen again.
void next_project_frame() {
  ++GraphFrameCounter;
  curveResetRows();
}

void BM_ProcessBesideUpload(benchmark::State& state) {
  const auto row = static_cast<int32_t>(state.range(0));
  std::vector<InstanceModifierComponent*>& list = modifiers_of(row);
  FrameRenderLists lists;
  lists.items.reserve(kModifiers);
  auto process = [&] {
    next_project_frame();
    lists.items.clear();
    for (InstanceModifierComponent* m : list) m->Process(&lists, Timestep{});
  };
  // The randomiser must also send its curve's row every frame (it is baked per frame):
  // the bare calls send that row too, by the same upload the bake makes.
  auto upload = [&] {
    for (InstanceModifierComponent* m : list) {
      GpuBuffer* buffer = m->params_buffer();
      gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
      if (auto* r = dynamic_cast<instancemodifierrandomizerfx*>(m); r && curveGetTexture())
        txtUploadRegion(curveGetTexture()->id, 0,
                        static_cast<uint32_t>(std::max(0, r->falloff_curve_value.texture_row)), kCurveTextureWidth,
                        1, curveGetImage());
    }
  };
  for (int i = 0; i < 4; ++i) {
    timed(process);
    timed(upload);
  }
  double process_sum = 0.0, upload_sum = 0.0;
  for (auto _ : state) {
    const double process_seconds = timed(process);
    process_sum += process_seconds;
    upload_sum += timed(upload);
    state.SetIterationTime(process_seconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["process_us"] = process_sum / n * 1e6;
  state.counters["upload_us"] = upload_sum / n * 1e6;
  state.counters["process_over_upload"] = process_sum / upload_sum;
  state.counters["block_bytes"] = list.front()->shape().block_size;
}

}  // namespace

BENCHMARK(BM_ModifierPasses)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);
BENCHMARK(BM_ProcessBesideUpload)->Arg(85)->Arg(86)->Arg(87)->Unit(benchmark::kMicrosecond)->UseManualTime()
    ->Iterations(300);
