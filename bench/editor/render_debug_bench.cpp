// The "Deferred" window's normal preview: the decode of a 768 x 432 G-buffer normal
// target into the rgba8 preview (the editor's pass, as the window runs it) beside its
// floor, a full-screen pass over the same target that reads each normal word and writes
// its four bytes unchanged (the pass's obliged reads and writes, no decoding), in the
// same run. "decode_over_floor" times both alternately in one loop; the decode is aimed
// at 2 times its floor at most. Each pass is submitted and waited for.
//
//   build/bench/render_debug_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_deferred.h"
#include "bench_device.h"
#include "editor/debug/render_debug_passes.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"

namespace {

constexpr int kWidth = 768;
constexpr int kHeight = 432;

constexpr const char* kTriangle = R"(#version 460
void main() {
  vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.5, 1.0);
}
)";

// Normals turning across the target, a few pixels empty, as the G-buffer programs pack them.
constexpr const char* kNormalFill = R"(#version 460
#include <shaders/materials/gbuffer.glsl>
layout(location = 0) out uint outNormal;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  if ((p.x + 3 * p.y) % 17 == 0) { outNormal = GBUFFER_EMPTY_NORMAL; return; }
  outNormal = gbuffer_pack_normal(vec3(sin(float(p.x) * 0.031), cos(float(p.y) * 0.047), float((p.x + p.y) % 7) - 3.0));
}
)";

// The floor: one normal word read, its bytes written as the pixel's colour.
constexpr const char* kFloor = R"(#version 460
uniform usampler2D s_texture0;
layout(location = 0) out vec4 outColor;
void main() {
  outColor = unpackUnorm4x8(texelFetch(s_texture0, ivec2(gl_FragCoord.xy), 0).r);
}
)";

GFXAPI::RenderState full_screen_state() {
  GFXAPI::RenderState state;
  state.cull_mode = GFXAPI::CullMode::None;
  state.depth_test = false;
  state.depth_write = false;
  return state;
}

struct DecodeBench {
  RenderTargets* layer = nullptr;
  GFXAPI::Texture* normals = nullptr;
  GFXAPI::Texture* floor_target = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> floor_fb;
  std::unique_ptr<ShaderProgram> floor;

  DecodeBench() {
    layer = bench::open_deferred_layer("render_debug_bench", kWidth, kHeight);
    normals = layer->Texture(RT_NORMAL_ATTRIBUTE);
    std::unique_ptr<ShaderProgram> fill = shaderBuildProgramFromStrings("normal fill", kTriangle, kNormalFill, {});
    floor = shaderBuildProgramFromStrings("decode floor", kTriangle, kFloor, {});
    renderDebugSetupDecodeNormals();
    if (fill->failed || floor->failed || !renderDebugDecodeNormalsProgram() ||
        renderDebugDecodeNormalsProgram()->failed) {
      std::fprintf(stderr, "A program did not build\n");
      std::exit(1);
    }
    std::unique_ptr<GFXAPI::Framebuffer> fill_fb = fbCreate("normal fill");
    fbAttach(fill_fb.get(), GFXAPI::FB_SLOT_COLOR0, normals);
    fbUpdate(fill_fb.get());
    {
      GFXAPI::CommandContext ctx;
      if (ctx.BeginRenderGfx(fill.get(), fill_fb.get(), full_screen_state())) ctx.Draw(DrawTopology::Triangles, 0, 3, 1);
      ctx.EndRender();
    }
    floor_target = txtCreate("decode floor", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA8);
    floor_fb = fbCreate("decode floor");
    fbAttach(floor_fb.get(), GFXAPI::FB_SLOT_COLOR0, floor_target);
    fbUpdate(floor_fb.get());
    bench::next_frame();
  }
};

DecodeBench& Bench() {
  static DecodeBench bench;
  return bench;
}

void Decode(DecodeBench& bench) {
  // The frame driver frees the pool at every frame start; the preview is taken afresh.
  txtMarkAllCachedFree();
  renderDebugDecodeNormals(bench.normals);
}

void Floor(DecodeBench& bench) {
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderGfx(bench.floor.get(), bench.floor_fb.get(), full_screen_state())) {
    TextureBindingMap textures;
    textures["s_texture0"] = TextureBinding::StorageImage(bench.normals, 0);
    ctx.BindTextures(textures);
    ctx.Draw(DrawTopology::Triangles, 0, 3, 1);
  }
  ctx.EndRender();
}

void BM_DecodeNormals(benchmark::State& state) {
  DecodeBench& bench = Bench();
  bench::measure_recorded(state, [&] { Decode(bench); });
  state.counters["pixels"] = kWidth * kHeight;
}
BENCHMARK(BM_DecodeNormals)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReadWriteFloor(benchmark::State& state) {
  DecodeBench& bench = Bench();
  bench::measure_recorded(state, [&] { Floor(bench); });
  state.counters["pixels"] = kWidth * kHeight;
}
BENCHMARK(BM_ReadWriteFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both passes alternately, each submitted and waited for: the ratio of their total times.
void BM_DecodeOverFloor(benchmark::State& state) {
  DecodeBench& bench = Bench();
  VkDevice logical = vulkanState().device->logical_device;
  using Clock = std::chrono::steady_clock;
  Clock::duration decode{}, floor{};
  for (int i = 0; i < 4; ++i) {
    Decode(bench);
    Floor(bench);
    bench::next_frame();
  }
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    Decode(bench);
    vkDeviceWaitIdle(logical);
    const Clock::time_point t1 = Clock::now();
    Floor(bench);
    vkDeviceWaitIdle(logical);
    const Clock::time_point t2 = Clock::now();
    decode += t1 - t0;
    floor += t2 - t1;
    state.PauseTiming();
    GFXAPI::GetDeviceContext()->BeginFrame();
    state.ResumeTiming();
  }
  state.counters["decode_over_floor"] =
      std::chrono::duration<double>(decode).count() / std::chrono::duration<double>(floor).count();
}
BENCHMARK(BM_DecodeOverFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
