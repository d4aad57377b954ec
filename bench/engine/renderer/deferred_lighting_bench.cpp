// The deferred lighting stage at 1920 x 1080 (lightingRecord: image-based light,
// base lighting, volumetric light and the ray-trace merge, recorded, submitted and
// waited for) with 1 and 16 lights over a G-buffer where every pixel holds a surface,
// against a compute pass that streams the same G-buffer bytes (depth, albedo, normal,
// material tags, emission) into the same lit-colour target, the baseline. The cost of
// each added light is (16 lights - 1 light) / 15. On lavapipe the "GPU" is the CPU too:
// read the ratios, not the absolute figures. The target is one light within 4x of the
// stream.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_deferred_lighting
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
#include "engine/api/render_state.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/lighting/lighting_pass.h"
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
// Bytes per pixel both ways move: depth 4, albedo 8, normal 4, material tags 8,
// emission 8 read; lit colour 8 written.
constexpr uint64_t kBytesPerPixel = 4 + 8 + 4 + 8 + 8 + 8;

constexpr const char* kFillVertex = R"(#version 460
void main() {
  vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.5, 1.0);
}
)";
// A surface tilted away from the camera over the whole image.
constexpr const char* kFillFragment = R"(#version 460
#include <shaders/materials/gbuffer.glsl>
layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out uint outNormal;
layout(location = 2) out uvec4 outMaterial;
layout(location = 3) out vec4 outEmissive;
void main() {
  float z = 4.0 + gl_FragCoord.y * 0.01;
  float n = 0.1, f = 100.0;
  gl_FragDepth = f / (f - n) - n * f / ((f - n) * z);
  outAlbedo = vec4(0.7, 0.6, 0.5, 1.0);
  outNormal = gbuffer_pack_normal(vec3(0.1, -0.6, -1.0));
  outMaterial = gbuffer_pack_material(0.3, 0.4, 0u, 0u);
  outEmissive = vec4(0.0);
}
)";
constexpr const char* kStream = R"(#version 460
#include <shaders/materials/gbuffer.glsl>
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba16f) uniform writeonly image2D imTarget;
uniform sampler2D sDepth;
uniform usampler2D sNormalMaterial;
uniform sampler2D sAlbedo;
uniform usampler2D sMetalnessRoughnessMaterialTags;
uniform sampler2D sEmissive;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(imTarget)))) return;
  float d = texelFetch(sDepth, p, 0).r;
  vec3 n = gbuffer_unpack_normal(texelFetch(sNormalMaterial, p, 0).r);
  GBufferMaterial m = gbuffer_unpack_material(texelFetch(sMetalnessRoughnessMaterialTags, p, 0));
  vec4 a = texelFetch(sAlbedo, p, 0);
  vec4 e = texelFetch(sEmissive, p, 0);
  imageStore(imTarget, p, vec4(a.rgb * max(n.z, 0.0) * (1.0 - m.metalness) * d + e.rgb, 1.0));
}
)";

struct Device {
  RenderTargets* layer = nullptr;
  std::unique_ptr<ShaderProgram> fill;
  std::unique_ptr<ShaderProgram> stream;
  std::vector<std::unique_ptr<Light>> lights;
  SceneRenderSettings settings;
  Device() {
    layer = bench::open_deferred_layer("lighting", kWidth, kHeight);
    materialsCreateLookupTextures();
    Camera& camera = layer->camera;
    camera.fov = 60.0f;
    camera.near_plane = 0.1f;
    camera.far_plane = 100.0f;
    camera.aspect = static_cast<float>(kWidth) / kHeight;
    entSetupTransformation(&camera);
    matInverseRigid3x4(camera.world, camera.view);
    // The lit-colour framebuffer stays current for the whole run.
    if (!deferredRenderBegin(layer->Framebuffer(RT_FB_DEEP_SHADOW))) std::exit(1);
    deferredClearRenderBuffers();
    fill = shaderBuildProgramFromStrings("bench gbuffer fill", kFillVertex, kFillFragment, {});
    stream = shaderCreateComputeProgram(shaderBuildGenericFromString("bench gbuffer stream", kStream, SHADER_STAGE_COMPUTE, {}));
    if (!fill || fill->failed || !stream || stream->failed) {
      std::fprintf(stderr, "Bench programs failed to build\n");
      std::exit(1);
    }
    GFXAPI::RenderState state;
    state.cull_mode = GFXAPI::CullMode::None;
    state.depth_compare = GFXAPI::CompareOp::Always;
    {
      GFXAPI::CommandContext ctx;
      if (ctx.BeginRenderGfx(fill.get(), layer->Framebuffer(RT_FB_DEEP), state)) ctx.Draw(DrawTopology::Triangles, 0, 3, 1);
      ctx.EndRender();
    }
    // Spot and point lights spread over the surface, no shadows.
    for (int i = 0; i < 16; ++i) {
      Light* light = i % 2 ? entCreateLightSpot(70.0f, false, 16, 16) : entCreateLightPoint(30.0f, false, false, 16, 16);
      light->intensity = 1.0f;
      light->far_plane = 30.0f;
      light->position[0] = static_cast<float>(i % 4) - 1.5f;
      light->position[1] = static_cast<float>(i / 4) - 1.5f;
      light->position[2] = 1.0f;
      entSetupTransformation(light);
      matInverseRigid3x4(light->world, light->view);
      lights.emplace_back(light);
    }
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }
  std::vector<Light*> Lights(size_t count) const {
    std::vector<Light*> out;
    for (size_t i = 0; i < count && i < lights.size(); ++i) out.push_back(lights[i].get());
    return out;
  }
};

Device& device() {
  static Device instance;
  return instance;
}

void set_rate(benchmark::State& state) {
  const double bytes = static_cast<double>(state.iterations()) * kBytesPerPixel * kWidth * kHeight;
  state.counters["GB/s"] = benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsRate);
}

void next_frame(benchmark::State& state) {
  state.PauseTiming();
  GFXAPI::GetDeviceContext()->BeginFrame();
  state.ResumeTiming();
}

GFXAPI::Texture* at(GFXAPI::Framebuffer* framebuffer, int32_t slot) { return framebuffer->attachments[slot].texture; }

void BM_StreamGBufferSameBytes(benchmark::State& state) {
  Device& dev = device();
  VkDevice logical = vulkanState().device->logical_device;
  GFXAPI::Framebuffer* deep = dev.layer->Framebuffer(RT_FB_DEEP);
  for (auto _ : state) {
    {
      // (The first iteration makes the pipeline; at these times it does not count.)
      GFXAPI::CommandContext ctx;
      if (ctx.BeginRenderCompute(dev.stream.get())) {
        TextureBindingMap textures;
        textures["imTarget"] = TextureBinding::StorageImage(dev.layer->Texture(RT_GLOBAL_SHADOWS), 0);
        textures["sDepth"] = TextureBinding::SampledMip0(at(deep, 0), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
        textures["sAlbedo"] = TextureBinding::SampledMip0(at(deep, 2), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
        textures["sNormalMaterial"] = TextureBinding::SampledMip0(at(deep, 3), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
        textures["sMetalnessRoughnessMaterialTags"] =
            TextureBinding::SampledMip0(at(deep, 4), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
        textures["sEmissive"] = TextureBinding::SampledMip0(at(deep, 5), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
        ctx.BindTextures(textures);
        ctx.Dispatch((kWidth + 7) / 8, (kHeight + 7) / 8, 1);
        ctx.BarrierBoundResources();
      }
      ctx.EndRender();
    }
    vkDeviceWaitIdle(logical);
    next_frame(state);
  }
  set_rate(state);
}

void BM_DeferredRenderLights(benchmark::State& state) {
  Device& dev = device();
  VkDevice logical = vulkanState().device->logical_device;
  const std::vector<Light*> lights = dev.Lights(static_cast<size_t>(state.range(0)));
  // The pass as the frame records it: in a plain context of its own.
  auto lighting = [&] {
    GFXAPI::ScopedPlainContext ctx;
    lightingRecord(ctx, {Timestep{1.0f, 0.016f, false}, "none", &dev.settings, dev.layer->Framebuffer(RT_FB_DEEP)});
  };
  // Pipelines are made at the first draw of each pass: once outside the timing.
  deferredBuildLightList(lights);
  lighting();
  vkDeviceWaitIdle(logical);
  GFXAPI::GetDeviceContext()->BeginFrame();
  for (auto _ : state) {
    state.PauseTiming();
    deferredBuildLightList(lights);
    state.ResumeTiming();
    lighting();
    vkDeviceWaitIdle(logical);
    next_frame(state);
  }
  set_rate(state);
}

BENCHMARK(BM_StreamGBufferSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_DeferredRenderLights)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
