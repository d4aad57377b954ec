// The volumetric fog and the voxel-lighting chain of a project frame at 1920 x 1080 over
// 256^3 voxel volumes (volumetricFogRecord at the default "Trace Step" of 50, and
// voxelLightingRecord with diffuse and specular on, 8 and 1 cones, with and
// without the denoising blur), each recorded, submitted and waited for, against the
// baseline: one compute pass that reads the depth once per pixel and writes the same
// target bytes (the fog image, or the lighting and occlusion images). Between frames the
// texture pool's marks are cleared as the frame driver clears them, so the passes reuse
// their pooled textures as they do in a running project. The camera sits
// in the middle of the voxel box, every pixel holds a surface, and the volume is thinly
// occupied so that rays and cones travel far. On lavapipe the "GPU" is the CPU: read
// the ratios, not the absolute figures. The fog's target is within eight times the
// baseline. For the fog and its baseline the CPU column is the whole process's CPU time
// (the driver's threads included), steadier than wall time on a busy machine.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_voxel_fog_lighting
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_deferred.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/passes/volumetric_fog/volumetric_fog_pass.h"
#include "engine/renderer/passes/voxel_lighting/voxel_lighting_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr uint32_t kVoxels = 256;

// Reads the depth once and writes one texel of each target.
constexpr const char* kBaselineSource = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba16f) uniform writeonly image2D imTarget;
uniform sampler2D sTextureDepth;
void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(p, imageSize(imTarget)))) return;
	imageStore(imTarget, p, texelFetch(sTextureDepth, p, 0));
}
)";

GFXAPI::Texture* make_volume(const char* name, GFXAPI::ImageType type, float value) {
  auto* texture = new GFXAPI::Texture;
  texture->kind = GFXAPI::TEXTURE_KIND_VOLUME;
  texture->width = texture->height = kVoxels;
  texture->depth = kVoxels;
  texture->mips = 9;
  texture->type = type;
  texture->name = name;
  if (!txtCreateImage(texture)) {
    std::fprintf(stderr, "The volume %s could not be made\n", name);
    std::exit(1);
  }
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  const float colour[4] = {value, value, value, 1.0f};
  txtClear(ctx, texture->id, -1, colour);
  ctx.EndRender();
  return texture;
}

struct Device {
  RenderTargets* layer = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> destination;
  std::unique_ptr<ShaderProgram> baseline;
  RaytraceScene scene;
  VoxelFogSettings settings{};

  Device() {
    layer = bench::open_deferred_layer("voxel_fog_lighting", kWidth, kHeight);
    destination = fbCreate("destination");
    fbAttach(destination.get(), GFXAPI::FB_SLOT_COLOR0, layer->Texture(RT_DEBUG0));
    if (!deferredRenderBegin(destination.get())) std::exit(1);
    fbPop();
    deferredClearRenderBuffers();
    Camera camera;
    camera.fov = 60.0f;
    camera.aspect = static_cast<float>(kWidth) / static_cast<float>(kHeight);
    camera.near_plane = 0.1f;
    camera.far_plane = 40.0f;
    entSetupTransformation(&camera);
    matInverseRigid3x4(camera.world, camera.view);
    layer->camera = camera;
    layer->previous_camera = camera;
    {
      // Every pixel holds a surface some way into the volume.
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      const uint32_t surface[4] = {0, 0, 0, 0};
      txtClearInteger(ctx, layer->Texture(RT_NORMAL_ATTRIBUTE)->id, 0, surface);
      txtClearDepthAttachments(ctx, {layer->Current(RT_DEPTH0)->id}, 0.999f);
      ctx.EndRender();
    }

    scene.voxel_colours = make_volume("VoxelColors", GFXAPI::IMG_RGB9E5, 0.02f);
    scene.voxel_occupancy = make_volume("VoxelOccupancy", GFXAPI::IMG_R8, 0.02f);
    scene.bbox_buffer = gpubufferCreateGpuOnly("BBoxBuffer", 224);
    const float bounds[8] = {-16, -16, -16, 0, 16, 16, 16, 0};
    gpubufferUploadNow(scene.bbox_buffer, 128, sizeof(bounds), bounds);
    scene.voxelized_geometry_count = 1;

    // The scene player's defaults.
    settings.fog_enabled = 1;
    settings.scattering = 10.0f;
    settings.sampling_mip = 3.5f;
    settings.trace_step = 50.0f;
    settings.absorption_factor = 0.5f;
    settings.tint[0] = settings.tint[1] = settings.tint[2] = 1.0f;
    settings.noise_base = 0.1f;
    settings.noise_strength = 1.0f;
    settings.temporal_accumulation_factor = 0.75f;
    settings.trace_max_range = 30.0f;
    settings.enabled = 1;
    settings.diffuse = 1;
    settings.specular = 1;
    settings.diffuse_samples = 8;
    settings.specular_samples = 1;
    settings.light_falloff = 0.1f;
    settings.occlusion_falloff = 0.1f;
    settings.light_trace_distance_scale = 1.0f;
    settings.light_smoothing_position_factor = 1.0f;
    settings.light_smoothing_normal_factor = 4.0f;
    settings.light_smoothing_color_factor = 1.0f;
    settings.illumination_blend = 0.5f;
    settings.illumination_gamma = 1.0f;
    settings.occlusion_blend = 0.5f;
    settings.occlusion_gamma = 1.0f;

    baseline = shaderCreateComputeProgram(
        shaderBuildGenericFromString("voxel_baseline", kBaselineSource, SHADER_STAGE_COMPUTE, {}));
    if (!baseline || baseline->failed) {
      std::fprintf(stderr, "The baseline program did not build\n");
      std::exit(1);
    }
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }
};

Device& device() {
  static Device instance;
  return instance;
}

void stream(Device& dev, GFXAPI::Texture* target) {
  TextureBindingMap textures;
  textures["sTextureDepth"] =
      TextureBinding::SampledMip0(dev.layer->Current(RT_DEPTH0), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  textures["imTarget"] = TextureBinding::StorageImage(target, 0);
  const BufferBindingMap no_buffers;
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(dev.baseline.get()))
    deferredDispatch(ctx, kWidth, kHeight, (kWidth + 7) / 8, (kHeight + 7) / 8, nullptr, textures, no_buffers);
  ctx.EndRender();
}

template <typename Work>
void run(benchmark::State& state, Work work) {
  VkDevice logical = vulkanState().device->logical_device;
  // Between frames, as the frame driver does: a new device frame, and the texture pool's
  // marks cleared so the passes take back the textures they used the frame before.
  const auto next_frame = [] {
    GFXAPI::GetDeviceContext()->BeginFrame();
    txtMarkAllCachedFree();
  };
  work();  // pipelines, pooled textures and first transitions outside the timing
  vkDeviceWaitIdle(logical);
  next_frame();
  for (auto _ : state) {
    work();
    vkDeviceWaitIdle(logical);
    state.PauseTiming();
    next_frame();
    state.ResumeTiming();
  }
}

GFXAPI::Texture* target(Device& dev, int32_t first, int32_t slot) {
  return dev.layer->CurrentFramebuffer(first)->attachments[slot].texture;
}

void BM_StreamFogTarget(benchmark::State& state) {
  Device& dev = device();
  run(state, [&] { stream(dev, target(dev, RT_FB_VOLUMETRIC_FOG0, 2)); });
}

void BM_VolumetricFog(benchmark::State& state) {
  Device& dev = device();
  const Timestep timestep{1.0f, 0.016f, false};
  run(state, [&] {
    GFXAPI::ScopedPlainContext ctx;
    volumetricFogRecord(ctx, {&dev.scene, &dev.settings, timestep});
  });
}

void BM_StreamVoxelLightingTargets(benchmark::State& state) {
  Device& dev = device();
  run(state, [&] {
    stream(dev, target(dev, RT_FB_VOXEL_LIGHTING0, 2));
    stream(dev, target(dev, RT_FB_VOXEL_LIGHTING0, 3));
  });
}

void run_lighting(benchmark::State& state, bool denoise) {
  Device& dev = device();
  VoxelFogSettings settings = dev.settings;
  settings.denoise_diffuse = denoise ? 1 : 0;
  const Timestep timestep{1.0f, 0.016f, false};
  run(state, [&] {
    GFXAPI::ScopedPlainContext ctx;
    voxelLightingRecord(ctx, {&dev.scene, &settings, timestep});
  });
}

void BM_VoxelLighting(benchmark::State& state) { run_lighting(state, false); }
void BM_VoxelLightingWithBlur(benchmark::State& state) { run_lighting(state, true); }

// The first submissions of a run are slow on lavapipe: the baselines take many iterations.
BENCHMARK(BM_StreamFogTarget)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_VolumetricFog)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);
BENCHMARK(BM_StreamVoxelLightingTargets)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_VoxelLighting)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VoxelLightingWithBlur)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
