// The modifier factor evaluation pass on the device, each beside its baseline in the
// same run, over a 2^20-vertex mesh (positions, normals, Custom0 placed by its header):
// - EvaluateChain: EvaluateAndStoreModifierFactor with a three-factor chain (Normal,
//   Multiply-Add, Clamp), recorded, submitted and waited for.
// - StreamSameBytes: a compute pass of this file's own with the same dispatch that reads
//   every vertex's position and writes its Custom0 word, nothing else. Target: the chain
//   within 2x of it.
// - EvaluateEmptyChain: the pass with nothing connected: what the pass is obliged to read
//   and write (the header, every attribute the seed takes, Custom0 read and written), its
//   floor. When the floor itself is above the target, the floor is what to compare with.
// - HundredFrames: 100 frames of the chain from an empty cache (the factors processed,
//   Normal's pass callback, the pass), one iteration; "builds" counts the programs built
//   (expected 1).
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_evaluate_modifier_factor
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "bench_hooks.h"
#include "components/framework/evaluate_modifier_factor.h"
#include "components/framework/modifier_injection.h"
#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/frustum_normal_proximity_factors.h"
#include "components/modifiers/modifier_components.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_header.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

constexpr uint32_t kVertices = 1u << 20;

constexpr const char* kStream = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform StreamParamsBuffer { uint vertices; };
layout (std430) readonly buffer InVTXCoords { float coords[]; };
layout (std430) writeonly buffer InVTXCustom0 { uint custom0[]; };
void main()
{
	uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	for (uint v = gl_GlobalInvocationID.x; v < vertices; v += threads)
		custom0[v] = floatBitsToUint(coords[3u * v] + coords[3u * v + 1u] + coords[3u * v + 2u]);
}
)";

struct Setup {
  GeometryInformation* geometry = nullptr;
  std::vector<ModifierFactorComponent*> chain;
  ModifierCodeBlock block;
  std::unique_ptr<ShaderProgram> stream;
};

ModifierFactorComponent* make(int32_t type_index, const std::string& name) {
  auto* member = static_cast<ModifierFactorComponent*>(ComponentTypeRegistry[type_index].factory(name));
  CurrentRoot->AddComponent(member);
  member->ApplyVariables();
  return member;
}

// Process of every factor, then the callbacks of one pass (Normal writes there).
void process_chain(const std::vector<ModifierFactorComponent*>& chain) {
  FrameRenderLists lists;
  for (ModifierFactorComponent* member : chain) member->Process(&lists, Timestep{});
  for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Deferred, Timestep{});
}

Setup& setup() {
  static Setup* made = [] {
    bench::open_device();
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "evaluate").string();
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    bench::fill_renderer_hooks();
    modifier_components_init();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench-evaluate"));
    auto* s = new Setup();
    const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                      BuiltinVertexAttributes[VTX_CUSTOM0]};
    s->geometry = geomCreate(kVertices, 1, 0, 1, attributes);
    for (uint32_t v = 0; v < kVertices; ++v) {
      const float k = static_cast<float>(v);
      auto* p = static_cast<float*>(geomGetAttributeData(s->geometry, VTX_COORDS, v));
      p[0] = std::fmod(k, 1024.0f);
      p[1] = std::sin(k * 0.001f);
      p[2] = std::floor(k / 1024.0f);
      auto* n = static_cast<float*>(geomGetAttributeData(s->geometry, VTX_NORMALS, v));
      n[0] = std::cos(k * 0.01f);
      n[1] = std::sin(k * 0.013f);
      n[2] = 0.25f;
    }
    for (GpuBuffer* buffer : s->geometry->attribute_buffers) buffer->dirty = true;
    geomUpload(s->geometry, 0, kVertices);
    // Custom0 placed in the header as the pool places a GPU-made mesh's attributes (a
    // CPU mesh's own header leaves it out, and the pass would then write nothing).
    GeometryHeader header = geomBuildHeader(*s->geometry);
    header.builtin_attributes[VTX_CUSTOM0].stride = 1;
    gpubufferUploadNow(s->geometry->header, 0, sizeof(header), &header);

    auto* normal = static_cast<modifierfactornormalfx*>(make(modifierfactornormalfx::kTypeIndex, "normal"));
    normal->modifier_function.value[0] = 1.0f;
    normal->wrap_around.value[0] = 1.0f;
    auto* mul_add = static_cast<modifierfactormuladdfx*>(make(modifierfactormuladdfx::kTypeIndex, "mul_add"));
    mul_add->multiply.value[0] = 2.0f;
    mul_add->add.value[0] = -0.5f;
    s->chain = {normal, mul_add, make(modifierfactorclampfx::kTypeIndex, "clamp")};
    std::vector<ModifierLink> links;
    for (ModifierFactorComponent* member : s->chain)
      links.push_back(ModifierLink{PinTypeModifierFactor, member->output()->value, "mf"});
    collect_modifier_factor_code(links, 0, s->block);
    s->stream = shaderBuildComputeFromString("bench-evaluate-stream", kStream, ShaderDefines{});
    process_chain(s->chain);
    bench::next_frame();
    return s;
  }();
  return *made;
}

void set_vertex_rate(benchmark::State& state) {
  state.counters["Mvertices/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kVertices / 1e6,
                                                     benchmark::Counter::kIsRate);
}

void BM_StreamSameBytes(benchmark::State& state) {
  Setup& s = setup();
  const uint32_t params[4] = {kVertices, 0, 0, 0};
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(s.stream.get())) {
      BufferBindingMap bindings;
      bindings["InVTXCoords"] = BufferBinding::Whole(geometry_find_attribute(s.geometry, "VTXCoords"));
      bindings["InVTXCustom0"] = BufferBinding::Whole(geometry_find_attribute(s.geometry, "VTXCustom0"));
      bindings["StreamParamsBuffer"] = BufferBinding::CpuData(params, sizeof(params));
      ctx.BindBuffers(bindings);
      ctx.Dispatch(kEvaluateAndStoreGroups, 1, 1);
      ctx.BarrierBoundResources();
    }
    ctx.EndRender();
  });
  set_vertex_rate(state);
}

void BM_EvaluateEmptyChain(benchmark::State& state) {
  Setup& s = setup();
  const ModifierCodeBlock empty;
  bench::measure_recorded(state, [&] { EvaluateAndStoreModifierFactor(s.geometry, empty); });
  set_vertex_rate(state);
}

void BM_EvaluateChain(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    process_chain(s.chain);
    EvaluateAndStoreModifierFactor(s.geometry, s.block);
  });
  set_vertex_rate(state);
}

void BM_HundredFrames(benchmark::State& state) {
  Setup& s = setup();
  size_t builds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    evaluate_modifier_factor_reset_for_tests();
    state.ResumeTiming();
    for (int frame = 0; frame < 100; ++frame) {
      process_chain(s.chain);
      EvaluateAndStoreModifierFactor(s.geometry, s.block);
      bench::next_frame();
    }
    builds = evaluate_modifier_factor_build_count();
  }
  state.counters["builds"] = static_cast<double>(builds);
}

}  // namespace

BENCHMARK(BM_StreamSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvaluateEmptyChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvaluateChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HundredFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
