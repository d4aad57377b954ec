// The tone mapper (at its defaults, and with "ACES" and a grade) and the glow at
// 1920 x 1080, each recorded, submitted and waited for, beside their baselines in the
// same run: a full-screen copy of the same image through the same full-screen path
// (for the tone mapper), and 24 copies between the two
// half-size images (for a glow of 24 blur passes, its merge included). On lavapipe the
// "GPU" is the CPU: read the ratios, not the absolute figures. The targets: tone mapping
// within 1.5 times its copy, the glow within 2 times its copies.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_post_effects
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "components/image/post_glow.h"
#include "components/image/post_tonemap.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/renderer/frame/fullscreen_quad.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kGlowPasses = 24;

constexpr const char* kCopyVertex = "shaders/basic_composite.vsh";
constexpr const char* kCopyFragment = R"(#version 460
uniform sampler2D s_texture0;
layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(s_texture0, vTexcoord0); }
)";

struct Device {
  std::unique_ptr<ShaderProgram> copy;
  GFXAPI::Texture* source = nullptr;
  GFXAPI::Texture* target = nullptr;
  GFXAPI::Texture* half_a = nullptr;
  GFXAPI::Texture* half_b = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> src, dst, half_a_fb, half_b_fb;
  std::unique_ptr<posttonemapfx> tonemap_defaults, tonemap_graded;
  std::unique_ptr<postglowfx> glow;

  Device() {
    log_set_verbose(false);
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "post_effects").string();
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    bench::open_device();

    ShaderStagePtr vertex = shaderBuildFromFile(kCopyVertex, SHADER_STAGE_VERTEX, {});
    ShaderStagePtr fragment = shaderBuildGenericFromString("post_copy", kCopyFragment, SHADER_STAGE_FRAGMENT, {});
    copy = shaderCreateGraphicsProgram(std::move(vertex), std::move(fragment), nullptr, nullptr);
    source = txtCreate("source", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA16F);
    target = txtCreate("target", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA16F);
    half_a = txtCreate("half a", GFXAPI::TEXTURE_KIND_2D, kWidth / 2, kHeight / 2, GFXAPI::IMG_RGBA16F);
    half_b = txtCreate("half b", GFXAPI::TEXTURE_KIND_2D, kWidth / 2, kHeight / 2, GFXAPI::IMG_RGBA16F);
    if (!copy || copy->failed || !source || !target || !half_a || !half_b) {
      std::fprintf(stderr, "The baseline program or the images could not be made\n");
      std::exit(1);
    }
    src = Over("src", source);
    dst = Over("dst", target);
    half_a_fb = Over("half a", half_a);
    half_b_fb = Over("half b", half_b);

    tonemap_defaults = std::make_unique<posttonemapfx>("defaults");
    tonemap_graded = std::make_unique<posttonemapfx>("graded");
    tonemap_graded->type.value[0] = 1.0f;  // ACES
    tonemap_graded->gain.value[3] = 0.2f;  // a grade that is not the identity: the power per channel
    glow = std::make_unique<postglowfx>("bench");
    glow->passes.value[0] = float(kGlowPasses);
    if (!tonemap_defaults->program || tonemap_defaults->program->failed || !glow->blur_program ||
        glow->blur_program->failed) {
      std::fprintf(stderr, "The effects' programs did not build\n");
      std::exit(1);
    }
  }

  static std::unique_ptr<GFXAPI::Framebuffer> Over(const std::string& name, GFXAPI::Texture* texture) {
    auto fb = fbCreate(name);
    fbAttach(fb.get(), GFXAPI::FB_SLOT_COLOR0, texture);
    fbUpdate(fb.get());
    return fb;
  }

  void Copy(GFXAPI::Framebuffer* into, GFXAPI::Texture* from) {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderGfx(copy.get(), into, kPostEffectRenderState)) {
      DrawFullscreenQuad(ctx, from, nullptr);
      ctx.EndRender();
    }
  }
};

Device& device() {
  static Device instance;
  return instance;
}

// Runs work once outside the timing (pipelines, first transitions), then per iteration
// with the GPU waited for and a new frame begun outside the timing.
template <typename Work>
void run(benchmark::State& state, Work work) {
  VkDevice logical = vulkanState().device->logical_device;
  work();
  vkDeviceWaitIdle(logical);
  GFXAPI::GetDeviceContext()->BeginFrame();
  for (auto _ : state) {
    work();
    vkDeviceWaitIdle(logical);
    state.PauseTiming();
    GFXAPI::GetDeviceContext()->BeginFrame();
    state.ResumeTiming();
  }
}

void BM_FullScreenCopy(benchmark::State& state) {
  Device& dev = device();
  run(state, [&] { dev.Copy(dev.dst.get(), dev.source); });
}

// The defaults: the "Simple" curve and the identity grade.
void BM_ToneMapping(benchmark::State& state) {
  Device& dev = device();
  run(state, [&] {
    dev.tonemap_defaults->callbacks()->apply(nullptr, dev.src.get(), dev.dst.get(), Renderer::Pass(0), {});
  });
}

// "ACES" with a gain: the costliest set-up.
void BM_ToneMappingGraded(benchmark::State& state) {
  Device& dev = device();
  run(state, [&] {
    dev.tonemap_graded->callbacks()->apply(nullptr, dev.src.get(), dev.dst.get(), Renderer::Pass(0), {});
  });
}

void BM_HalfSizeCopies24(benchmark::State& state) {
  Device& dev = device();
  run(state, [&] {
    for (int i = 0; i < kGlowPasses; ++i) {
      if (i % 2 == 0)
        dev.Copy(dev.half_b_fb.get(), dev.half_a);
      else
        dev.Copy(dev.half_a_fb.get(), dev.half_b);
    }
  });
}

void BM_Glow24Passes(benchmark::State& state) {
  Device& dev = device();
  run(state, [&] { dev.glow->callbacks()->apply(nullptr, dev.src.get(), dev.dst.get(), Renderer::Pass(0), {}); });
}

BENCHMARK(BM_FullScreenCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneMapping)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneMappingGraded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HalfSizeCopies24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Glow24Passes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
