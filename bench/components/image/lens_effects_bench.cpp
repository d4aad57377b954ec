// The depth of field, the displacement and the chromatic aberration at 1920 x 1080,
// each applied once per iteration inside one frame context, as the output buffer's
// chain runs them (recorded, submitted once and waited for), against the
// baseline: a plain full-screen copy pass of the same image into the same target. The
// depth of field reads the layer's depth target, cleared far behind its focus plane so
// that every pixel takes the widest blur. The displacement runs over the white
// fallbacks with its defaults, again with colour separation on (its dearest path), and
// with a real mask and displacement image bound (three image reads per pixel); the
// aberration with its defaults. On lavapipe the "GPU" is the CPU: read the ratios, not the
// absolute figures. Targets: the depth of field within six times the copy, the aberration
// within two times; the displacement rows show its cost beside the copy.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_lens_effects
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_deferred.h"
#include "components/image/post_aberration.h"
#include "components/image/post_depth_of_field.h"
#include "components/image/post_displace.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/fullscreen_quad.h"
#include "engine/renderer/frame/render_targets.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

constexpr const char* kCopySource = R"(#version 460
layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;
uniform sampler2D s_texture0;
void main() { outColor = textureLod(s_texture0, vTexcoord0, 0.0); }
)";

struct Device {
  RenderTargets* layer = nullptr;
  GFXAPI::Texture* source = nullptr;
  GFXAPI::Texture* target = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> src, dst;
  std::unique_ptr<ShaderProgram> copy;
  std::unique_ptr<postdepthoffieldfx> dof;
  std::unique_ptr<postdisplacefx> displace, displace_separated, displace_images;
  GFXAPI::Texture* mask = nullptr;
  GFXAPI::Texture* displacement = nullptr;
  ResourceRegistry registry;
  TextureResource mask_resource, displacement_resource;
  std::unique_ptr<postaberrationfx> aberration;
  Camera camera;

  Device() {
    layer = bench::open_deferred_layer("lens_effects", kWidth, kHeight);
    source = txtCreate("source", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA16F);
    target = txtCreate("target", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA16F);
    if (!source || !target) std::exit(1);
    {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      const float grey[4] = {0.5f, 0.4f, 0.3f, 1.0f};
      txtClear(ctx, source->id, 0, grey);
      txtClearDepthAttachments(ctx, {layer->Current(RT_DEPTH0)->id}, 0.999f);
      ctx.EndRender();
    }
    src = fbCreate("src");
    dst = fbCreate("dst");
    fbAttach(src.get(), GFXAPI::FB_SLOT_COLOR0, source);
    fbAttach(dst.get(), GFXAPI::FB_SLOT_COLOR0, target);
    fbUpdate(src.get());
    fbUpdate(dst.get());

    copy = shaderCreateGraphicsProgram(shaderBuildFromFile(kPostVertexTemplate, SHADER_STAGE_VERTEX, {}),
                                       shaderBuildGenericFromString("copy", kCopySource, SHADER_STAGE_FRAGMENT, {}),
                                       nullptr, nullptr);
    dof = std::make_unique<postdepthoffieldfx>("DoF");
    displace = std::make_unique<postdisplacefx>("Displace");
    displace_separated = std::make_unique<postdisplacefx>("DisplaceSeparated");
    aberration = std::make_unique<postaberrationfx>("Aberration");
    if (!copy || copy->failed) {
      std::fprintf(stderr, "The copy program did not build\n");
      std::exit(1);
    }
    dof->focus_scale.value[0] = 0.001f;
    displace_separated->color_separation.value[0] = 2.0f;
    // Mid-grey mask and displacement images of the target's size, named in a registry.
    mask = txtCreate("bench_mask", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA8);
    displacement = txtCreate("bench_displacement", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA8);
    if (!mask || !displacement) std::exit(1);
    {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      const float half_grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
      txtClear(ctx, mask->id, 0, half_grey);
      txtClear(ctx, displacement->id, 0, half_grey);
      ctx.EndRender();
    }
    if (!CurrentRegistry) CurrentRegistry = &registry;
    mask_resource.type = PinTypeTexture;
    mask_resource.texture = mask;
    displacement_resource.type = PinTypeTexture;
    displacement_resource.texture = displacement;
    CurrentRegistry->Insert("bench_mask", &mask_resource);
    CurrentRegistry->Insert("bench_displacement", &displacement_resource);
    displace_images = std::make_unique<postdisplacefx>("DisplaceImages");
    displace_images->mask.text = "bench_mask";
    displace_images->displacement_image.text = "bench_displacement";
    camera.near_plane = 0.1f;
    camera.far_plane = 1000.0f;
    layer->camera = camera;
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }
};

Device& device() {
  static Device instance;
  return instance;
}

void finish(benchmark::State& state) {
  vkDeviceWaitIdle(vulkanState().device->logical_device);
  state.PauseTiming();
  txtMarkAllCachedFree();
  GFXAPI::GetDeviceContext()->BeginFrame();
  state.ResumeTiming();
}

void copy_once(Device& dev) {
  GFXAPI::CommandContext frame;
  frame.BeginRender();
  {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderGfx(dev.copy.get(), dev.dst.get(), kPostEffectRenderState)) {
      DrawFullscreenQuad(ctx, dev.source, nullptr);
    }
    ctx.EndRender();
  }
  frame.EndRender();
}

void apply_once(Device& dev, PostEffect* effect) {
  GFXAPI::CommandContext frame;
  frame.BeginRender();
  effect->callbacks()->apply(&dev.camera, dev.src.get(), dev.dst.get(), Renderer::Pass(0),
                             Timestep{1.0f, 1.0f / 60.0f, false});
  frame.EndRender();
}

// The first runs of a pass make its pipelines and shader variants (the JIT compile on
// lavapipe, partly deferred to the first draws): not timed.
template <typename F>
void warm_up(F run) {
  for (int i = 0; i < 3; ++i) {
    run();
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    txtMarkAllCachedFree();
    GFXAPI::GetDeviceContext()->BeginFrame();
  }
}

void BM_CopyPass(benchmark::State& state) {
  Device& dev = device();
  warm_up([&] { copy_once(dev); });
  for (auto _ : state) {
    copy_once(dev);
    finish(state);
  }
}

void apply(benchmark::State& state, PostEffect* effect) {
  Device& dev = device();
  warm_up([&] { apply_once(dev, effect); });
  for (auto _ : state) {
    apply_once(dev, effect);
    finish(state);
  }
}

void BM_DepthOfField(benchmark::State& state) { apply(state, device().dof.get()); }
void BM_Displace(benchmark::State& state) { apply(state, device().displace.get()); }
void BM_DisplaceSeparated(benchmark::State& state) { apply(state, device().displace_separated.get()); }
void BM_DisplaceWithImages(benchmark::State& state) { apply(state, device().displace_images.get()); }
void BM_Aberration(benchmark::State& state) { apply(state, device().aberration.get()); }

BENCHMARK(BM_CopyPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DepthOfField)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Displace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplaceSeparated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplaceWithImages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Aberration)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
