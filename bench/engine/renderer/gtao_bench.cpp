// The ambient occlusion of a 1920 x 1080 frame (gtaoRecord: the depth pyramid and the
// occlusion pass), recorded, submitted and waited for, against the baseline: one
// compute pass over the same pixels that reads the depth and the normal once per pixel
// and writes the occlusion target once. Every pixel holds a surface about 9 units
// away, and the radius of 1 covers some 150 pixels there, so every sample is taken.
// On lavapipe the "GPU" is the CPU: read the ratio, not the absolute figures. The target
// is both passes within four times the baseline. Time is wall time; the CPU column is the
// whole process's CPU time (the driver's threads included), steadier on a busy machine.
// Where the time goes, and the least this driver lets the occlusion cost:
// - BM_GtaoDepthPyramidPass and BM_GtaoOcclusionPass run each of the two dispatches of
//   gtaoRecord alone, with the same programs, bindings and group counts.
// - BM_GtaoReadFloor/N runs the pyramid pass as shipped, then an occlusion pass with all
//   of its maths taken out: it keeps only its reads (the normal, the pixel's depth and N
//   pyramid texels at the distances and mips the occlusion pass reads at this depth,
//   along its slice directions, at mips fixed in the program) and its write. N = 24 is
//   what the shipped pass reads (three slices of four steps a side per pixel); 12 and 8
//   are three slices and two slices of two steps; 6 is one slice of three steps, what
//   each pixel would read if the four pixels of a 2 x 2 block shared their slices (a
//   cut tried once and withdrawn: it nearly doubled the error against a dense
//   reference); 0 leaves the pixel's own reads. Each texel read
//   through a sampler is a call into the driver's texture code that costs about a fifth
//   of the whole baseline pixel, so these rows show which read counts can meet the
//   target at all.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_gtao
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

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
#include "engine/core/timestep.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/passes/gtao/gtao_pass.h"
#include "engine/renderer/frame/render_targets.h"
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

// The occlusion pass without its maths: the reads of the shipped pass for a surface
// at the bench's depth, summed into the target so that none can be left out.
// slices x steps x 2 reads along the slice directions (i + 0.5) pi / slices, step i at
// ((i + 0.5) / steps)^2 of the radius and at least i + 1 pixels, from the mip whose
// texels are at most an eighth of that distance, as gtao.comp places them. The mips are
// constants here (gtao.comp picks them per pixel, a dearer kind of read), so the rows
// are a lower bound.
std::string read_floor_source(int slices, int steps, float radius_pixels) {
  std::string reads;
  for (int j = 0; j < slices; ++j) {
    const double angle = (j + 0.5) * 3.14159265358979 / slices;
    for (int i = 0; i < steps; ++i) {
      const double t = (i + 0.5) / steps;
      const double along = std::max(t * t * radius_pixels, i + 1.0);
      const int mip = static_cast<int>(std::clamp(std::floor(std::log2(t * t * radius_pixels)) - 3.0, 0.0, 4.0));
      for (int side = -1; side <= 1; side += 2) {
        const int dx = static_cast<int>(std::lround(side * along * std::cos(angle)));
        const int dy = static_cast<int>(std::lround(-side * along * std::sin(angle)));
        reads += "\tv += read(p + ivec2(" + std::to_string(dx) + ", " + std::to_string(dy) + "), " +
                 std::to_string(mip) + ");\n";
      }
    }
  }
  return std::string(R"(#version 460
#include <shaders/materials/commons_deferred.glsl>
layout(local_size_x = 8, local_size_y = 8) in;
layout(std140) uniform GTAOParamsBuffer { float fRadius; float u0; float u1; float u2; } gtao_params;
uniform sampler2D sTextureDepthPyramid;
uniform usampler2D sNormalMaterial;
layout(r16f) uniform writeonly image2D imTarget;
ivec2 size;
float read(ivec2 q, int mip)
{
	return texelFetch(sTextureDepthPyramid, clamp(q >> mip, ivec2(0), (size >> mip) - 1), mip).r;
}
void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	size = ivec2(deferred_params.vOutputSize);
	if (any(greaterThanEqual(p, size))) return;
	uint packed_normal = texelFetch(sNormalMaterial, p, 0).r;
	float v = texelFetch(sTextureDepthPyramid, p, 0).r;
)") + reads + R"(	imageStore(imTarget, p, vec4(v * gtao_params.fRadius * 1e-3 + float(packed_normal & 1u)));
}
)";
}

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

  // The two programs of gtaoRecord and their textures, for the rows that run one pass
  // alone (the pyramid is the pass's own, made by one call of it).
  std::unique_ptr<ShaderProgram> pyramid_program;
  std::unique_ptr<ShaderProgram> occlusion_program;
  std::map<int, std::unique_ptr<ShaderProgram>> floor_programs;  // by read count
  TextureBindingMap pyramid_textures;
  TextureBindingMap occlusion_textures;

  // The pass as the frame records it: in a plain context of its own.
  void Occlusion() {
    GFXAPI::ScopedPlainContext ctx;
    gtaoRecord(ctx, {layer->Texture(RT_HBAO), kRadius});
  }

  void build_passes() {
    if (pyramid_program) return;
    Occlusion();
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    GFXAPI::Texture* pyramid = gtaoDepthPyramid();
    pyramid_program =
        shaderBuildCompute(kGtaoPyramidProgram, gtaoPyramidDefines(vulkanState().traits));
    occlusion_program = shaderBuildCompute(kGtaoMainProgram, {});
    if (!pyramid || pyramid_program->failed || occlusion_program->failed) {
      std::fprintf(stderr, "The occlusion programs did not build\n");
      std::exit(1);
    }
    const int32_t nearest = GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0;
    pyramid_textures[kGtaoDepth] = TextureBinding::SampledMip0(layer->Current(RT_DEPTH0), nearest);
    for (int mip = 0; mip < 5; ++mip)
      pyramid_textures[kGtaoPyramidMips[mip]] = TextureBinding::StorageImage(pyramid, mip);
    occlusion_textures[kGtaoPyramid] =
        TextureBinding::SampledAllMips(pyramid, GFXAPI::SAMPLER_NEAREST_BORDER);
    occlusion_textures[kGtaoTarget] = TextureBinding::StorageImage(layer->Texture(RT_HBAO), 0);
    occlusion_textures[kGtaoNormalMaterial] = TextureBinding::SampledMip0(layer->Texture(RT_NORMAL_ATTRIBUTE), nearest);
  }

  ShaderProgram* floor_program(int reads) {
    std::unique_ptr<ShaderProgram>& program = floor_programs[reads];
    if (!program) {
      // Slices and steps of each read count; the radius in pixels of the bench's surface
      // (depth 0.99 of 0.1..100 is 9.1 units away; radius 1 x 1.457 over tan 30 degrees).
      const int slices = reads == 24 || reads == 12 ? 3 : reads == 8 ? 2 : reads == 6 ? 1 : 0;
      const int steps = reads == 24 ? 4 : reads == 6 ? 3 : 2;
      const float z = 0.1f * 100.0f / (100.0f - 0.99f * 99.9f);
      const float radius_pixels = kRadius * 1.457f * 0.5f * kHeight / (std::tan(30.0f * 3.14159265f / 180.0f) * z);
      program = shaderBuildComputeFromString("gtao_read_floor_" + std::to_string(reads),
                                             read_floor_source(slices, steps, radius_pixels), {});
      if (!program || program->failed) {
        std::fprintf(stderr, "The read floor program did not build\n");
        std::exit(1);
      }
    }
    return program.get();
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
                     no_buffers);
  ctx.EndRender();
}

void pyramid_pass(Device& dev) {
  GFXAPI::CommandContext ctx;
  const GTAOGenerateDepthMipsParams params;
  BufferBindingMap storage;
  BufferBindingMap buffers = buffer_bindings_build(buffer_bindings_create(storage));
  buffers[kGtaoMipsParams] = BufferBinding::CpuData(&params, sizeof(params));
  // A group reduces tiles of 16 x 16 pixels, as many as the device's shape puts in one.
  const GtaoPyramidTiles tiles = gtaoPyramidTiles(vulkanState().traits);
  const uint32_t gx = (kWidth + 16 * tiles.x - 1) / (16 * tiles.x);
  const uint32_t gy = (kHeight + 16 * tiles.y - 1) / (16 * tiles.y);
  if (ctx.BeginRenderCompute(dev.pyramid_program.get())) {
    deferredDispatch(ctx, kWidth, kHeight, gx, gy, &dev.layer->camera, dev.pyramid_textures, buffers);
    ctx.BarrierTexture(gtaoDepthPyramid()->id);
  }
  ctx.EndRender();
}

void occlusion_pass(Device& dev, ShaderProgram* program) {
  GFXAPI::CommandContext ctx;
  GTAOParams params;
  params.radius = kRadius;
  BufferBindingMap storage;
  BufferBindingMap buffers =
      buffer_bindings_build(buffer_bindings_add_global_variables(buffer_bindings_create(storage), Timestep{}));
  buffers[kGtaoParams] = BufferBinding::CpuData(&params, sizeof(params));
  if (ctx.BeginRenderCompute(program)) {
    // gtao.comp's groups are 8 x 8 pixels.
    deferredDispatch(ctx, kWidth, kHeight, (kWidth + 7) / 8, (kHeight + 7) / 8, &dev.layer->camera,
                     dev.occlusion_textures, buffers);
    ctx.BarrierBoundResources();
  }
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
  run(state, [](Device& dev) { dev.Occlusion(); });
}

void BM_GtaoDepthPyramidPass(benchmark::State& state) {
  device().build_passes();
  run(state, pyramid_pass);
}
void BM_GtaoOcclusionPass(benchmark::State& state) {
  device().build_passes();
  run(state, [](Device& dev) { occlusion_pass(dev, dev.occlusion_program.get()); });
}
void BM_GtaoReadFloor(benchmark::State& state) {
  Device& dev = device();
  dev.build_passes();
  ShaderProgram* program = dev.floor_program(static_cast<int>(state.range(0)));
  run(state, [program](Device& d) {
    pyramid_pass(d);
    occlusion_pass(d, program);
  });
}

BENCHMARK(BM_StreamDepthAndNormals)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_RenderGTAO)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_GtaoDepthPyramidPass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_GtaoOcclusionPass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_GtaoReadFloor)
    ->Arg(0)
    ->Arg(6)
    ->Arg(8)
    ->Arg(12)
    ->Arg(24)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
