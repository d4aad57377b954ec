// The mask-from-tags generator at the full internal size beside its baseline in the same
// run: a compute pass that streams the same bytes (the 1920 x 1080 rgba16ui tags target
// read once, an r8 image written once) with no test in between. Target: the generation,
// label, timing scope and bindings included, within 1.5 times the baseline. Each
// iteration is recorded, submitted and waited for.
// On lavapipe the "GPU" is the CPU: read the ratio, not the absolute figures.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_texture_generator
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_deferred.h"
#include "components/image/texgen_mask_from_tags.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/project_context.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Reads each texel's tag words once and writes one byte.
constexpr const char* kBaselineSource = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba16ui) uniform readonly uimage2D imMetalnessRoughnessMaterialTags;
layout(r8) uniform writeonly image2D imTarget;
void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(p, imageSize(imTarget)))) return;
	uvec4 t = imageLoad(imMetalnessRoughnessMaterialTags, p);
	imageStore(imTarget, p, vec4(float(t.z | t.w) * (1.0 / 65535.0)));
}
)";

struct Device {
  RenderTargets* layer = nullptr;
  std::unique_ptr<texgenmaskfromtagsfx> generator;
  std::unique_ptr<ShaderProgram> baseline;
  GFXAPI::Texture* baseline_target = nullptr;

  Device() {
    layer = bench::open_deferred_layer("texture_generator", kWidth, kHeight);
    ProjectContext::MakeCurrent(ProjectContext::Create("bench"));
    generator = std::make_unique<texgenmaskfromtagsfx>("Tags");
    ShaderProgram* program =
        texgen_class_program(texgenmaskfromtagsfx::kClassName, texgenmaskfromtagsfx::kProgramPath);
    if (!program || program->failed || !generator->image()) {
      std::fprintf(stderr, "The mask-from-tags generator has no program or image\n");
      std::exit(1);
    }
    TagIndexMap = {{"hero", 3}, {"crowd", 17}};
    generator->tags.text = "hero\ncrowd";
    baseline = shaderCreateComputeProgram(
        shaderBuildGenericFromString("mask_from_tags_baseline", kBaselineSource, SHADER_STAGE_COMPUTE, {}));
    if (!baseline || baseline->failed) {
      std::fprintf(stderr, "The baseline program did not build\n");
      std::exit(1);
    }
    baseline_target = txtCreate("baseline target", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_R8);
    // Every texel tagged "hero": the generator writes 1 everywhere.
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    const uint32_t tags[4] = {0, 0, 1u << 3, 0};
    txtClearInteger(ctx, layer->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS)->id, 0, tags);
    ctx.EndRender();
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }
};

Device& device() {
  static Device instance;
  return instance;
}

void BM_StreamTagsToR8(benchmark::State& state) {
  Device& dev = device();
  TextureBindingMap textures;
  textures["imMetalnessRoughnessMaterialTags"] =
      TextureBinding::StorageImage(dev.layer->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS), 0);
  textures["imTarget"] = TextureBinding::StorageImage(dev.baseline_target, 0);
  const BufferBindingMap no_buffers;
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(dev.baseline.get()))
      deferredDispatch(ctx, kWidth, kHeight, kWidth / 8, kHeight / 8, nullptr, textures, no_buffers);
    ctx.EndRender();
  });
}

// The generator's program alone, bound as the baseline binds: what the frame around it
// (label, timing scope, the shared buffer bindings) adds is the difference to the next.
void BM_MaskFromTagsProgramOnly(benchmark::State& state) {
  Device& dev = device();
  TextureBindingMap textures;
  textures["imMetalnessRoughnessMaterialTags"] =
      TextureBinding::StorageImage(dev.layer->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS), 0);
  textures["imTarget"] = TextureBinding::StorageImage(dev.generator->image(), 0);
  const MaskFromTagsParams params = dev.generator->Params();
  BufferBindingMap buffers;
  buffers[texgenmaskfromtagsfx::kParamsBlock] = BufferBinding::CpuData(&params, sizeof(params));
  ShaderProgram* program = texgen_class_program(texgenmaskfromtagsfx::kClassName, texgenmaskfromtagsfx::kProgramPath);
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(program))
      deferredDispatch(ctx, kWidth, kHeight, kWidth / 8, kHeight / 8, nullptr, textures, buffers);
    ctx.EndRender();
  });
}

void BM_MaskFromTags(benchmark::State& state) {
  Device& dev = device();
  bench::measure_recorded(state, [&] { dev.generator->Generate(Timestep{}); });
}

BENCHMARK(BM_StreamTagsToR8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MaskFromTagsProgramOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MaskFromTags)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
