// The screenshot effect's two passes at the full internal size, each recorded, submitted
// and waited for, beside its baseline in the same run:
// - the accumulation of a 1920 x 1080 frame into the 7680 x 4320 rgba32f image against a
//   compute pass that reads and writes every texel of the same image once (target: at
//   most twice the baseline);
// - the pass-through blit of the frame against a plain copy of the same image.
// On lavapipe the "GPU" is the CPU: read the ratios, not the absolute figures.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_screenshot
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_deferred.h"
#include "components/image/screenshot.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Reads every texel of the image once and writes it back changed.
constexpr const char* kBaselineSource = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba32f) uniform image2D imTarget;
void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(p, imageSize(imTarget)))) return;
	imageStore(imTarget, p, imageLoad(imTarget, p) * 0.5 + 0.25);
}
)";

struct Device {
  std::unique_ptr<postscreenshotfx> effect;
  std::unique_ptr<ShaderProgram> baseline;
  GFXAPI::Texture* frame = nullptr;
  GFXAPI::Texture* copy = nullptr;
  Camera camera;

  Device() {
    bench::open_deferred_layer("screenshot", kWidth, kHeight);
    effect = std::make_unique<postscreenshotfx>("Shot");
    if (!effect->program || effect->program->failed || !effect->supersampled) {
      std::fprintf(stderr, "The screenshot effect has no program or image\n");
      std::exit(1);
    }
    baseline = shaderCreateComputeProgram(
        shaderBuildGenericFromString("screenshot_baseline", kBaselineSource, SHADER_STAGE_COMPUTE, {}));
    if (!baseline || baseline->failed) {
      std::fprintf(stderr, "The baseline program did not build\n");
      std::exit(1);
    }
    frame = txtCreate("frame", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA16F);
    copy = txtCreate("copy", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA16F);
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    const float grey[4] = {0.5f, 0.25f, 0.75f, 1.0f};
    txtClear(ctx, frame->id, 0, grey);
    ctx.EndRender();
    // A screenshot-setup jitter: a quarter pixel right, three eighths up.
    camera.projection[2] = 0.5f / kWidth;
    camera.projection[6] = 0.75f / kWidth;
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }
};

Device& device() {
  static Device instance;
  return instance;
}

template <typename Record>
void measure(benchmark::State& state, Record record) {
  // One run outside the timing (pipelines, first transitions).
  bench::measure_recorded(state, record, 1);
}

void BM_ReadAndWriteTheImageOnce(benchmark::State& state) {
  Device& dev = device();
  const uint32_t w = dev.effect->supersampled->width, h = dev.effect->supersampled->height;
  TextureBindingMap textures;
  textures["imTarget"] = TextureBinding::StorageImage(dev.effect->supersampled, 0);
  const BufferBindingMap no_buffers;
  measure(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(dev.baseline.get()))
      deferredDispatch(ctx, w, h, w / 8, h / 8, &dev.camera, textures, no_buffers);
    ctx.EndRender();
  });
}

void BM_Accumulate(benchmark::State& state) {
  Device& dev = device();
  measure(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(dev.effect->program.get()))
      dev.effect->RecordAccumulation(ctx, &dev.camera, dev.frame, false);
    ctx.EndRender();
  });
}

void BM_PlainCopy(benchmark::State& state) {
  Device& dev = device();
  measure(state, [&] {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    txtCopy(ctx, dev.frame->id, dev.copy->id);
    ctx.EndRender();
  });
}

void BM_PassThroughBlit(benchmark::State& state) {
  Device& dev = device();
  measure(state, [&] {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    postscreenshotfx::RecordPassThrough(ctx, dev.frame, dev.copy);
    ctx.EndRender();
  });
}

BENCHMARK(BM_ReadAndWriteTheImageOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Accumulate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassThroughBlit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
