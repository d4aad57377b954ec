// The instanced particle renderer's Deferred draw of 2^18 live particles (2048 instances
// of the 128-copy tetrahedron mesh) into a 640 x 360 G-buffer, beside, in the same run:
// - NoParticleReads: a draw of the same built-in mesh and instance count through the
//   same fragment stage (0texture.fsh with the root's defines) whose vertex stage reads
//   no particle data: each copy is placed from a hash of its particle index, spread
//   over the same box the emitter filled, so about as many fragments are shaded.
// - Floor: the same pass opened, bound and closed with a draw of zero instances: what
//   every draw of a pass costs before any vertex is shaded.
// Target: the particle draw within 2x of NoParticleReads. "Mparticles/s" counts
// particles drawn per second. The container is filled once, before timing; its
// lifecycle pass runs in the timed frames of the particle draw (the renderer asks for
// it), so BM_ContainerLifecycle times that pass alone.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_particle_renderer
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "particle_bench_scene.h"
#include "components/framework/renderer_draw_blocks.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_renderers.h"
#include "components/particles/primitive_emitters.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/data_file.h"

namespace {

constexpr uint32_t kParticles = 1u << 18;

// The built-in tetrahedron placed per particle from a hash of its index: the same
// vertex fetches and outputs as the particle program, no particle buffer read.
constexpr const char* kNoParticleReadsVertex = R"(#version 460
#include <shaders/materials/commons.glsl>
#include <shaders/particles/particle_commons.glsl>
#include <shaders/materials/vertex_attributes.glsl>
#include <shaders/materials/0texture_common.glsl>

layout (std140, row_major) uniform InstancedMeshParamsBuffer
{
	float size;
	int   copies;
	int   vertices_per_copy;
} mesh_params;

out VertexData
{
	MATERIAL_VERTEX_OUT_DATA
} vtx_out;

void main()
{
	uint vertex_id = uint(SYS_VertexIndex);
	uint particle = uint(SYS_InstanceIndex) * uint(mesh_params.copies) + vertex_id / uint(mesh_params.vertices_per_copy);
	uint h = prt_hash(particle);
	vec3 centre = vec3(prt_unit(h), prt_unit(prt_hash(h + 1u)), prt_unit(prt_hash(h + 2u))) * 2.0 - 1.0;
	centre = centre * vec3(0.9, 0.9, 0.4) + vec3(0.0, 0.0, 0.5);
	vec3 local = vtx_fetch_coords(vertex_id, 0u);
	vec3 normal = vtx_fetch_normal(vertex_id, 0u);
	vec3 world = centre + local * mesh_params.size;
	MaterialVertex mv;
	mv.local_pos = vec4(local, 1.0);
	mv.local_normal = normal;
	mv.world_pos_rel = world - transform_params.vCameraPosition;
	mv.world_normal = normal;
	mv.color = vec4(vtx_fetch_albedo(vertex_id, 0u), 1.0);
	mv.uv = vec4(0.0);
	mv.clip = transform_params.mProjection * (transform_params.mView * vec4(world, 1.0));
	MATERIAL_VERTEX_OUT_WRITE(vtx_out, mv, particle)
	gl_Position = mv.clip;
}
)";

struct Setup {
  RenderTargets* layer = nullptr;
  Camera camera;
  particlecontainerfx* container = nullptr;
  particlerendererinstancedfx* renderer = nullptr;
  std::unique_ptr<ShaderProgram> baseline;
  float time = 0.0f;
};

Setup& setup() {
  static Setup* made = [] {
    auto* s = new Setup();
    // Clip space is world space: the emitter's box lies inside the view.
    s->layer = bench::open_particle_scene("particle_renderer", s->camera);
    s->container = bench::add_long_lived_container(kParticles);
    auto* emitter = static_cast<particleemitterprimitivefx*>(particleemitterprimitivefx::Create("E"));
    CurrentRoot->AddComponent(emitter);
    emitter->ApplyVariables();
    emitter->emission_rate.value[0] = 10000.0f;
    emitter->lifetime.value[0] = 1000.0f;
    emitter->lifetime_randomness.value[0] = 0.0f;
    for (int c = 0; c < 3; ++c) emitter->radius.value[c] = c == 2 ? 0.4f : 0.9f;
    emitter->position.value[2] = 0.5f;
    s->container->modifier_input()->connections.push_back(emitter->output()->id);
    s->container->InputChanged(s->container->modifier_input()->id);
    // One long frame births every slot; the emitter is then left out of the frames.
    const Timestep fill{1000.0f, 1000.0f, false};
    FrameRenderLists lists;
    emitter->Process(&lists, fill);
    for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, fill);
    s->container->Process(nullptr, fill);
    s->container->UpdateForRendering(false);

    s->renderer = static_cast<particlerendererinstancedfx*>(particlerendererinstancedfx::Create("R"));
    CurrentRoot->AddComponent(s->renderer);
    s->renderer->particles_input->connections.push_back(s->container->particles_output()->id);
    s->renderer->size.value[0] = 0.05f;

    int size = 0;
    char* text = dataLoadFile("shaders/materials/0texture.fsh", &size);
    if (!text) {
      std::fprintf(stderr, "shaders/materials/0texture.fsh cannot be read\n");
      std::exit(1);
    }
    const std::string fragment(text, static_cast<size_t>(size));
    std::free(text);
    ShaderDefines defines;
    defines["MATERIAL_PROPERTIES_BINDING"] = "1";
    defines["DEFERRED_PASS"] = "1";
    s->baseline = shaderBuildProgramFromStrings("bench-particles-no-reads", kNoParticleReadsVertex, fragment, defines);
    return s;
  }();
  return *made;
}

// One frame: the material table registered and uploaded, then the draw into the G-buffer.
template <typename Draw>
void frame(Setup& s, Draw draw) {
  s.time += 1.0f / 60.0f;
  const Timestep step{s.time, 0.0f, false};  // no time passes: the particles stay
  GFXAPI::CommandContext frame;
  frame.BeginRender();
  frame_materials_begin_frame();
  FrameRenderLists lists;
  s.renderer->Process(&lists, step);
  s.container->Process(nullptr, step);
  deferredUploadMaterials();
  fbPush();
  fbBind(s.layer->Framebuffer(RT_FB_DEEP));
  GFXAPI::RenderState cull;
  cull.cull_mode = GFXAPI::CullMode::Front;
  GFXAPI::PushRenderState(cull);
  draw(lists, step);
  GFXAPI::PopRenderState();
  fbPop();
  frame.EndRender();
}

// The baseline's pass: the renderer's render state, bindings and draw, its own program.
void draw_without_particles(Setup& s, uint32_t instances) {
  GeometryInformation* mesh = s.renderer->mesh->geometry;
  GFXAPI::RenderState state = GFXAPI::CurrentRenderState();
  state.depth_write = true;
  state.depth_test = true;
  GFXAPI::CommandContext ctx;
  if (!ctx.BeginRenderGfx(s.baseline.get(), fbGetCurrent(), state)) return;
  const InstancedMeshParams params = s.renderer->MeshParams();
  TransformParams transforms{};
  transform_params_fill_instances(transforms, s.camera, matIdentity());
  const BaseMaterialProperties base = base_material_properties(s.renderer->frame_material_index, 0);
  BufferBindingMap bindings;
  buffer_bindings_create(bindings);
  buffer_bindings_add_geometry_prefixed(mesh, bindings, "");
  instancing_bind_default_buffers(bindings, "");
  bindings["InstancedMeshParamsBuffer"] = BufferBinding::CpuData(&params, kInstancedMeshParamsBytes);
  bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
  bindings["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&base, sizeof(base));
  ctx.BindBuffers(bindings);
  BindMaterialTextures(ctx, FrameMaterialTextures);
  const Surface* surface = mesh->surfaces.front();
  ctx.DrawIndexed(DrawTopology::Triangles, surface->index_buffer, surface->triangle_count * 3, instances);
  ctx.EndRender();
}

void set_rate(benchmark::State& state) {
  state.counters["Mparticles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kParticles / 1e6, benchmark::Counter::kIsRate);
}

void BM_InstancedParticles(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    frame(s, [&](FrameRenderLists& lists, Timestep step) {
      for (RenderItem& item : lists.items) item.callback(&s.camera, item.transform, Renderer::Deferred, step);
    });
  });
  state.counters["instances"] = s.renderer->last_instances;
  set_rate(state);
}

void BM_NoParticleReads(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    frame(s, [&](FrameRenderLists&, Timestep) { draw_without_particles(s, particle_renderer_instance_count(kParticles)); });
  });
  set_rate(state);
}

void BM_Floor(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { frame(s, [&](FrameRenderLists&, Timestep) { draw_without_particles(s, 0); }); });
}

void BM_ContainerLifecycle(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    s.container->Process(nullptr, Timestep{s.time, 0.0f, false});
    s.container->UpdateForRendering(false);
    frame.EndRender();
  });
  set_rate(state);
}

}  // namespace

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContainerLifecycle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoParticleReads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InstancedParticles)->Unit(benchmark::kMillisecond)->UseRealTime();
