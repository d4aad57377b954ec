// CPU cost of one frame of N primitive renderers beside one frame of N mesh renderers
// drawing the same mesh (a primitive cube's level-0 mesh, published as an object list),
// in the same run, for N = 200 and 1,000. A frame: frame material table reset, Process of
// every renderer, every render item for the Geometry pass, then for the Deferred pass
// into the layer's G-buffer.
// - Each kind lives in a project of its own, so that the primitives' search for their
//   parent walks only their own project, as it would in a real one.
// - The G-buffer targets are attached to the layer's framebuffer once and the frame's
//   material table is uploaded after Process, as the frame driver and the scene player
//   do; without them every draw of both kinds is skipped and neither records a draw.
// - The ratio Primitives / MeshRenderers is the figure to watch (target: within 1.2x).
// Run: build/bench/bench_primitive (RelWithDebInfo build), by hand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_deferred.h"
#include "bench_device.h"
#include "bench_scene_hooks.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/primitive.h"
#include "components/scene/scene_components.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

constexpr int kMost = 1000;

struct Scene {
  RenderTargets* layer = nullptr;
  Camera camera;
  ProjectContext* primitive_project = nullptr;
  ProjectContext* mesh_project = nullptr;
  std::vector<EngineComponent*> primitives;
  std::vector<EngineComponent*> mesh_renderers;
};

Scene& bench_scene() {
  static Scene* made = [] {
    auto* s = new Scene();
    s->layer = bench::open_deferred_layer("primitive", 320, 180);
    materialsCreateLookupTextures();
    materialsBuildRoots();
    scene_components_init();
    bench::fill_scene_hooks();  // as start-up does
    s->camera.aspect = 16.0f / 9.0f;
    s->camera.world = matIdentity();
    s->camera.view = matIdentity();
    s->camera.projection = matIdentity();
    // The frame's targets attached (the frame driver's frame start); the stack it
    // pushes is popped again, the attachments stay.
    if (!deferredRenderBegin(s->layer->Framebuffer(RT_FB_DEEP))) {
      std::fprintf(stderr, "The layer's G-buffer cannot be drawn into\n");
      std::exit(1);
    }
    fbPop();

    // Primitives: cubes of one subdivision (12 triangles), all children of one parent.
    s->primitive_project = ProjectContext::Create("bench-primitives");
    ProjectContext::MakeCurrent(s->primitive_project);
    auto* parent = static_cast<primitivefx*>(primitivefx::Create("parent"));
    CurrentRoot->AddComponent(parent);
    parent->AddChildPin();
    for (int i = 0; i < kMost; ++i) {
      auto* p = static_cast<primitivefx*>(primitivefx::Create("p" + std::to_string(i)));
      CurrentRoot->AddComponent(p);
      p->type.value[0] = PRIMITIVE_CUBE;
      p->subdivisions1.value[0] = 1.0f;
      p->radius1.value[0] = 0.01f;
      p->AddEntityPin();
      parent->child_pin->connections.push_back(p->entity_pin->id);
      p->ApplyVariables();
      s->primitives.push_back(p);
    }
    Object* cube = static_cast<primitivefx*>(s->primitives[0])->l0_object;

    // Mesh renderers of the first primitive's mesh.
    s->mesh_project = ProjectContext::Create("bench-meshes");
    ProjectContext::MakeCurrent(s->mesh_project);
    std::vector<Object*> objects{cube};
    register_object_resource("bench/cube", objects);
    for (int i = 0; i < kMost; ++i) {
      auto* r = static_cast<meshrendererfx*>(meshrendererfx::Create("mr" + std::to_string(i)));
      CurrentRoot->AddComponent(r);
      r->object.text = "bench/cube";
      r->VariableChanged(&r->object);
      r->ApplyVariables();
      s->mesh_renderers.push_back(r);
    }
    return s;
  }();
  return *made;
}

// One frame of the first n renderers of the list, in their project.
void render_frame(Scene& s, ProjectContext* project, const std::vector<EngineComponent*>& renderers, size_t n) {
  ProjectContext::MakeCurrent(project);
  FrameRenderLists lists;
  GFXAPI::CommandContext frame;
  frame.BeginRender();
  frame_materials_begin_frame();
  for (size_t i = 0; i < n; ++i) renderers[i]->Process(&lists, Timestep{1.0f, 1.0f / 60.0f, false});
  deferredUploadMaterials();
  for (RenderItem& item : lists.items) item.callback(&s.camera, item.transform, Renderer::Geometry, Timestep{});
  fbPush();
  fbBind(s.layer->Framebuffer(RT_FB_DEEP));
  GFXAPI::RenderState cull;
  cull.cull_mode = GFXAPI::CullMode::Front;
  GFXAPI::PushRenderState(cull);
  for (RenderItem& item : lists.items) item.callback(&s.camera, item.transform, Renderer::Deferred, Timestep{});
  GFXAPI::PopRenderState();
  fbPop();
  frame.EndRender();
}

// Two untimed frames of every renderer: the slot materials compile at their first use
// and the injection rebuilds settle.
Scene& bench_ready() {
  static Scene* made = [] {
    Scene* s = &bench_scene();
    for (int k = 0; k < 2; ++k) {
      render_frame(*s, s->primitive_project, s->primitives, s->primitives.size());
      bench::next_frame();
      render_frame(*s, s->mesh_project, s->mesh_renderers, s->mesh_renderers.size());
      bench::next_frame();
    }
    return s;
  }();
  return *made;
}

void run(benchmark::State& state, bool primitives) {
  Scene& s = bench_ready();
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    bench::next_frame();
    state.ResumeTiming();
    if (primitives) {
      render_frame(s, s.primitive_project, s.primitives, n);
    } else {
      render_frame(s, s.mesh_project, s.mesh_renderers, n);
    }
  }
  state.counters["renderers"] = static_cast<double>(n);
}

void Baseline_MeshRenderersSameMesh(benchmark::State& state) { run(state, false); }
void Frame_Primitives(benchmark::State& state) { run(state, true); }

BENCHMARK(Baseline_MeshRenderersSameMesh)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Frame_Primitives)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
