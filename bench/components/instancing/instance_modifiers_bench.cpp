// The instance modifiers on the device, each measured beside its baselines in the same
// iterations (the passes and calls alternate, so load on the machine reaches all alike):
// - BM_ModifierPasses: the list generators' modifier pass (process_modifiers.comp) over
//   a set of 1,048,576 instances with a randomiser (every instance inside its box, so
//   its falloff curve is read) and a factor-to-colour linked ("chain_ms", the iteration
//   time), beside the same pass with an empty chain ("empty_ms"), a pass that only reads
//   and writes the bytes this chain must move, each instance's transform and colour
//   ("floor_ms": it changes nothing else and, with its randomiser seeded by the instance
//   index, reads nothing else), the same with the lookups this chain must make
//   ("floor_with_curve_ms", below), and one that moves every field any chain may change,
//   the card too, and reads the hash ("set_floor_ms"). The empty chain moves less than
//   any: its pass stores back only what the compiler cannot see is unchanged, the colour
//   (repacked to half floats), so it reads and writes 8 bytes an instance. Target:
//   "chain_over_empty" within 3.
//   floor_with_curve_ms is the chain's floor with its obliged reads. The randomiser
//   weights every instance inside its box by its falloff curve at the instance's
//   distance from the box's centre, so it must read the curve row there: the row's two
//   neighbouring texels, as curve sampling reads them. Its gradient row and the colour's
//   are -1 here (no gradient is named), so no gradient texels are obliged; the floor
//   reads the rows from the modifiers' own blocks and would read those texels too were
//   they set. It keeps only the arithmetic that places the reads (the distance over the
//   half extents, the texel index); the values read reach every store.
// - BM_ModifierPassParts: where the chain's time goes, each counter the iteration mean in
//   ms, all passes alternating in the same iterations: "empty_ms" and "chain_ms" as
//   above, the randomiser alone ("randomizer_ms"), the same with its curve row -1, so no
//   curve texels are read ("randomizer_no_curve_ms"), the factor-to-colour alone
//   ("color_ms"), the floors as above, and two ablations through the pass itself: the
//   chain's bytes moved with no modifier work ("pass_bytes_ms": the transform plus +0.0,
//   so it is read and stored whole, and the colour unpacked and repacked), and the same
//   with only the randomiser's weight, its box distance and curve reads
//   ("randomizer_weight_ms").
// - BM_ProcessBesideUpload: Process of 100 modifiers of one kind per project frame (arg:
//   its registry row; 85 the randomiser, whose falloff curve is baked once per frame, 86
//   V2, 87 factor-to-colour, whose gradient is looked up every frame), "process_us" (the
//   iteration time), beside 100 gpubufferUploadNow of the same blocks (for the
//   randomiser each with its curve row's upload, which its bake must send), "upload_us".
//   Target: "process_over_upload" within 1.5.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_instance_modifiers
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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
#include "engine/api/sampler.h"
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
  // The chain's parts, for BM_ModifierPassParts.
  std::unique_ptr<ShaderProgram> randomizer_pass;
  std::unique_ptr<ShaderProgram> color_pass;
  std::unique_ptr<ShaderProgram> chain_bytes;
  std::unique_ptr<ShaderProgram> chain_lookups;
  GpuBuffer* randomizer_block = nullptr;
  GpuBuffer* color_block = nullptr;
  InstanceModifierCode randomizer;
  InstanceModifierCode randomizer_no_curve;
  InstanceModifierCode color;
  // Ablations: the pass moving this chain's bytes with no modifier work, and the pass with
  // only the randomiser's weight (its box distance and curve reads).
  std::unique_ptr<ShaderProgram> pass_bytes_pass;
  std::unique_ptr<ShaderProgram> weight_pass;
  InstanceModifierCode pass_bytes;
  InstanceModifierCode weight;
};

// Adds +0.0 to all twelve floats of the transform (the sign bit of the instance count,
// which is clear): nothing changes, but the compiler cannot know it, so the transform is
// read and stored whole, as by the randomiser.
constexpr const char* kZeroTransform =
    "\n\t{{\n\t\tfloat zero = {0}uintBitsToFloat(process_count & 0x80000000u);\n"
    "\t\tinstance.m0 += vec4(zero);\n\t\tinstance.m1 += vec4(zero);\n\t\tinstance.m2 += vec4(zero);\n\t}}\n";

// What the chain must move of each instance (it changes transform and colour, reads
// nothing else): those bytes read and written back, bound as kInstanceBytes (the salt
// read from the colour, so no store is of a value the compiler knows is there).
constexpr const char* kChainBytes = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform InstanceBytesParamsBuffer { uint count; uint salt; } params;
layout (std430) buffer InstanceTransformBuffer { uvec4 rows[]; };
layout (std430) buffer InstanceColorBuffer { uvec2 colors[]; };
void main()
{
	uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	for (uint id = gl_GlobalInvocationID.x; id < params.count; id += stride)
	{
		uvec2 c = colors[id];
		uint salt = params.salt & c.x;
		rows[id * 3u] ^= uvec4(salt);
		rows[id * 3u + 1u] ^= uvec4(salt);
		rows[id * 3u + 2u] ^= uvec4(salt);
		colors[id] = c ^ uvec2(salt);
	}
}
)";

// The same bytes, plus the lookups this chain must make (floor_with_curve_ms): the
// randomiser weights each instance inside its box by its falloff curve at the distance
// from the box's centre, so it reads the curve row's two texels there, as curve_sample
// does; a gradient row set in its block or in the colour's would add that row's two
// texels. The blocks are the modifiers' own buffers, bound as the chain binds them. Only
// the arithmetic that places the reads stays (the distance over the half extents, the
// texel index); the values read reach every store through the salt.
constexpr const char* kChainLookups = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform InstanceBytesParamsBuffer { uint count; uint salt; } params;
layout (std430) buffer InstanceTransformBuffer { uvec4 rows[]; };
layout (std430) buffer InstanceColorBuffer { uvec2 colors[]; };
layout (std140) buffer RandomizerBlock
{
	vec3 centre;
	int curve_row;
	vec3 half_extents;
	int inverse_falloff;
	vec4 unused[4];
	vec3 scale_base;
	int gradient_row;
} randomizer;
layout (std140) buffer ColorBlock
{
	vec3 color;
	int use_gradient;
	int gradient_row;
	int mixing_mode;
} color;
uniform sampler2D CurveTexture;
uniform sampler2D s_Gradients;
// The row's two texels about u in [0, 1], as the curve and gradient reads take them.
uint two_texels(sampler2D rows_texture, int row, float u)
{
	int j = min(int(clamp(u, 0.0, 1.0) * 127.0), 126);
	return floatBitsToUint(texelFetch(rows_texture, ivec2(j, row), 0).r) ^
		floatBitsToUint(texelFetch(rows_texture, ivec2(j + 1, row), 0).r);
}
void main()
{
	uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	for (uint id = gl_GlobalInvocationID.x; id < params.count; id += stride)
	{
		uvec2 c = colors[id];
		uvec4 r0 = rows[id * 3u], r1 = rows[id * 3u + 1u], r2 = rows[id * 3u + 2u];
		// The distance over the half extents, largest axis; no offset on an axis counts 0.
		vec3 d = abs(uintBitsToFloat(uvec3(r0.w, r1.w, r2.w)) - randomizer.centre);
		vec3 q = mix(vec3(0.0), d / abs(randomizer.half_extents), greaterThan(d, vec3(0.0)));
		float n = max(q.x, max(q.y, q.z));
		uint looked = c.x;
		if (n <= 1.0)
		{
			if (randomizer.curve_row >= 0)
				looked ^= two_texels(CurveTexture, randomizer.curve_row, 1.0 - n);
			if (randomizer.gradient_row >= 0)  // at the instance's random value; its index stands in
				looked ^= two_texels(s_Gradients, randomizer.gradient_row, float(id & 127u) / 127.0);
		}
		if (color.use_gradient != 0 && color.gradient_row >= 0)  // at the factor, 1 here
			looked ^= two_texels(s_Gradients, color.gradient_row, 1.0);
		uint salt = params.salt & looked;
		rows[id * 3u] = r0 ^ uvec4(salt);
		rows[id * 3u + 1u] = r1 ^ uvec4(salt);
		rows[id * 3u + 2u] = r2 ^ uvec4(salt);
		colors[id] = c ^ uvec2(salt);
	}
}
)";

std::unique_ptr<ShaderProgram> build_chain_program(const InstanceModifierCode& code) {
  return shaderBuildCompute(kProcessModifiersTemplate,
                            ShaderDefines{{kInlineModifiersParamsBlock, code.params},
                                          {kInlineModifiersPreSpawnBlock, code.pre_spawn},
                                          {kInlineModifiersPostSpawnBlock, code.post_spawn}});
}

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
    s->chain_pass = build_chain_program(s->chain);
    s->bytes = shaderBuildComputeFromString("instance_bytes", kInstanceBytes, ShaderDefines{});

    // The parts: each member alone, and a second randomiser like the first whose block
    // names no curve row (its curve is then the identity: the same weight here, no reads).
    EngineComponent* flat = ComponentTypeRegistry[instancemodifierrandomizerfx::kTypeIndex].factory("R_flat");
    CurrentRoot->AddComponent(flat);
    for (float& v : dynamic_cast<instancemodifierrandomizerfx*>(flat)->falloff_radius.value) v = 1e6f;
    flat->Process(nullptr, Timestep{});
    GpuBuffer* flat_block = dynamic_cast<InstanceModifierComponent*>(flat)->params_buffer();
    const int32_t no_row = -1;
    std::memcpy(flat_block->cpu_data.get() + 12, &no_row, sizeof(no_row));
    gpubufferUploadNow(flat_block, 0, flat_block->size, flat_block->cpu_data.get());
    instancing_collect_modifier_code({}, {link_of(randomizer)}, s->randomizer);
    instancing_collect_modifier_code({}, {link_of(flat)}, s->randomizer_no_curve);
    instancing_collect_modifier_code({}, {link_of(color)}, s->color);
    s->pass_bytes.post_spawn = fmt::format(kZeroTransform, "");
    s->weight.params = s->randomizer.params;
    s->weight.bindings = s->randomizer.bindings;
    s->weight.post_spawn =
        fmt::format(kZeroTransform, "instance_randomizer_weight(VM0_params, instance_translation(instance)) * ");
    s->pass_bytes_pass = build_chain_program(s->pass_bytes);
    s->weight_pass = build_chain_program(s->weight);
    s->randomizer_pass = build_chain_program(s->randomizer);
    s->color_pass = build_chain_program(s->color);
    s->chain_bytes = shaderBuildComputeFromString("instance_chain_bytes", kChainBytes, ShaderDefines{});
    s->chain_lookups = shaderBuildComputeFromString("instance_chain_lookups", kChainLookups, ShaderDefines{});
    s->randomizer_block = dynamic_cast<InstanceModifierComponent*>(randomizer)->params_buffer();
    s->color_block = dynamic_cast<InstanceModifierComponent*>(color)->params_buffer();
    if (s->empty_pass->failed || s->chain_pass->failed || s->bytes->failed || s->chain.bindings.size() != 2 ||
        s->randomizer_pass->failed || s->color_pass->failed || s->chain_bytes->failed || s->chain_lookups->failed ||
        s->pass_bytes_pass->failed || s->weight_pass->failed) {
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

void floor_pass(Setup& s, ShaderProgram* program = nullptr) {
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(program ? program : s.bytes.get())) {
    BufferBindingMap bindings;
    instancing_bind_buffers(s.big, bindings, std::string());
    const uint32_t params[2] = {kPassCount, 0};
    bindings["InstanceBytesParamsBuffer"] = BufferBinding::CpuData(params, sizeof(params));
    ctx.BindBuffers(bindings);
    if (program == s.chain_lookups.get()) {
      BufferBindingMap blocks;
      blocks["RandomizerBlock"] = BufferBinding::Whole(s.randomizer_block);
      blocks["ColorBlock"] = BufferBinding::Whole(s.color_block);
      ctx.BindBuffers(blocks);
      if (!curveGetTexture()) curveUploadTexture();
      if (!gradientGetTexture()) gradientBakeTexture({});
      TextureBindingMap textures;
      textures[kCurveTextureName] = TextureBinding::SampledMip0(curveGetTexture(), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
      textures[kInstanceGradientTextureBinding] =
          TextureBinding::SampledMip0(gradientGetTexture(), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
      ctx.BindTextures(textures);
    }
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
    timed([&] { floor_pass(s, s.chain_bytes.get()); });
    timed([&] { floor_pass(s, s.chain_lookups.get()); });
    timed([&] { floor_pass(s); });
    timed(empty);
    timed(chain);
  }
  double floor_sum = 0.0, lookups_sum = 0.0, set_floor_sum = 0.0, empty_sum = 0.0, chain_sum = 0.0;
  for (auto _ : state) {
    floor_sum += timed([&] { floor_pass(s, s.chain_bytes.get()); });
    lookups_sum += timed([&] { floor_pass(s, s.chain_lookups.get()); });
    set_floor_sum += timed([&] { floor_pass(s); });
    empty_sum += timed(empty);
    const double chain_seconds = timed(chain);
    chain_sum += chain_seconds;
    state.SetIterationTime(chain_seconds);
  }
  if (s.empty.program_failed || s.chain.program_failed) state.SkipWithError("a pass could not run");
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_sum / n * 1e3;
  state.counters["floor_with_curve_ms"] = lookups_sum / n * 1e3;
  state.counters["floor_with_curve_over_empty"] = lookups_sum / empty_sum;
  state.counters["set_floor_ms"] = set_floor_sum / n * 1e3;
  state.counters["empty_ms"] = empty_sum / n * 1e3;
  state.counters["chain_ms"] = chain_sum / n * 1e3;
  state.counters["chain_over_empty"] = chain_sum / empty_sum;
  state.counters["chain_over_floor"] = chain_sum / floor_sum;
  state.counters["chain_over_floor_with_curve"] = chain_sum / lookups_sum;
}

void BM_ModifierPassParts(benchmark::State& state) {
  Setup& s = setup();
  auto run = [&s](ShaderProgram* program, InstanceModifierCode& code) {
    return [&s, program, &code] { instancing_dispatch_modifier_program(s.big, program, kPassCount, {}, {}, code); };
  };
  struct Row {
    const char* counter;
    std::function<void()> record;
    double sum = 0.0;
  };
  std::vector<Row> rows;
  rows.push_back({"floor_ms", [&s] { floor_pass(s, s.chain_bytes.get()); }});
  rows.push_back({"floor_with_curve_ms", [&s] { floor_pass(s, s.chain_lookups.get()); }});
  rows.push_back({"set_floor_ms", [&s] { floor_pass(s); }});
  rows.push_back({"empty_ms", run(s.empty_pass.get(), s.empty)});
  rows.push_back({"pass_bytes_ms", run(s.pass_bytes_pass.get(), s.pass_bytes)});
  rows.push_back({"randomizer_weight_ms", run(s.weight_pass.get(), s.weight)});
  rows.push_back({"randomizer_ms", run(s.randomizer_pass.get(), s.randomizer)});
  rows.push_back({"randomizer_no_curve_ms", run(s.randomizer_pass.get(), s.randomizer_no_curve)});
  rows.push_back({"color_ms", run(s.color_pass.get(), s.color)});
  rows.push_back({"chain_ms", run(s.chain_pass.get(), s.chain)});
  for (int i = 0; i < 2; ++i)
    for (Row& row : rows) timed(row.record);
  for (auto _ : state) {
    for (Row& row : rows) {
      const double seconds = timed(row.record);
      row.sum += seconds;
      if (std::string(row.counter) == "chain_ms") state.SetIterationTime(seconds);
    }
  }
  for (const InstanceModifierCode* code :
       {&s.empty, &s.pass_bytes, &s.weight, &s.randomizer, &s.randomizer_no_curve, &s.color, &s.chain})
    if (code->program_failed) state.SkipWithError("a pass could not run");
  const double n = static_cast<double>(state.iterations());
  for (const Row& row : rows) state.counters[row.counter] = row.sum / n * 1e3;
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
BENCHMARK(BM_ModifierPassParts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(BM_ProcessBesideUpload)->Arg(85)->Arg(86)->Arg(87)->Unit(benchmark::kMicrosecond)->UseManualTime()
    ->Iterations(300);
