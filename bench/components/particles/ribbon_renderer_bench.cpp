// The ribbon renderer's frame for 2^14 particles x 16 segments: one snapshot of the
// container into the ribbon history plus the Deferred strip draw (one instance a
// ribbon, 32 vertices) into a 640 x 360 G-buffer, beside, in the same run:
// - NoHistoryReads: a strip draw of the same vertex and instance counts through the same
//   fragment stage (0texture.fsh with the ribbon material's defines) whose vertex stage reads no
//   history: it evaluates each particle's path at the same 16 past instants itself, so
//   the ribbons have the same shape and about as many fragments are shaded.
// - Floor: the frame's obliged work alone: the G-buffer cleared, the pass opened, bound
//   and closed with a draw of zero instances.
// - ...ZeroWidth: both draws with ribbons of width 0 (no fragment shaded): the snapshot
//   and vertex work alone, to tell it from the fragment work.
// - ContainerLifecycle: the container's pass alone. Both timed frames run it (the
//   particles must move between snapshots, or the rings collapse to points), so the
//   comparison that matters is RibbonSnapshotAndStrips - ContainerLifecycle against
//   NoHistoryReads - ContainerLifecycle.
// Target: the ribbon frame within 2x of NoHistoryReads. "Mribbons/s" counts ribbons drawn
// per second; "covered_px" the G-buffer pixels one frame's draw covers (read after the
// timed frames), which must be about equal in both rows for the twin to shade as many
// fragments: a ribbon stretched to a stale ring point would show as a larger count.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_ribbon_renderer
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "particle_bench_scene.h"
#include "components/framework/renderer_draw_blocks.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifier_resource.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/light_samplers.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/data_file.h"

namespace {

constexpr uint32_t kRibbons = 1u << 14;
constexpr int32_t kSegments = 16;
constexpr float kStep = 1.0f / 60.0f;
constexpr float kWidth = 0.01f;

// Every particle on a small circle about its own point of the view box (clip space is
// world space here), four radians a second.
#define RIBBON_BENCH_PATH                                                                              \
  "uint h = prt_hash(id);\n"                                                                           \
  "vec3 base = vec3(prt_unit(h), prt_unit(prt_hash(h + 1u)), prt_unit(prt_hash(h + 2u))) * "           \
  "vec3(1.8, 1.8, 0.8) + vec3(-0.9, -0.9, 0.1);\n"                                                     \
  "float phase = 6.2831853 * prt_unit(prt_hash(h + 3u));\n"

constexpr const char* kPathCall =
    "\n\tif (!prt_is_alive(p.state))\n\t{\n"
    "\t\tp.state.word = PARTICLE_ALIVE_BIT | ((prt_generation(p.state) + 1u) & PARTICLE_GENERATION_MASK);\n"
    "\t\tp.state.age = 0.0;\n\t\tp.state.lifetime = 100000.0;\n"
    "\t\tp.state.color = packUnorm4x8(vec4(0.8, 0.6, 0.3, 1.0));\n\t}\n\t{\n" RIBBON_BENCH_PATH
    "\t\tfloat th = 4.0 * p.state.age + phase;\n"
    "\t\tp.pos = base + 0.05 * vec3(sin(th), cos(th), 0.0);\n\t}\n";

// The same paths evaluated at the ring's 16 instants, one strip per particle, without
// reading any history or particle buffer.
constexpr const char* kNoHistoryVertex = R"(#version 460
#include <shaders/materials/commons.glsl>
#include <shaders/particles/particle_commons.glsl>
#include <shaders/materials/0texture_common.glsl>

out VertexData
{
	MATERIAL_VERTEX_OUT_DATA
} vtx_out;

void main()
{
	uint vertex_id = uint(SYS_VertexIndex);
	uint id = uint(SYS_InstanceIndex);
	uint point = min(vertex_id / 2u, 15u);
	float side = (vertex_id & 1u) == 0u ? -0.5 : 0.5;
)" RIBBON_BENCH_PATH R"(
	float th = 4.0 * (-float(point) / 60.0) + phase;
	vec3 centre = base + 0.05 * vec3(sin(th), cos(th), 0.0);
	vec3 tangent = -0.2 * vec3(cos(th), -sin(th), 0.0);
	vec3 to_camera = transform_params.vCameraPosition - centre;
	vec3 across = normalize(cross(tangent, to_camera));
	vec3 facing = normalize(cross(across, tangent));
	vec3 world = centre + across * (side * BENCH_RIBBON_WIDTH);
	MaterialVertex mv;
	mv.local_pos = vec4(world, 1.0);
	mv.local_normal = facing;
	mv.world_pos_rel = world - transform_params.vCameraPosition;
	mv.world_normal = facing;
	mv.color = vec4(0.8, 0.6, 0.3, 1.0);
	mv.uv = vec4(float(point) / 15.0, side + 0.5, 0.0, 0.0);
	mv.clip = transform_params.mProjection * (transform_params.mView * vec4(world, 1.0));
	MATERIAL_VERTEX_OUT_WRITE(vtx_out, mv, id)
	gl_Position = mv.clip;
}
)";

struct Setup {
  RenderTargets* layer = nullptr;
  Camera camera;
  particlecontainerfx* container = nullptr;
  particlerendererribbonfx* ribbon = nullptr;
  std::unique_ptr<ParticleModifierResource> paths;
  std::unique_ptr<ShaderProgram> baseline;
  std::unique_ptr<ShaderProgram> baseline_zero_width;
  float time = 0.0f;
};

Setup& setup() {
  static Setup* made = [] {
    auto* s = new Setup();
    s->layer = bench::open_particle_scene("ribbon_renderer", s->camera);
    s->container = bench::add_long_lived_container(kRibbons);
    s->paths = std::make_unique<ParticleModifierResource>("paths");
    init_particle_modifier_resource(*s->paths, "paths", kPathCall, "", nullptr);
    auto* producer = new bench::ParticleTextProducer("paths", s->paths.get());
    CurrentRoot->AddComponent(producer);
    s->container->modifier_input()->connections.push_back(producer->out->id);
    s->container->InputChanged(s->container->modifier_input()->id);

    s->ribbon = static_cast<particlerendererribbonfx*>(particlerendererribbonfx::Create("R"));
    CurrentRoot->AddComponent(s->ribbon);
    s->ribbon->thickness.value[0] = kWidth;
    s->ribbon->segments.value[0] = static_cast<float>(kSegments);
    s->ribbon->particles_input()->connections.push_back(s->container->particles_output()->id);
    s->ribbon->InputChanged(s->ribbon->particles_input()->id);

    int size = 0;
    char* text = dataLoadFile("shaders/materials/0texture.fsh", &size);
    if (!text) {
      std::fprintf(stderr, "shaders/materials/0texture.fsh cannot be read\n");
      std::exit(1);
    }
    const std::string fragment(text, static_cast<size_t>(size));
    std::free(text);
    // The fragment stage exactly as the ribbon material builds it: its defines after the
    // first rebuild (the evaluation switches and the empty modifier blocks included).
    frame_materials_begin_frame();
    s->ribbon->Process(nullptr, Timestep{});
    ShaderProgram* ribbon_program = s->ribbon->material ? s->ribbon->material->GetProgram(Renderer::Deferred) : nullptr;
    if (!ribbon_program) {
      std::fprintf(stderr, "The ribbon material has no Deferred program\n");
      std::exit(1);
    }
    ShaderDefines defines = ribbon_program->defines;
    defines["BENCH_RIBBON_WIDTH"] = std::to_string(kWidth);
    s->baseline = shaderBuildProgramFromStrings("bench-ribbons-no-history", kNoHistoryVertex, fragment, defines);
    defines["BENCH_RIBBON_WIDTH"] = "0.0";
    s->baseline_zero_width =
        shaderBuildProgramFromStrings("bench-ribbons-no-history-zero-width", kNoHistoryVertex, fragment, defines);
    return s;
  }();
  return *made;
}

// One frame: the material table registered and uploaded, the container asked to move
// on, the G-buffer cleared, then the frame's own work into it.
template <typename Work>
void frame(Setup& s, Work work) {
  s.time += kStep;
  const Timestep step{s.time, kStep, false};
  GFXAPI::CommandContext frame;
  frame.BeginRender();
  frame_materials_begin_frame();
  FrameRenderLists lists;
  s.ribbon->Process(&lists, step);
  s.container->Process(nullptr, step);
  deferredUploadMaterials();
  // A cleared G-buffer every frame: the moving ribbons and the baseline's still ones
  // both shade every fragment they cover, none is rejected by last frame's depth.
  if (deferredRenderBegin(s.layer->Framebuffer(RT_FB_DEEP))) {
    deferredClearRenderBuffers();
    work(lists, step);
    fbPop();
  }
  frame.EndRender();
}

// The ribbon frame's own work: one snapshot, then the renderer's Deferred draw.
void ribbon_work(Setup& s, FrameRenderLists& lists, Timestep step) {
  s.ribbon->SnapshotParticles(step, true);
  for (RenderItem& item : lists.items) item.callback(&s.camera, item.transform, Renderer::Deferred, step);
}

void ribbon_frame(Setup& s) {
  frame(s, [&](FrameRenderLists& lists, Timestep step) { ribbon_work(s, lists, step); });
}

// The baseline's pass: the ribbon's render state and draw shape, its own program (the
// zero-width one on request).
void draw_without_history(Setup& s, uint32_t instances, bool zero_width = false) {
  GFXAPI::RenderState state = GFXAPI::CurrentRenderState();
  state.cull_mode = GFXAPI::CullMode::None;
  state.depth_write = true;
  state.depth_test = true;
  GFXAPI::CommandContext ctx;
  ShaderProgram* program = zero_width ? s.baseline_zero_width.get() : s.baseline.get();
  if (!ctx.BeginRenderGfx(program, fbGetCurrent(), state)) return;
  TransformParams transforms{};
  transform_params_fill_instances(transforms, s.camera, matIdentity());
  BaseMaterialProperties base = base_material_properties(s.ribbon->frame_material_index, 0);
  base.zero[0] = 1;
  BufferBindingMap bindings;
  buffer_bindings_create(bindings);
  instancing_bind_default_buffers(bindings, "");
  bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
  bindings["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&base, sizeof(base));
  BindLightSamplers(ctx, FrameLightList, FrameLightRecords);
  BindMaterialTextures(ctx, FrameMaterialTextures);
  ctx.BindBuffers(bindings);
  ctx.Draw(DrawTopology::TriangleStrip, 0, ribbon_strip_vertex_count(kSegments, 1), instances);
  ctx.EndRender();
}

// The G-buffer's albedo after one frame of the given work, 8-bit RGBA.
template <typename Work>
std::vector<uint8_t> albedo_after(Setup& s, Work work) {
  frame(s, work);
  GFXAPI::Texture* albedo = s.layer->Current(RT_COLOR0);
  std::vector<uint8_t> pixels(size_t{4} * s.layer->width * s.layer->height);
  if (!albedo || !txtReadback(albedo, pixels.data())) pixels.clear();
  return pixels;
}

// Pixels the work's draw covers: those whose albedo differs from a frame that draws
// nothing.
template <typename Work>
void count_coverage(benchmark::State& state, Setup& s, Work work) {
  const std::vector<uint8_t> empty = albedo_after(s, [&](FrameRenderLists&, Timestep) { draw_without_history(s, 0); });
  const std::vector<uint8_t> drawn = albedo_after(s, work);
  if (empty.size() != drawn.size() || empty.empty()) return;
  uint64_t covered = 0;
  for (size_t i = 0; i < drawn.size(); i += 4)
    covered += std::memcmp(&drawn[i], &empty[i], 4) != 0 ? 1 : 0;
  state.counters["covered_px"] = static_cast<double>(covered);
}

void set_rate(benchmark::State& state) {
  state.counters["Mribbons/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRibbons / 1e6, benchmark::Counter::kIsRate);
}

void BM_RibbonSnapshotAndStrips(benchmark::State& state) {
  Setup& s = setup();
  for (int k = 0; k < kSegments; ++k) ribbon_frame(s);  // full rings before timing
  bench::measure_recorded(state, [&] { ribbon_frame(s); });
  count_coverage(state, s, [&](FrameRenderLists& lists, Timestep step) { ribbon_work(s, lists, step); });
  state.counters["instances"] = s.ribbon->last_shape.instances;
  state.counters["vertices"] = s.ribbon->last_shape.count;
  set_rate(state);
}

void BM_NoHistoryReads(benchmark::State& state) {
  Setup& s = setup();
  const auto work = [&](FrameRenderLists&, Timestep) {
    s.container->UpdateForRendering(false);
    draw_without_history(s, kRibbons);
  };
  bench::measure_recorded(state, [&] { frame(s, work); });
  count_coverage(state, s, work);
  set_rate(state);
}

// Both draws again at width 0: no fragments, so the rows hold the snapshot and vertex
// work alone, and the full rows less these the fragment work.
void BM_RibbonSnapshotAndStripsZeroWidth(benchmark::State& state) {
  Setup& s = setup();
  s.ribbon->thickness.value[0] = 0.0f;
  for (int k = 0; k < kSegments; ++k) ribbon_frame(s);
  bench::measure_recorded(state, [&] { ribbon_frame(s); });
  count_coverage(state, s, [&](FrameRenderLists& lists, Timestep step) { ribbon_work(s, lists, step); });
  s.ribbon->thickness.value[0] = kWidth;
  set_rate(state);
}

void BM_NoHistoryReadsZeroWidth(benchmark::State& state) {
  Setup& s = setup();
  const auto work = [&](FrameRenderLists&, Timestep) {
    s.container->UpdateForRendering(false);
    draw_without_history(s, kRibbons, true);
  };
  bench::measure_recorded(state, [&] { frame(s, work); });
  count_coverage(state, s, work);
  set_rate(state);
}

void BM_Floor(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { frame(s, [&](FrameRenderLists&, Timestep) { draw_without_history(s, 0); }); });
}

void BM_ContainerLifecycle(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    frame(s, [&](FrameRenderLists&, Timestep) { s.container->UpdateForRendering(false); });
  });
}

}  // namespace

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContainerLifecycle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoHistoryReads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RibbonSnapshotAndStrips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoHistoryReadsZeroWidth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RibbonSnapshotAndStripsZeroWidth)->Unit(benchmark::kMillisecond)->UseRealTime();
