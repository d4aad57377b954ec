// The from-normals generator at the full internal size beside its baseline in the same
// run: a compute pass that copies the same bytes (the 1920 x 1080 r32ui normal target
// read once through the same sampled binding, an rgba8 image written once) with no
// decoding in between. Target: the generation, label, timing scope and bindings
// included, within 2 times the baseline. Each iteration is recorded, submitted and
// waited for.
// On lavapipe the "GPU" is the CPU: read the ratio, not the absolute figures.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_texgen_from_normal
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_deferred.h"
#include "components/image/texgen_from_normal.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/project_context.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Reads each packed word once and stores its four bytes.
constexpr const char* kBaselineSource = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
uniform usampler2D imNormalMaterial;
layout(rgba8) uniform writeonly image2D imTarget;
void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imTarget);
	if (p.x >= size.x || p.y >= size.y) return;
	uint w = textureLod(imNormalMaterial, (vec2(p) + 0.5) / vec2(size), 0.0).r;
	imageStore(imTarget, p, unpackUnorm4x8(w));
}
)";

struct Device {
  RenderTargets* layer = nullptr;
  std::unique_ptr<texgenfromnormalfx> generator;
  std::unique_ptr<ShaderProgram> baseline;
  GFXAPI::Texture* baseline_target = nullptr;

  Device() {
    layer = bench::open_deferred_layer("texgen_from_normal", kWidth, kHeight);
    ProjectContext::MakeCurrent(ProjectContext::Create("bench"));
    generator = std::make_unique<texgenfromnormalfx>("Normals");
    ShaderProgram* program =
        texgen_class_program(texgenfromnormalfx::kClassName, texgenfromnormalfx::kProgramPath);
    if (!program || program->failed || !generator->image()) {
      std::fprintf(stderr, "The from-normals generator has no program or image\n");
      std::exit(1);
    }
    baseline = shaderCreateComputeProgram(
        shaderBuildGenericFromString("from_normals_baseline", kBaselineSource, SHADER_STAGE_COMPUTE, {}));
    if (!baseline || baseline->failed) {
      std::fprintf(stderr, "The baseline program did not build\n");
      std::exit(1);
    }
    baseline_target = txtCreate("baseline target", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA8);
    // Every texel a drawn normal (not the empty bit): the generator decodes everywhere.
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    const uint32_t word[4] = {(12000u) | (20000u << 15), 0, 0, 0};
    txtClearInteger(ctx, layer->Texture(RT_NORMAL_ATTRIBUTE)->id, 0, word);
    ctx.EndRender();
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }
};

Device& device() {
  static Device instance;
  return instance;
}

void BM_CopyPackedNormalsToRgba8(benchmark::State& state) {
  Device& dev = device();
  TextureBindingMap textures;
  textures["imNormalMaterial"] = TextureBinding::SampledMip0(dev.layer->Texture(RT_NORMAL_ATTRIBUTE),
                                                             GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  textures["imTarget"] = TextureBinding::StorageImage(dev.baseline_target, 0);
  const BufferBindingMap no_buffers;
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(dev.baseline.get()))
      deferredDispatch(ctx, kWidth, kHeight, kWidth / 8, kHeight / 8, nullptr, textures, no_buffers);
    ctx.EndRender();
  });
}

void BM_FromNormalsObjectSpace(benchmark::State& state) {
  Device& dev = device();
  dev.generator->worldspace_normal.value[0] = 0.0f;
  bench::measure_recorded(state, [&] { dev.generator->Generate(Timestep{}); });
}

void BM_FromNormalsWorldSpace(benchmark::State& state) {
  Device& dev = device();
  dev.generator->worldspace_normal.value[0] = 1.0f;
  bench::measure_recorded(state, [&] { dev.generator->Generate(Timestep{}); });
}

BENCHMARK(BM_CopyPackedNormalsToRgba8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FromNormalsObjectSpace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FromNormalsWorldSpace)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
