// The texture merge at the full internal size, rgba16f, beside its baseline in the same
// run: a compute pass that copies the same image (1920 x 1080 rgba16f, each texel read
// once and written once) with nothing in between. Target: the merge
// (label, timing scope, block and bindings included) within 1.5 times the baseline.
// Measured for two linked sources and for source 1 with the feedback of the output.
// BM_MergeFloor is not the merge: the least a merge of two sources must do, with its
// bindings, block and groups, for reference beside the copy: each source fetched once,
// their sum stored, no other maths. BM_MergeFloorInRowOrder is that floor with each
// source's factor and base, handing out the texels in row order as the merge does on the
// CPU rasteriser (the copy and BM_MergeFloor go by 8 x 8 tiles).
// Each iteration is recorded, submitted and waited for.
// On lavapipe the "GPU" is the CPU: read the ratio, not the absolute figures.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_texproc_merge
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_deferred.h"
#include "components/image/texproc_merge.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/renderer/buffer_bindings.h"
#include "support/test_components.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

constexpr const char* kBaselineSource = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
uniform sampler2D sSource1;
layout(rgba16f) uniform writeonly image2D imDest;
void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imDest);
	if (p.x >= size.x || p.y >= size.y) return;
	imageStore(imDest, p, texelFetch(sSource1, p, 0));
}
)";

constexpr const char* kFloorSource = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
uniform sampler2D sSource1;
uniform sampler2D sSource2;
layout(rgba16f) uniform image2D imDest;
void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	imageStore(imDest, p, texelFetch(sSource1, p, 0) + texelFetch(sSource2, p, 0));
}
)";

constexpr const char* kFloorInRowOrderSource = R"(#version 460
#extension GL_KHR_shader_subgroup_basic : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(std140) uniform TextureProcessParamsBuffer
{
	ivec2 size;
	vec2 size_inv;
	int operation;
	int output_as_source2;
	float source1_factor;
	float source2_factor;
	float source1_base;
	float source2_base;
};
uniform sampler2D sSource1;
uniform sampler2D sSource2;
layout(rgba16f) uniform image2D imDest;
void main()
{
	uint texel = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 64u +
	             gl_SubgroupID * gl_SubgroupSize + gl_SubgroupInvocationID;
	uint row = gl_NumWorkGroups.x * 8u;
	ivec2 p = ivec2(texel % row, texel / row);
	imageStore(imDest, p, texelFetch(sSource1, p, 0) * source1_factor + source1_base +
	                      texelFetch(sSource2, p, 0) * source2_factor + source2_base);
}
)";

GFXAPI::Texture* filled(const char* name, float value) {
  GFXAPI::Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA16F);
  if (!texture) {
    std::fprintf(stderr, "No %s texture\n", name);
    std::exit(1);
  }
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  const float colour[4] = {value, value * 0.5f, value * 0.25f, 1.0f};
  txtClear(ctx, texture->id, 0, colour);
  ctx.EndRender();
  return texture;
}

struct Device {
  std::unique_ptr<texprocessmergefx> merge;
  std::unique_ptr<ShaderProgram> baseline, floor_program, floor_in_row_order;
  GFXAPI::Texture* source1 = nullptr;
  GFXAPI::Texture* source2 = nullptr;
  GFXAPI::Texture* baseline_target = nullptr;

  Device() {
    bench::open_deferred_layer("texproc_merge", kWidth, kHeight);
    ProjectContext::MakeCurrent(ProjectContext::Create("bench"));
    source1 = filled("source 1", 0.5f);
    source2 = filled("source 2", 0.25f);
    auto* p1 = new TexturePublisher("source 1", source1);
    auto* p2 = new TexturePublisher("source 2", source2);
    CurrentRoot->AddComponent(p1);
    CurrentRoot->AddComponent(p2);
    merge = std::make_unique<texprocessmergefx>("Merge");
    merge->operation.value[0] = 1.0f;  // add
    merge->source1_pin->connections = {p1->out->id};
    merge->source2_pin->connections = {p2->out->id};
    merge->OnInputConnected(merge->source1_pin->id);
    merge->Generate();
    if (!merge->image() || !merge->program() || merge->program()->failed) {
      std::fprintf(stderr, "The merge has no program or image\n");
      std::exit(1);
    }
    baseline = shaderCreateComputeProgram(
        shaderBuildGenericFromString("texproc_merge_baseline", kBaselineSource, SHADER_STAGE_COMPUTE, {}));
    floor_program = shaderCreateComputeProgram(
        shaderBuildGenericFromString("texproc_merge_floor", kFloorSource, SHADER_STAGE_COMPUTE, {}));
    floor_in_row_order = shaderCreateComputeProgram(shaderBuildGenericFromString(
        "texproc_merge_floor_in_row_order", kFloorInRowOrderSource, SHADER_STAGE_COMPUTE, {}));
    if (!baseline || baseline->failed || !floor_program || floor_program->failed || !floor_in_row_order ||
        floor_in_row_order->failed) {
      std::fprintf(stderr, "The baseline or floor program did not build\n");
      std::exit(1);
    }
    baseline_target = txtCreate("baseline target", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA16F);
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }
};

Device& device() {
  static Device instance;
  return instance;
}

void BM_CopyRgba16fImage(benchmark::State& state) {
  Device& dev = device();
  TextureBindingMap textures;
  textures["sSource1"] = TextureBinding::SampledMip0(dev.source1, GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0);
  textures["imDest"] = TextureBinding::StorageImage(dev.baseline_target, 0);
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(dev.baseline.get())) {
      ctx.BindTextures(textures);
      ctx.Dispatch(kWidth / 8, kHeight / 8, 1);
      ctx.BarrierTexture(dev.baseline_target->id);
    }
    ctx.EndRender();
  });
}

void BM_MergeTwoSources(benchmark::State& state) {
  Device& dev = device();
  dev.merge->output_as_source2.value[0] = 0.0f;
  bench::measure_recorded(state, [&] { dev.merge->Generate(); });
}

void BM_MergeFeedback(benchmark::State& state) {
  Device& dev = device();
  dev.merge->output_as_source2.value[0] = 1.0f;
  bench::measure_recorded(state, [&] { dev.merge->Generate(); });
}

// The merge's bindings and block (two sources, no feedback) with a floor program.
void run_floor(benchmark::State& state, ShaderProgram* program) {
  Device& dev = device();
  dev.merge->output_as_source2.value[0] = 0.0f;
  const TextureProcessMergeParams params = dev.merge->Params(dev.source1, dev.source2);
  TextureBindingMap textures;
  textures["sSource1"] = TextureBinding::SampledMip0(dev.source1, GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0);
  textures["sSource2"] = TextureBinding::SampledMip0(dev.source2, GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0);
  textures["imDest"] = TextureBinding::StorageImage(dev.merge->image(), 0);
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(program)) {
      BufferBindingMap storage;
      BufferBindingMap& buffers = buffer_bindings_create(storage);
      buffers[texprocessmergefx::kParamsBlock] = BufferBinding::CpuData(&params, sizeof(params));
      ctx.BindBuffers(buffers);
      ctx.BindTextures(textures);
      ctx.Dispatch(kWidth / 8, kHeight / 8, 1);
      ctx.BarrierTexture(dev.merge->image()->id);
    }
    ctx.EndRender();
  });
}

void BM_MergeFloor(benchmark::State& state) { run_floor(state, device().floor_program.get()); }
void BM_MergeFloorInRowOrder(benchmark::State& state) { run_floor(state, device().floor_in_row_order.get()); }

BENCHMARK(BM_CopyRgba16fImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeTwoSources)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeFeedback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeFloorInRowOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
