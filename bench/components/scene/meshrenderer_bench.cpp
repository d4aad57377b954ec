// CPU cost of one frame of N single-surface mesh renderers (their Process, the Geometry
// pass that makes the draw records and the Deferred pass that records the draws) beside
// recording N indexed indirect draws of the same material with one prebuilt binding
// set, in the same run, for N = 200 and 1,000.
// - Frame/MeshRenderers: frame material table reset, Process of every renderer, then
//   every render item for the Geometry and the Deferred pass into the layer's G-buffer.
//   The frame item list is emptied between frames, as the frame driver does.
// - The G-buffer targets are attached to the layer's framebuffer once, as the frame
//   driver's frame start does; without them every draw of both sides would be skipped
//   for want of a render size and neither side would record a draw. The frame's
//   material table is uploaded (outside the timing) for the same reason. Before timing,
//   the run checks that the baseline's draw gets every name it declares bound.
// - Baseline/PrebuiltDraws: per draw a context opened on the same material and
//   framebuffer, the one binding set bound, one indexed indirect draw.
// The ratio MeshRenderers / PrebuiltDraws is the figure to watch (target: within 4x).
// Run: build/bench/bench_meshrenderer (RelWithDebInfo build), by hand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_deferred.h"
#include "bench_device.h"
#include "bench_scene_hooks.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/scene_components.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

struct Bench {
  RenderTargets* layer = nullptr;
  Camera camera;
  std::vector<meshrendererfx*> renderers;
  GeometryInformation* triangle = nullptr;
};

Bench& bench_scene() {
  static Bench* made = [] {
    auto* b = new Bench();
    b->layer = bench::open_deferred_layer("meshrenderer", 320, 180);
    materialsCreateLookupTextures();
    materialsBuildRoots();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench"));
    scene_components_init();
    bench::fill_scene_hooks();  // as start-up does
    b->camera.aspect = 16.0f / 9.0f;
    b->camera.world = matIdentity();
    b->camera.view = matIdentity();
    b->camera.projection = matIdentity();
    // The frame's targets attached (the frame driver's frame start); the stack it
    // pushes is popped again, the attachments stay.
    GFXAPI::Framebuffer* deep = b->layer->Framebuffer(RT_FB_DEEP);
    if (!deferredRenderBegin(deep)) {
      std::fprintf(stderr, "The layer's G-buffer cannot be drawn into\n");
      std::exit(1);
    }
    fbPop();
    // One triangle object shared by every renderer (one surface each).
    b->triangle = geomCreate(3, 1, 0, 1, {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1]});
    b->triangle->surfaces[0]->AddTriangle(0, 1, 2);
    geomUpload(b->triangle, 0, 3);
    std::vector<Object*> objects{entCreateObject(b->triangle)};
    register_object_resource("bench/triangle", objects);
    for (int i = 0; i < 1000; ++i) {
      auto* r = static_cast<meshrendererfx*>(meshrendererfx::Create("mr" + std::to_string(i)));
      CurrentRoot->AddComponent(r);
      r->object.text = "bench/triangle";
      r->VariableChanged(&r->object);
      r->ApplyVariables();
      b->renderers.push_back(r);
    }
    return b;
  }();
  return *made;
}

// One untimed frame of every renderer: the slot materials compile at their first use.
void warm_up(Bench& b) {
  static bool warm = false;
  if (warm) return;
  warm = true;
  FrameRenderLists lists;
  GFXAPI::CommandContext frame;
  frame.BeginRender();
  frame_materials_begin_frame();
  for (meshrendererfx* r : b.renderers) r->Process(&lists, Timestep{});
  deferredUploadMaterials();
  for (RenderItem& item : lists.items) item.callback(&b.camera, item.transform, Renderer::Geometry, Timestep{});
  fbPush();
  fbBind(b.layer->Framebuffer(RT_FB_DEEP));
  for (RenderItem& item : lists.items) item.callback(&b.camera, item.transform, Renderer::Deferred, Timestep{});
  fbPop();
  frame.EndRender();
  bench::next_frame();
}

// The baseline's one binding set (its records made by the caller).
struct PrebuiltBindings {
  TransformParams transforms{};
  BaseMaterialProperties base;
  BufferBindingMap bindings;
};

void prebuild_bindings(const Bench& b, PrebuiltBindings& out) {
  buffer_bindings_create(out.bindings);
  buffer_bindings_add_geometry_prefixed(b.triangle, out.bindings, "");
  instancing_bind_default_buffers(out.bindings, "");
  buffer_bindings_add_global_variables(out.bindings, Timestep{});
  out.bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&out.transforms, sizeof(out.transforms));
  out.bindings["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&out.base, sizeof(out.base));
}

// A draw with a name unbound, or a pass without a render size, is skipped with no more
// than a log line: the run stops unless the baseline's draw would be recorded whole.
void check_draws_recorded(Bench& b) {
  deferredUploadMaterials();
  PrebuiltBindings prebuilt;
  prebuild_bindings(b, prebuilt);
  GFXAPI::CommandContext frame;
  frame.BeginRender();
  fbPush();
  fbBind(b.layer->Framebuffer(RT_FB_DEEP));
  bool complete = false;
  {
    GFXAPI::CommandContext ctx;
    if (BeginRenderGfxMaterial(ctx, b.renderers[0]->slots[0].material, Renderer::Deferred, fbGetCurrent(),
                               GFXAPI::CurrentRenderState())) {
      BindMaterialTextures(ctx, FrameMaterialTextures);
      ctx.BindBuffers(prebuilt.bindings);
      complete = ctx.BoundNameCount() == ctx.GetPipelineEntry()->declared_names.size();
      ctx.EndRender();
    }
  }
  fbPop();
  frame.EndRender();
  bench::next_frame();
  if (!complete) {
    std::fprintf(stderr, "The draws would be skipped (no render size or names unbound): see app_log.txt\n");
    std::exit(1);
  }
}

Bench& bench_ready() {
  static Bench* made = [] {
    Bench* b = &bench_scene();
    warm_up(*b);
    check_draws_recorded(*b);
    return b;
  }();
  return *made;
}

void Frame_MeshRenderers(benchmark::State& state) {
  Bench& b = bench_ready();
  const size_t n = static_cast<size_t>(state.range(0));
  FrameRenderLists lists;
  for (auto _ : state) {
    state.PauseTiming();
    bench::next_frame();
    lists.items.clear();
    FrameItemList.clear();  // as the frame driver does before every frame
    state.ResumeTiming();
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    frame_materials_begin_frame();
    for (size_t i = 0; i < n; ++i) b.renderers[i]->Process(&lists, Timestep{1.0f, 1.0f / 60.0f, false});
    // The frame's material table, uploaded by the scene player once every renderer has
    // registered its surfaces: a cost of the frame, not of the renderers.
    state.PauseTiming();
    deferredUploadMaterials();
    state.ResumeTiming();
    for (RenderItem& item : lists.items) item.callback(&b.camera, item.transform, Renderer::Geometry, Timestep{});
    fbPush();
    fbBind(b.layer->Framebuffer(RT_FB_DEEP));
    GFXAPI::RenderState cull;
    cull.cull_mode = GFXAPI::CullMode::Front;
    GFXAPI::PushRenderState(cull);
    for (RenderItem& item : lists.items) item.callback(&b.camera, item.transform, Renderer::Deferred, Timestep{});
    GFXAPI::PopRenderState();
    fbPop();
    frame.EndRender();
  }
  state.counters["renderers"] = static_cast<double>(n);
}

void Baseline_PrebuiltDraws(benchmark::State& state) {
  Bench& b = bench_ready();
  const size_t n = static_cast<size_t>(state.range(0));
  Material* material = b.renderers[0]->slots[0].material;
  for (auto _ : state) {
    state.PauseTiming();
    bench::next_frame();
    // The one binding set, with its draw records, made outside the timing, over the
    // frame's material table as the renderers' draws bind it.
    deferredUploadMaterials();
    GpuTransientRange records = gpuringAllocIndirect(20);
    PrebuiltBindings prebuilt;
    prebuild_bindings(b, prebuilt);
    const BufferBindingMap& bindings = prebuilt.bindings;
    state.ResumeTiming();
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    fbPush();
    fbBind(b.layer->Framebuffer(RT_FB_DEEP));
    GFXAPI::RenderState cull;
    cull.cull_mode = GFXAPI::CullMode::Front;
    GFXAPI::PushRenderState(cull);
    for (size_t i = 0; i < n; ++i) {
      GFXAPI::CommandContext ctx;
      if (!BeginRenderGfxMaterial(ctx, material, Renderer::Deferred, fbGetCurrent(), GFXAPI::CurrentRenderState()))
        continue;
      BindMaterialTextures(ctx, FrameMaterialTextures);
      ctx.BindBuffers(bindings);
      ctx.DrawIndexedIndirect(DrawTopology::Triangles, b.triangle->surfaces[0]->index_buffer, records, 0);
      ctx.EndRender();
    }
    GFXAPI::PopRenderState();
    fbPop();
    frame.EndRender();
  }
  state.counters["draws"] = static_cast<double>(n);
}

BENCHMARK(Baseline_PrebuiltDraws)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Frame_MeshRenderers)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
