// The composite of a project frame at 1920 x 1080 (compositeRecord in player mode:
// the simple composite alone at blend factor 1, then the composite plus the temporal
// resolve at blend factor 0.5), each recorded, submitted and waited for, against the
// baseline: one compute pass over the same pixels that reads every image the simple
// composite binds once per pixel and writes the target once. Every pixel holds a
// surface, so the composite takes its longest path. On lavapipe the "GPU" is
// the CPU: read the ratios, not the absolute figures. The target is the composite plus
// resolve within three times the baseline.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_composite
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_deferred.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_render_settings.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Reads each of the simple composite's twelve images once and writes their sum.
constexpr const char* kBaselineSource = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba16f) uniform writeonly image2D imTarget;
uniform sampler2D sAlbedo;
uniform sampler2D sTextureDepth;
uniform usampler2D sNormalMaterial;
uniform sampler2D sShadow;
uniform sampler2D sScreenSpaceOcclusion;
uniform sampler2D sSSR;
uniform sampler2D sVoxelLighting;
uniform sampler2D sVoxelOcclusion;
uniform sampler2D sVolumetricFog;
uniform sampler2D sVolumetricLight;
uniform sampler2D sParticles;
uniform usampler2D sMetalnessRoughnessMaterialTags;
void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(p, imageSize(imTarget)))) return;
	vec4 sum = texelFetch(sAlbedo, p, 0) + texelFetch(sTextureDepth, p, 0) + vec4(texelFetch(sNormalMaterial, p, 0))
	         + texelFetch(sShadow, p, 0) + texelFetch(sScreenSpaceOcclusion, p, 0) + texelFetch(sSSR, p, 0)
	         + texelFetch(sVoxelLighting, p, 0) + texelFetch(sVoxelOcclusion, p, 0) + texelFetch(sVolumetricFog, p, 0)
	         + texelFetch(sVolumetricLight, p, 0) + texelFetch(sParticles, p, 0)
	         + vec4(texelFetch(sMetalnessRoughnessMaterialTags, p, 0));
	imageStore(imTarget, p, sum);
}
)";

struct Device {
  RenderTargets* layer = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> destination;
  std::unique_ptr<ShaderProgram> baseline;
  TextureBindingMap baseline_textures;

  Device() {
    layer = bench::open_deferred_layer("composite", kWidth, kHeight);
    destination = fbCreate("destination");
    fbAttach(destination.get(), GFXAPI::FB_SLOT_COLOR0, layer->Texture(RT_DEBUG0));
    if (!deferredRenderBegin(destination.get())) std::exit(1);
    fbPop();
    deferredClearRenderBuffers();
    {
      // Every pixel holds a surface, so the composite takes its full path everywhere.
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      const uint32_t surface[4] = {0, 0, 0, 0};
      txtClearInteger(ctx, layer->Texture(RT_NORMAL_ATTRIBUTE)->id, 0, surface);
      ctx.EndRender();
    }

    baseline = shaderCreateComputeProgram(
        shaderBuildGenericFromString("composite_baseline", kBaselineSource, SHADER_STAGE_COMPUTE, {}));
    if (!baseline || baseline->failed) {
      std::fprintf(stderr, "The baseline program did not build\n");
      std::exit(1);
    }
    const RenderTargets& t = *layer;
    const int32_t nearest = GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0;
    TextureBindingMap& m = baseline_textures;
    m["sAlbedo"] = TextureBinding::SampledMip0(t.Current(RT_COLOR0), nearest);
    m["sTextureDepth"] = TextureBinding::SampledMip0(t.Current(RT_DEPTH0), nearest);
    m["sNormalMaterial"] = TextureBinding::SampledMip0(t.Texture(RT_NORMAL_ATTRIBUTE), nearest);
    m["sMetalnessRoughnessMaterialTags"] =
        TextureBinding::SampledMip0(t.Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS), nearest);
    m["sShadow"] = TextureBinding::SampledMip0(t.Texture(RT_GLOBAL_SHADOWS), nearest);
    m["sScreenSpaceOcclusion"] = TextureBinding::SampledMip0(t.Texture(RT_HBAO), nearest);
    m["sSSR"] = TextureBinding::SampledMip0(DeferredShared.ssr_dest_texture, nearest);
    m["sVoxelLighting"] =
        TextureBinding::SampledMip0(t.CurrentFramebuffer(RT_FB_VOXEL_LIGHTING0)->attachments[2].texture, nearest);
    m["sVoxelOcclusion"] =
        TextureBinding::SampledMip0(t.CurrentFramebuffer(RT_FB_VOXEL_LIGHTING0)->attachments[3].texture, nearest);
    m["sVolumetricFog"] =
        TextureBinding::SampledMip0(t.CurrentFramebuffer(RT_FB_VOLUMETRIC_FOG0)->attachments[2].texture, nearest);
    m["sVolumetricLight"] = TextureBinding::SampledMip0(t.Texture(RT_VOLUMETRIC_LIGHTS), nearest);
    m["sParticles"] = TextureBinding::SampledMip0(DeferredShared.blended_particles, nearest);
    m["imTarget"] = TextureBinding::StorageImage(t.Current(RT_FINAL_COMPOSITE0), 0);
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }
};

Device& device() {
  static Device instance;
  return instance;
}

void next_frame(benchmark::State& state) {
  state.PauseTiming();
  GFXAPI::GetDeviceContext()->BeginFrame();
  state.ResumeTiming();
}

void read_every_image_once(Device& dev) {
  const BufferBindingMap no_buffers;
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(dev.baseline.get()))
    deferredDispatch(ctx, kWidth, kHeight, deferredCompositeGroups(kWidth), deferredCompositeGroups(kHeight), nullptr,
                     dev.baseline_textures, no_buffers);
  ctx.EndRender();
}

void BM_ReadEveryImageOnce(benchmark::State& state) {
  Device& dev = device();
  VkDevice logical = vulkanState().device->logical_device;
  read_every_image_once(dev);  // the pipeline and first transitions outside the timing
  vkDeviceWaitIdle(logical);
  GFXAPI::GetDeviceContext()->BeginFrame();
  for (auto _ : state) {
    read_every_image_once(dev);
    vkDeviceWaitIdle(logical);
    next_frame(state);
  }
}

void run_composite(benchmark::State& state, float blend) {
  device();
  VkDevice logical = vulkanState().device->logical_device;
  SceneRenderSettings settings;
  settings.taa_new_frame_blend = blend;
  const Timestep timestep{1.0f, 0.01f, false};
  // The pass as the frame records it: in a plain context of its own.
  auto composite = [&] {
    GFXAPI::ScopedPlainContext ctx;
    compositeRecord(ctx, {&settings, timestep});
  };
  composite();  // first transitions outside the timing
  vkDeviceWaitIdle(logical);
  GFXAPI::GetDeviceContext()->BeginFrame();
  for (auto _ : state) {
    composite();
    vkDeviceWaitIdle(logical);
    next_frame(state);
  }
}

void BM_Composite(benchmark::State& state) { run_composite(state, 1.0f); }
void BM_CompositeAndResolve(benchmark::State& state) { run_composite(state, 0.5f); }

BENCHMARK(BM_ReadEveryImageOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Composite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompositeAndResolve)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
