// The ray tracer's Deferred-pass work (stencil of the reflective pixels, the trace, the
// shading or merge, the temporal resolve; recorded, submitted and waited for) over one
// scene in which some of the pixels are reflective, by each way of tracing, in one run:
// - Draw: the draw path (the bounce variant drawn full screen, the glass pass, merge),
//   at 0, 10 and 100 %;
// - Fragment: the tile path traced by full-rate fragment passes, at 100 %;
// - Compute: the tile path traced by compute over the listed pixels, at 100 %;
// - ComputeAgainstFragment: the two tile paths in turn over one G-buffer, at 10 and 100 %.
// The scene: a camera looking down 45 degrees on a floor under a 6 x 4 grid of boxes,
// all partitioned. The floor is made of two meshes, strips 0.1 wide every 1.0 along x
// and the gaps between them; a row of the screen sees a floor line at one depth, so the
// strips are 10 % of every row's floor pixels. 10 %: only the strips are reflective;
// 100 %: the gaps and the boxes too; 0 %: nothing, the fixed work of a path (stencil,
// lists, full-screen shading, merge, resolve). "reflective %" is the share of the screen
// the compute path lists for reflections.
// Targets: the draw path at 10 % at most a third of itself at 100 %; Compute not slower
// than Fragment. "cpu ms" is the process's CPU time per call (on lavapipe, the device's
// work). The Passes row times each pass alone at 100 % (medians, wall and CPU, printed),
// for the breakdown.
// On lavapipe the "GPU" is the CPU: read the ratios, not the absolute figures.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_raytracer
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench_deferred.h"
#include "bench_device.h"
#include "bench_hooks.h"
#include "bench_scene_hooks.h"
#include "components/image/image_components.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/raytracer.h"
#include "components/scene/scene_components.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/raytrace/passes/raytrace/raytrace_passes.h"
#include "engine/renderer/raytrace/passes/rt_stencil/rt_stencil_pass.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// The internal render size the passes are laid out for (the trace's 240 x 272 groups, a
// multiple of 8 for the merge's truncating dispatch, the 16 : 9 the trace assumes). A
// smaller frame is not a scaled-down copy of it on a CPU device: each pass also costs a
// fixed amount whatever its size (at 640 x 360 about half of a full-screen pass), which
// would weigh the fixed passes against the trace more than a real frame does.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const char* kGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 41, 42, 43]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 3, "z": -4}},
     {"name": "Rotation", "type": 5, "value": {"x": 45, "y": 0, "z": 0}}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "shadowcasting", "type": 9, "value": {"v": 1}},
     {"name": "shadowmap resolution", "type": 6, "value": {"v": 0}},
     {"name": "position", "type": 5, "value": {"x": -1, "y": 6, "z": 0}},
     {"name": "rotation", "type": 5, "value": {"x": 90, "y": 0, "z": 0}},
     {"name": "intensity", "type": 0, "value": {"v": 30}},
     {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "Meshrenderer", "name": "strips", "id": 5, "uuid": 105, "outputs": [{"id": 41}],
   "variables": {"branch_name": "strips", "variables": [
     {"name": "object", "type": 10, "value": {"resource_name": "bench/strips", "resource_type": 5}},
     {"name": "reflect", "type": 9, "value": {"v": 1}}]}},
  {"type": "Meshrenderer", "name": "gaps", "id": 6, "uuid": 106, "outputs": [{"id": 42}],
   "variables": {"branch_name": "gaps", "variables": [
     {"name": "object", "type": 10, "value": {"resource_name": "bench/gaps", "resource_type": 5}},
     {"name": "reflect", "type": 9, "value": {"v": 1}}]}},
  {"type": "Meshrenderer", "name": "boxes", "id": 7, "uuid": 107, "outputs": [{"id": 43}],
   "variables": {"branch_name": "boxes", "variables": [
     {"name": "object", "type": 10, "value": {"resource_name": "bench/boxes", "resource_type": 5}},
     {"name": "reflect", "type": 9, "value": {"v": 1}}]}},
  {"type": "Raytracer", "name": "rt", "id": 8, "uuid": 108}]})";

struct Mesh {
  std::vector<float> corners;
  std::vector<uint32_t> triangles;
  // A floor quad at y = 0, counter-clockwise from above.
  void Quad(float x0, float z0, float x1, float z1) {
    const uint32_t base = static_cast<uint32_t>(corners.size() / 3);
    for (float c : {x0, 0.0f, z0, x0, 0.0f, z1, x1, 0.0f, z1, x1, 0.0f, z0}) corners.push_back(c);
    for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) triangles.push_back(base + k);
  }
  void Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    const uint32_t base = static_cast<uint32_t>(corners.size() / 3);
    for (int i = 0; i < 8; ++i) {
      corners.push_back(i & 1 ? x1 : x0);
      corners.push_back(i & 2 ? y1 : y0);
      corners.push_back(i & 4 ? z1 : z0);
    }
    for (uint32_t k : {0u, 2u, 3u, 0u, 3u, 1u, 4u, 5u, 7u, 4u, 7u, 6u, 0u, 1u, 5u, 0u, 5u, 4u,
                       2u, 6u, 7u, 2u, 7u, 3u, 0u, 4u, 6u, 0u, 6u, 2u, 1u, 3u, 7u, 1u, 7u, 5u})
      triangles.push_back(base + k);
  }
  void Register(const char* name) const {
    const AttributeList attributes = {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1]};
    TriangleMesh* mesh =
        meshCreate(static_cast<int32_t>(corners.size() / 3), static_cast<int32_t>(triangles.size() / 3));
    std::memcpy(mesh->positions, corners.data(), corners.size() * sizeof(float));
    std::memcpy(mesh->triangles, triangles.data(), triangles.size() * sizeof(uint32_t));
    GeometryInformation* geometry = geomFromTriangleMesh(attributes, mesh);
    meshDestroy(mesh);
    if (!geometry) std::exit(1);
    std::vector<Object*> objects{entCreateObject(geometry)};
    geomGetBounds(geometry, objects[0]->bounds);
    register_object_resource(name, objects);
  }
};

ProjectContext* bench_project() { return CurrentProject; }

// CPU time of the whole process (every driver thread), in ms. On lavapipe the device's
// work is this process's CPU time, which other work on a shared machine disturbs far
// less than it does the wall clock.
double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

enum class Path { Draw, Fragment, Compute };
// Which pixels are reflective: none (the fixed work of a path), the strips, all.
enum class Share { None, Tenth, All };

struct Scene {
  RenderTargets* layer = nullptr;
  raytracerfx* tracer = nullptr;
  meshrendererfx* strips = nullptr;
  meshrendererfx* gaps = nullptr;
  meshrendererfx* boxes = nullptr;
  int frame = 1;

  Scene() {
    layer = bench::open_deferred_layer("raytracer", kWidth, kHeight);
    materialsCreateLookupTextures();
    materialsBuildRoots();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench"));
    bench::set_timeline_project(bench_project);
    scene_components_init();
    bench::fill_scene_hooks();  // as start-up does
    image_components_init();

    Mesh strips_mesh, gaps_mesh, boxes_mesh;
    for (int i = -30; i < 30; ++i) {
      const float x = static_cast<float>(i);
      strips_mesh.Quad(x, -6.0f, x + 0.1f, 16.0f);
      gaps_mesh.Quad(x + 0.1f, -6.0f, x + 1.0f, 16.0f);
    }
    for (int i = 0; i < 6; ++i)
      for (int k = 0; k < 4; ++k) {
        const float x = -3.0f + 1.2f * i, z = 1.0f + 1.5f * k;
        boxes_mesh.Box(x, 0.0f, z, x + 0.6f, 0.4f + 0.3f * ((i + k) % 3), z + 0.6f);
      }
    strips_mesh.Register("bench/strips");
    gaps_mesh.Register("bench/gaps");
    boxes_mesh.Register("bench/boxes");

    GraphManagerLoadState state;
    state.Init();
    ComponentGroup* loaded = DeserializeComponents(&state, kGraph, "graph.json");
    if (!loaded) {
      std::fprintf(stderr, "the bench graph did not load\n");
      std::exit(1);
    }
    adopt_loaded_graph(CurrentRoot, loaded);
    graph_post_load(&state, CurrentRoot);
    state.Clear();
    for (EngineComponent* c : CurrentRoot->components) {
      if (auto* r = dynamic_cast<meshrendererfx*>(c)) {
        if (r->name == "strips") strips = r;
        if (r->name == "gaps") gaps = r;
        if (r->name == "boxes") boxes = r;
      }
      if (auto* t = dynamic_cast<raytracerfx*>(c)) tracer = t;
    }
    if (!strips || !gaps || !boxes || !tracer) {
      std::fprintf(stderr, "the bench graph lacks a component\n");
      std::exit(1);
    }
    for (meshrendererfx* r : {strips, gaps, boxes}) {
      r->slots[0].roughness.value[0] = 0.0f;
      r->slots[0].metalness.value[0] = 1.0f;
    }
  }

  void Frames(int count) {
    for (int end = frame + count; frame < end; ++frame) {
      FrameNumber = frame;
      render_project_frame(Timestep{frame / 60.0f, 1.0f / 60.0f, false});
      vkDeviceWaitIdle(vulkanState().device->logical_device);
    }
  }

  void Select(Path path) {
    tracer->use_legacy_codepath.value[0] = path == Path::Draw ? 1.0f : 0.0f;
    tracer->use_compute.value[0] = path == Path::Compute ? 1.0f : 0.0f;
  }

  // The variables of the path and the share; frames until the G-buffer and the
  // partitioned scene show them and every pipeline is made.
  void Prepare(Path path, Share share) {
    const float rest = share == Share::All ? 1.0f : 0.0f;
    strips->slots[0].reflective.value[0] = share == Share::None ? 0.0f : 1.0f;
    gaps->slots[0].reflective.value[0] = rest;
    boxes->slots[0].reflective.value[0] = rest;
    Select(path);
    tracer->reflection_subsampling.value[0] = 0.0f;
    tracer->transparency_subsampling.value[0] = 0.0f;
    Frames(3);
  }

  // The tracer's Deferred-pass call alone, as the frame's G-buffer stage makes it.
  void Trace() {
    txtMarkAllCachedFree();
    GFXAPI::CommandContext frame_ctx;
    frame_ctx.BeginRender();
    tracer->RenderFrame(&layer->camera, matIdentity(), Renderer::Deferred,
                        Timestep{frame / 60.0f, 1.0f / 60.0f, false});
    frame_ctx.EndRender();
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }

  // Share of the screen the compute path lists for reflections: the tile counts of a
  // dispatch-element buffer built from this frame's material tags.
  double ReflectiveShare() {
    GFXAPI::Texture* tags = layer->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS);
    const uint32_t tiles = rt_dispatch_tiles(kWidth) * rt_dispatch_tiles(kHeight);
    GpuBuffer* staging = gpubufferCreateStaging("bench reflective share", tiles * 4ull);
    GpuBuffer* elements = nullptr;
    {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      elements = rt_build_dispatch_elements(tags, kRTSetupModeReflection, 0, 0);
      if (elements && staging) {
        ctx.BarrierBuffers({{elements->id, 0, elements->size}});
        gpubufferCopyInContext(ctx, elements, tiles * 4ull, staging);
      }
      ctx.EndRender();
    }
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    double listed = 0.0;
    if (const GpuBufferAllocation* a = staging ? gpubufferFindAllocation(staging->id) : nullptr; a && a->mapped) {
      std::vector<uint32_t> counts(tiles);
      std::memcpy(counts.data(), a->mapped, tiles * 4ull);
      for (uint32_t c : counts) listed += c;
    }
    rt_release_dispatch_elements(elements);
    gpubufferRelease(staging);
    return 100.0 * listed / (static_cast<double>(kWidth) * kHeight);
  }
};

Scene& scene() {
  static Scene* made = new Scene();
  return *made;
}

void run(benchmark::State& state, Path path, Share reflective) {
  Scene& s = scene();
  s.Prepare(path, reflective);
  const double share = s.ReflectiveShare();
  s.Trace();
  GFXAPI::GetDeviceContext()->BeginFrame();
  double cpu = 0.0;
  for (auto _ : state) {
    const double before = process_cpu_ms();
    s.Trace();
    cpu += process_cpu_ms() - before;
    state.PauseTiming();
    GFXAPI::GetDeviceContext()->BeginFrame();
    state.ResumeTiming();
  }
  state.counters["reflective %"] = share;
  state.counters["cpu ms"] = cpu / static_cast<double>(state.iterations());
}

void BM_Raytrace_Draw_0(benchmark::State& state) { run(state, Path::Draw, Share::None); }
void BM_Raytrace_Draw_10(benchmark::State& state) { run(state, Path::Draw, Share::Tenth); }
void BM_Raytrace_Draw_100(benchmark::State& state) { run(state, Path::Draw, Share::All); }
void BM_Raytrace_Fragment_100(benchmark::State& state) { run(state, Path::Fragment, Share::All); }
void BM_Raytrace_Compute_100(benchmark::State& state) { run(state, Path::Compute, Share::All); }

// The two tile paths over the same G-buffer, one call of each in turn: both see the same
// load, which on a shared machine moves more than either path.
void paired(benchmark::State& state, Share reflective) {
  Scene& s = scene();
  s.Prepare(Path::Fragment, reflective);
  s.Trace();
  s.Prepare(Path::Compute, reflective);
  s.Trace();
  double fragment = 0.0, compute = 0.0, fragment_cpu = 0.0, compute_cpu = 0.0;
  bool fragment_first = true;
  for (auto _ : state) {
    // Each goes first in every other iteration: neither profits from the other's caches.
    const Path order[2] = {fragment_first ? Path::Fragment : Path::Compute,
                           fragment_first ? Path::Compute : Path::Fragment};
    fragment_first = !fragment_first;
    for (Path path : order) {
      s.Select(path);
      GFXAPI::GetDeviceContext()->BeginFrame();
      const auto start = std::chrono::steady_clock::now();
      const double cpu_before = process_cpu_ms();
      s.Trace();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      (path == Path::Fragment ? fragment : compute) += ms;
      (path == Path::Fragment ? fragment_cpu : compute_cpu) += process_cpu_ms() - cpu_before;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fragment ms"] = fragment / n;
  state.counters["compute ms"] = compute / n;
  state.counters["compute/fragment"] = fragment > 0.0 ? compute / fragment : 0.0;
  state.counters["compute/fragment cpu"] = fragment_cpu > 0.0 ? compute_cpu / fragment_cpu : 0.0;
}
// Each pass of the paths alone, recorded in a context of its own, submitted and waited
// for; all passes in turn, so that they see the same load. Medians per pass of the wall
// time (the counters) and of the process's CPU time (printed with them). The compute
// trace consumes its list, so it is timed with its build; the fragment trace with the
// stencil of its mask.
void per_pass(benchmark::State& state, Share reflective) {
  Scene& s = scene();
  s.Prepare(Path::Compute, reflective);
  s.Trace();
  raytracerfx& rt = *s.tracer;
  const RaytracerSharedTextures& t = RaytracerTextures;
  GFXAPI::Texture* tags = s.layer->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS);
  txtMarkAllCachedFree();
  GFXAPI::Texture* copy = txtGetCached(tags->width, tags->height, tags->type);
  RTSetup reflection_setup, transparency_setup;
  rt_setup_fill_reflection(reflection_setup, rt, s.layer->camera);
  rt_setup_fill_transparency(transparency_setup, rt, s.layer->camera);
  TransformParams transform;
  raytracer_transform_fill(transform, s.layer->camera);
  const RaytraceTraceInputs reflection{rt.scene, copy, &reflection_setup, &transform, Timestep{}};
  const RaytraceTraceInputs transparency{rt.scene, copy, &transparency_setup, &transform, Timestep{}};
  auto build_and_trace = [&](int32_t mode, GFXAPI::Texture* hit, GFXAPI::Texture* debug,
                             const RaytraceTraceInputs& in) {
    GpuBuffer* list = rt_build_dispatch_elements(copy, mode, 0, 0);
    if (!list) return;
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    ctx.BarrierBuffers({{list->id, 0, list->size}});
    ctx.EndRender();
    rt.TracePrimitiveIdCompute(list, hit, debug, in);
    rt_release_dispatch_elements(list);
  };
  struct Pass {
    const char* name;
    std::function<void()> record;
    std::vector<double> ms = {};
    std::vector<double> cpu = {};
  };
  // The stencil pass as the ray tracer records it: in a plain context of its own.
  auto stencil = [](GFXAPI::Texture* material_tags, int32_t mask) {
    GFXAPI::ScopedPlainContext ctx;
    rtStencilRecord(ctx, {material_tags, mask});
  };
  std::vector<Pass> passes = {
      {"empty submit", [] {}},
      {"stencil (tags, 1)", [&] { stencil(tags, 1); }},
      {"copy tags",
       [&] {
         GFXAPI::CommandContext ctx;
         ctx.BeginRender();
         txtCopy(ctx, tags->id, copy->id);
         ctx.BarrierTexture(copy->id);
         ctx.EndRender();
       }},
      {"build R", [&] { rt_release_dispatch_elements(rt_build_dispatch_elements(copy, kRTSetupModeReflection, 0, 0)); }},
      {"build R + trace R (compute)",
       [&] { build_and_trace(kRTSetupModeReflection, t.hit_reflection, t.hit_reflection_debug, reflection); }},
      {"build T + trace T (compute)",
       [&] { build_and_trace(kRTSetupModeTransparency, t.hit_transparency, t.hit_transparency_debug, transparency); }},
      {"stencil (copy, 33)", [&] { stencil(copy, kRTSetupModeReflection); }},
      {"stencil 33 + trace R (fragment)",
       [&] {
         stencil(copy, kRTSetupModeReflection);
         rt.TracePrimitiveIdFragment(t.hit_reflection, t.hit_reflection_debug, 0, reflection);
       }},
      {"stencil 32 + trace T (fragment)",
       [&] {
         stencil(copy, kRTSetupModeTransparency);
         rt.TracePrimitiveIdFragment(t.hit_transparency, t.hit_transparency_debug, 0, transparency);
       }},
      {"shade R", [&] { rt.ShadeHit(t.shaded_reflection, t.hit_reflection, rt.fallback_envmap, reflection); }},
      {"shade T", [&] { rt.ShadeHit(t.shaded_transparency, t.hit_transparency, rt.fallback_envmap, transparency); }},
      {"merge glass reflections",
       [&] {
         rt_merge_glass_reflections(t.composite, t.raytrace, t.glass_reflection);
       }},
      {"TAA resolve",
       [&] {
         GFXAPI::ScopedPlainContext ctx;
         raytraceRecord(ctx, {t.composite});
       }},
  };
  for (auto _ : state) {
    for (Pass& p : passes) {
      GFXAPI::GetDeviceContext()->BeginFrame();
      const auto start = std::chrono::steady_clock::now();
      const double cpu_before = process_cpu_ms();
      {
        GFXAPI::CommandContext ctx;
        ctx.BeginRender();
        p.record();
        ctx.EndRender();
      }
      vkDeviceWaitIdle(vulkanState().device->logical_device);
      p.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      p.cpu.push_back(process_cpu_ms() - cpu_before);
    }
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  for (Pass& p : passes) {
    const double ms = median(p.ms);
    std::fprintf(stderr, "  %-34s wall %7.2f ms  cpu %7.2f ms\n", p.name, ms, median(p.cpu));
    state.counters[p.name] = ms;
  }
}
void BM_Raytrace_Passes_100(benchmark::State& state) { per_pass(state, Share::All); }

void BM_Raytrace_ComputeAgainstFragment_10(benchmark::State& state) { paired(state, Share::Tenth); }
void BM_Raytrace_ComputeAgainstFragment_100(benchmark::State& state) { paired(state, Share::All); }

// Medians hide the load of a shared machine less than the fastest repetition does.
void timed(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

BENCHMARK(BM_Raytrace_Draw_0)->Apply(timed);
BENCHMARK(BM_Raytrace_Draw_10)->Apply(timed);
BENCHMARK(BM_Raytrace_Draw_100)->Apply(timed);
BENCHMARK(BM_Raytrace_Fragment_100)->Apply(timed);
BENCHMARK(BM_Raytrace_Compute_100)->Apply(timed);
BENCHMARK(BM_Raytrace_ComputeAgainstFragment_10)->Apply(timed);
BENCHMARK(BM_Raytrace_ComputeAgainstFragment_100)->Apply(timed);
BENCHMARK(BM_Raytrace_Passes_100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(11);

}  // namespace
