// How a scene's cost grows with its mesh renderers: 1, 10, 100 and 1,000 renderers of
// the sample production's pedestal model (one mesh loaded once, two surfaces, each
// renderer with its own slot materials as a project holds them), grown in one run.
// - Startup/N: adds the renderers missing to reach N (created, linked to the mesh and
//   given their variables, as project loading does) and renders their first frame,
//   GPU finished. Counters: wall time per added renderer ("ms_per_added"), resident
//   memory after that frame ("rss_MB") and per added renderer ("KB_per_added").
// - Record/N: the CPU time of recording one frame of N renderers (Process of every
//   renderer, then every render item for the Geometry and the Deferred pass into the
//   layer's G-buffer), submission and GPU work outside the timing; "us_per_renderer".
// - Frame/N: the same frame with its submission and the wait for the GPU: frame time.
// - Baseline_RawDraws/N: the floor the recording is compared with: one context on the
//   same material and framebuffer, one binding set, 2 N indexed indirect draws (the
//   renderers draw two surfaces each).
// The render targets are small (320 x 180): the draws are real work for lavapipe, the
// CPU recording is what must not grow faster than they do. The steps run in order, so
// filter only whole groups (--benchmark_filter='Startup|Record').
// Run: build/bench/bench_scene_scaling (RelWithDebInfo build, lavapipe selected), by hand.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bench_deferred.h"
#include "bench_device.h"
#include "bench_scene_hooks.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/renderer_draws.h"
#include "components/scene/scene_components.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/import/gltf_import.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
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

namespace {

constexpr const char* kModelPath = "models/demo_pedestal.glb";
constexpr const char* kMeshResource = "demo_pedestal.glb/mesh/0/pedestal";

struct Scene {
  RenderTargets* layer = nullptr;
  Camera camera;
  std::vector<meshrendererfx*> renderers;
};

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Scene& scene() {
  static Scene* made = [] {
    auto* s = new Scene();
    s->layer = bench::open_deferred_layer("scene_scaling", 320, 180);
    materialsCreateLookupTextures();
    materialsBuildRoots();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench"));
    scene_components_init();
    bench::fill_scene_hooks();
    s->camera.aspect = 16.0f / 9.0f;
    s->camera.world = matIdentity();
    s->camera.view = matIdentity();
    s->camera.projection = matIdentity();
    GFXAPI::Framebuffer* deep = s->layer->Framebuffer(RT_FB_DEEP);
    if (!deferredRenderBegin(deep)) {
      std::fprintf(stderr, "The layer's G-buffer cannot be drawn into\n");
      std::exit(1);
    }
    fbPop();
    if (!cgltf_load_file(kModelPath)) {
      std::fprintf(stderr, "Cannot load %s from the repository's assets\n", kModelPath);
      std::exit(1);
    }
    return s;
  }();
  return *made;
}

// One frame of the first n renderers, recorded into an open frame context; the frame
// item list emptied first, as the frame driver does.
void record_frame(Scene& s, size_t n) {
  // Kept from frame to frame, as the frame driver keeps its lists.
  static FrameRenderLists lists;
  lists.items.clear();
  FrameItemList.clear();
  frame_materials_begin_frame();
  const Timestep step{1.0f, 1.0f / 60.0f, false};
  for (size_t i = 0; i < n; ++i) s.renderers[i]->Process(&lists, step);
  deferredUploadMaterials();
  for (RenderItem& item : lists.items) item.callback(&s.camera, item.transform, Renderer::Geometry, step);
  fbPush();
  fbBind(s.layer->Framebuffer(RT_FB_DEEP));
  for (RenderItem& item : lists.items) item.callback(&s.camera, item.transform, Renderer::Deferred, step);
  fbPop();
}

void Startup(benchmark::State& state) {
  Scene& s = scene();
  const size_t n = static_cast<size_t>(state.range(0));
  const size_t before = s.renderers.size();
  if (n <= before) {
    state.SkipWithError("the steps must grow: run the Startup group whole and in order");
    return;
  }
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = before; i < n; ++i) {
      auto* r = static_cast<meshrendererfx*>(meshrendererfx::Create("mr" + std::to_string(i)));
      CurrentRoot->AddComponent(r);
      r->object.text = kMeshResource;
      r->VariableChanged(&r->object);
      r->ApplyVariables();
      s.renderers.push_back(r);
    }
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    record_frame(s, n);
    frame.EndRender();
    bench::next_frame();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  static double rss_before = 0.0;
  const double rss = resident_mb();
  const double added = static_cast<double>(n - before);
  state.counters["ms_per_added"] = seconds * 1e3 / added;
  state.counters["rss_MB"] = rss;
  if (before > 0) state.counters["KB_per_added"] = (rss - rss_before) * 1024.0 / added;
  rss_before = rss;
}

// The frames of this step: the first one after start-up is not timed (the frame
// material table and the rings settle).
void Record(benchmark::State& state) {
  Scene& s = scene();
  const size_t n = static_cast<size_t>(state.range(0));
  if (s.renderers.size() < n) {
    state.SkipWithError("run the Startup group first");
    return;
  }
  double cpu = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::next_frame();
    state.ResumeTiming();
    const double start = thread_cpu_seconds();
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    record_frame(s, n);
    const double end = thread_cpu_seconds();
    state.PauseTiming();
    frame.EndRender();
    state.ResumeTiming();
    cpu += end - start;
  }
  state.counters["us_per_renderer"] = cpu * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(n);
}

void Frame(benchmark::State& state) {
  Scene& s = scene();
  const size_t n = static_cast<size_t>(state.range(0));
  if (s.renderers.size() < n) {
    state.SkipWithError("run the Startup group first");
    return;
  }
  for (auto _ : state) {
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    record_frame(s, n);
    frame.EndRender();
    bench::next_frame();
  }
  state.counters["renderers"] = static_cast<double>(n);
}

struct RawBindings {
  TransformParams transforms{};
  BaseMaterialProperties base;
  BufferBindingMap bindings;
};

void Baseline_RawDraws(benchmark::State& state) {
  Scene& s = scene();
  const size_t n = static_cast<size_t>(state.range(0));
  if (s.renderers.empty()) {
    state.SkipWithError("run the Startup group first");
    return;
  }
  meshrendererfx* first = s.renderers[0];
  Object* object = first->SelectLodObject(0.0f);
  GeometryInformation* geometry = object ? object->geometry : nullptr;
  Material* material = first->slots.empty() ? nullptr : first->slots[0].material;
  if (!geometry || geometry->surfaces.size() < 2 || !material) {
    state.SkipWithError("the pedestal's mesh or material is missing");
    return;
  }
  double cpu = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::next_frame();
    deferredUploadMaterials();
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    // The renderers' own draw records of the mesh (built on the GPU in this frame).
    const GpuTransientRange records = renderer_build_draw_records(geometry, nullptr);
    RawBindings raw;
    buffer_bindings_create(raw.bindings);
    buffer_bindings_add_geometry_prefixed(geometry, raw.bindings, "");
    instancing_bind_default_buffers(raw.bindings, "");
    buffer_bindings_add_global_variables(raw.bindings, Timestep{});
    raw.bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&raw.transforms, sizeof(raw.transforms));
    raw.bindings["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&raw.base, sizeof(raw.base));
    state.ResumeTiming();
    const double start = thread_cpu_seconds();
    fbPush();
    fbBind(s.layer->Framebuffer(RT_FB_DEEP));
    {
      GFXAPI::CommandContext ctx;
      if (BeginRenderGfxMaterial(ctx, material, Renderer::Deferred, fbGetCurrent(), GFXAPI::CurrentRenderState())) {
        BindMaterialTextures(ctx, FrameMaterialTextures);
        ctx.BindBuffers(raw.bindings);
        for (size_t i = 0; i < n; ++i)
          for (uint32_t k = 0; k < 2; ++k)
            ctx.DrawIndexedIndirect(DrawTopology::Triangles, geometry->surfaces[k]->index_buffer, records,
                                   kRendererDrawRecordSize * k);
        ctx.EndRender();
      }
    }
    fbPop();
    cpu += thread_cpu_seconds() - start;
    state.PauseTiming();
    frame.EndRender();
    state.ResumeTiming();
  }
  state.counters["us_per_renderer"] = cpu * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(n);
}

BENCHMARK(Startup)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Record)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Frame)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_RawDraws)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
