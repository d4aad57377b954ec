// The ambient occlusion of a 1920 x 1080 frame (RenderGTAO: the depth pyramid and the
// occlusion pass), recorded, submitted and waited for, against the baseline: one
// compute pass over the same pixels that reads the depth and the normal once per pixel
// and writes the occlusion target once. Every pixel holds a surface about 9 units
// away, and the radius of 1 covers some 150 pixels there, so every sample is taken.
// On lavapipe the "GPU" is the CPU: read the ratio, not the absolute figures. The target
// is both passes within four times the baseline. Time is wall time; the CPU column is the
// whole process's CPU time (the driver's threads included), steadier on a busy machine.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_gtao
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_deferred.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/renderer/deferred_frame.h"
#include "engine/renderer/passes/gtao/gtao_pass.h"
#include "engine/renderer/render_targets.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr float kRadius = 1.0f;

constexpr const char* kBaselineSource = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(r16f) uniform writeonly image2D imTarget;
uniform sampler2D sTextureDepth;
uniform usampler2D sNormalMaterial;
void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(p, imageSize(imTarget)))) return;
	float v = texelFetch(sTextureDepth, p, 0).r + float(texelFetch(sNormalMaterial, p, 0).r & 1u);
	imageStore(imTarget, p, vec4(v));
}
)";

struct Device {
  RenderTargets* layer = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> destination;
  std::unique_ptr<ShaderProgram> baseline;
  TextureBindingMap baseline_textures;

  Device() {
    layer = bench::open_deferred_layer("gtao", kWidth, kHeight);
    Camera& camera = layer->camera;
    camera.fov = 60.0f;
    camera.near_plane = 0.1f;
    camera.far_plane = 100.0f;
    camera.aspect = static_cast<float>(kWidth) / kHeight;
    entSetupTransformation(&camera);
    destination = fbCreate("destination");
    fbAttach(destination.get(), GFXAPI::FB_SLOT_COLOR0, layer->Texture(RT_DEBUG0));
    if (!deferredRenderBegin(destination.get())) std::exit(1);
    fbPop();
    deferredClearRenderBuffers();
    {
      // A surface in every pixel: normal word 0 (bit 31 clear), depth about 9 units.
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      const uint32_t surface[4] = {0, 0, 0, 0};
      txtClearInteger(ctx, layer->Texture(RT_NORMAL_ATTRIBUTE)->id, 0, surface);
      txtClearDepthAttachments(ctx, {layer->Current(RT_DEPTH0)->id}, 0.99f);
      ctx.EndRender();
    }
    baseline = shaderCreateComputeProgram(
        shaderBuildGenericFromString("gtao_baseline", kBaselineSource, SHADER_STAGE_COMPUTE, {}));
    if (!baseline || baseline->failed) {
      std::fprintf(stderr, "The baseline program did not build\n");
      std::exit(1);
    }
    const int32_t nearest = GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0;
    baseline_textures["sTextureDepth"] = TextureBinding::SampledMip0(layer->Current(RT_DEPTH0), nearest);
    baseline_textures["sNormalMaterial"] = TextureBinding::SampledMip0(layer->Texture(RT_NORMAL_ATTRIBUTE), nearest);
    baseline_textures["imTarget"] = TextureBinding::StorageImage(layer->Texture(RT_HBAO), 0);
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

void stream_depth_and_normals(Device& dev) {
  const BufferBindingMap no_buffers;
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(dev.baseline.get()))
    deferredDispatch(ctx, kWidth, kHeight, (kWidth + 7) / 8, (kHeight + 7) / 8, nullptr, dev.baseline_textures,
                     no_buffers, true);
  ctx.EndRender();
}

template <typename Record>
void run(benchmark::State& state, Record record) {
  Device& dev = device();
  VkDevice logical = vulkanState().device->logical_device;
  // Pipelines, the pyramid and first transitions outside the timing. On lavapipe the
  // first record after a new frame still took over a second, and the benchmark then
  // kept one iteration a repetition: two frames of warm-up.
  for (int warm_up = 0; warm_up < 2; ++warm_up) {
    record(dev);
    vkDeviceWaitIdle(logical);
    GFXAPI::GetDeviceContext()->BeginFrame();
  }
  for (auto _ : state) {
    record(dev);
    vkDeviceWaitIdle(logical);
    next_frame(state);
  }
}

void BM_StreamDepthAndNormals(benchmark::State& state) { run(state, stream_depth_and_normals); }
void BM_RenderGTAO(benchmark::State& state) {
  run(state, [](Device& dev) { RenderGTAO(dev.layer->Texture(RT_HBAO), kRadius); });
}

BENCHMARK(BM_StreamDepthAndNormals)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_RenderGTAO)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
