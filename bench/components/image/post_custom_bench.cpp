// The custom post effect with its default block ("PostCustom", src scaled by Param1)
// at 1920 x 1080, recorded, submitted and waited for, against the baseline: a plain
// full-screen copy pass over the same images (the same vertex stage and quad, a
// fragment stage that writes the sample of src). On lavapipe the "GPU" is the CPU:
// read the ratio, not the absolute figures. The target is the effect within 1.5 times
// the copy.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_post_custom
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_deferred.h"
#include "components/framework/custom_shader_sources.h"
#include "components/image/post_custom.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/renderer/frame/fullscreen_quad.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

constexpr const char* kCopyFragment = R"(
in vec2 vTexcoord0;
uniform sampler2D s_texture0;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(s_texture0, vTexcoord0); }
)";

struct Device {
  GFXAPI::Texture* source = nullptr;
  GFXAPI::Texture* target = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> src, dst;
  std::unique_ptr<ShaderProgram> copy;
  std::unique_ptr<postcustomfx> effect;

  Device() {
    bench::open_deferred_layer("post_custom", kWidth, kHeight);
    source = txtCreate("source", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA16F);
    target = txtCreate("target", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA16F);
    if (!source || !target) std::exit(1);
    {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      const float grey[4] = {0.5f, 0.25f, 0.75f, 1.0f};
      txtClear(ctx, source->id, 0, grey);
      ctx.EndRender();
    }
    src = fbCreate("src");
    dst = fbCreate("dst");
    fbAttach(src.get(), GFXAPI::FB_SLOT_COLOR0, source);
    fbAttach(dst.get(), GFXAPI::FB_SLOT_COLOR0, target);
    fbUpdate(src.get());
    fbUpdate(dst.get());
    copy = shaderBuildProgramFromStrings("copy", PostCustomVertexSource, kCopyFragment, {});
    effect = std::make_unique<postcustomfx>("custom");
    effect->param1.value[0] = 0.5f;
    effect->callbacks()->prepare(nullptr, Timestep{});
    if (copy->failed || !effect->program() || effect->program()->failed) {
      std::fprintf(stderr, "A program did not build\n");
      std::exit(1);
    }
  }
};

Device& device() {
  static Device instance;
  return instance;
}

void plain_copy(Device& dev) {
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderGfx(dev.copy.get(), dev.dst.get(), kPostEffectRenderState)) DrawFullscreenQuad(ctx, dev.source, nullptr);
  ctx.EndRender();
}

void custom_effect(Device& dev) {
  dev.effect->callbacks()->prepare(nullptr, Timestep{});
  dev.effect->callbacks()->apply(nullptr, dev.src.get(), dev.dst.get(), Renderer::Pass(0), Timestep{});
}

template <void (*Pass)(Device&)>
void run(benchmark::State& state) {
  Device& dev = device();
  VkDevice logical = vulkanState().device->logical_device;
  // The pipeline, the first transitions and the driver's first runs outside the timing.
  for (int warm = 0; warm < 3; ++warm) {
    Pass(dev);
    vkDeviceWaitIdle(logical);
    GFXAPI::GetDeviceContext()->BeginFrame();
  }
  for (auto _ : state) {
    Pass(dev);
    vkDeviceWaitIdle(logical);
    state.PauseTiming();
    GFXAPI::GetDeviceContext()->BeginFrame();
    state.ResumeTiming();
  }
}

void BM_PlainFullScreenCopy(benchmark::State& state) { run<plain_copy>(state); }
void BM_PostCustomDefault(benchmark::State& state) { run<custom_effect>(state); }

BENCHMARK(BM_PlainFullScreenCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostCustomDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
