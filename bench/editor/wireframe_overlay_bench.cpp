// CPU cost of recording the editor's wireframe overlay stage for 200 frame items (cameras,
// lights of every shape, boxes) of which 50 have a keyframed position, beside, in the same
// run and the same iterations:
// - Baseline: line-list draws of the same meshes with the same model matrices and of the
//   same path vertices (already uploaded, in a geometry of their own), through the same
//   material with the same bindings, into the same cleared target;
// - Floor: what the pass must do whatever it draws: the target cleared and the frame's
//   path vertices copied into the frame's slot of the constant ring.
// Each iteration records the overlay and the baseline alternately (one submitted frame
// each, the GPU drained outside the timing), so both see the same machine state.
// Counters: "overlay_us", "baseline_us", "floor_us" per frame, "ratio" overlay / baseline
// (aimed within 2), "meshes_made" (geometries created while measuring: aimed at 0) and
// "batch_uploads" per frame (1: the frame's paths, copied once).
// Run: build/bench/wireframe_overlay_bench (RelWithDebInfo build), by hand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_deferred.h"
#include "bench_device.h"
#include "bench_hooks.h"
#include "bench_scene_hooks.h"
#include "components/framework/renderer_draw_blocks.h"
#include "components/scene/scene_components.h"
#include "components/scene/sceneplayer.h"
#include "editor/ui_state.h"
#include "editor/viewport/line_clip.h"
#include "editor/viewport/wireframe_overlay.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/render_stage.h"
#include "timeline/keyframes.h"
#include "timeline/sequence.h"

namespace {

constexpr int kItems = 200;
constexpr int kPaths = 50;

// A component with a transform: cameras (row 8), lights (row 6) and others.
class Placed : public EngineComponent {
 public:
  Placed(int type, const std::string& name) : EngineComponent(type, name), node_(name, nullptr) {
    ScopedCvarBranch branch(&node_);
    const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
    CvarTreeRegisterVec3(&position, "position", zero);
    CvarTreeRegisterVec3(&rotation, "rotation", zero);
    CvarTreeRegisterVec3(&scale, "scale", one);
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** p, Cvar** r, Cvar** s) override {
    *p = &position, *r = &rotation, *s = &scale;
    return true;
  }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

  Cvar position, rotation, scale;
  Matrix transform = matIdentity();

 private:
  CvarTreeNode node_;
};

// One draw of the baseline: a mesh and its model matrix, or a range of the path geometry.
struct RawDraw {
  const GeometryInformation* geometry = nullptr;
  Matrix model = matIdentity();
  BaseMaterialProperties block;
  uint32_t first = 0;
  uint32_t count = 0;
};

struct Scene {
  RenderTargets* layer = nullptr;
  sceneplayerfx* player = nullptr;
  Camera* camera = nullptr;
  std::vector<Placed*> components;
  std::vector<RawDraw> raw;
  GeometryInformation* paths = nullptr;  // the baseline's copy of one frame's path vertices
  uint32_t path_vertices = 0;
};

const Timestep kStep{1.0f, 1.0f / 60.0f, false};

void clear_target() {
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  AttachmentClear colour;
  colour.texture_id = DeferredShared.wireframe_color->id;
  AttachmentClear depth;
  depth.texture_id = DeferredShared.wireframe_depth->id;
  depth.kind = ATTACHMENT_CLEAR_DEPTH;
  depth.value.float32[0] = 1.0f;
  txtClearAttachments(ctx, {colour, depth});
  ctx.EndRender();
}

void raw_draw(Material* material, const Camera& camera, const RawDraw& d) {
  GFXAPI::RenderState state;
  state.depth_compare = GFXAPI::CompareOp::LessOrEqual;
  GFXAPI::CommandContext ctx;
  if (!BeginRenderGfxMaterial(ctx, material, Renderer::Deferred, fbGetCurrent(), state)) return;
  BufferBindingMap bindings;
  buffer_bindings_create(bindings);
  buffer_bindings_add_geometry_prefixed(d.geometry, bindings, "");
  instancing_bind_default_buffers(bindings, "");
  buffer_bindings_add_global_variables(bindings, kStep);
  TransformParams transforms;
  transform_params_fill_geometry_operator(transforms, camera, d.model);
  bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
  bindings["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&d.block, sizeof(d.block));
  BindMaterialTextures(ctx, FrameMaterialTextures);
  ctx.BindBuffers(bindings);
  ctx.Draw(DrawTopology::Lines, d.first, d.count, 1);
  ctx.EndRender();
}

Scene& scene() {
  static Scene* built = [] {
    auto* s = new Scene();
    s->layer = bench::open_deferred_layer("wireframe_overlay", 320, 180);
    materialsCreateLookupTextures();
    materialsBuildRoots();
    scene_components_init();
    bench::fill_scene_hooks();
    instancing_init_default_buffers();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench"));
    wireframe_overlay_create_meshes();
    s->player = static_cast<sceneplayerfx*>(sceneplayerfx::Create("sp"));
    CurrentRoot->AddComponent(s->player);
    s->player->gizmo_overlay = true;
    s->camera = s->player->controller->camera;
    EditorUiState.BBoxMode = 2;
    Sequencer::GetSequence().currentFrame = 700;

    // 20 cameras, 60 lights (boxes, spheres and cones in turn), 120 boxes of which every
    // other one is selected; every fourth component is keyframed (50 paths).
    const float bounds[6] = {-1, -1, -1, 1, 1, 1};
    const float point[6] = {};
    for (int i = 0; i < kItems; ++i) {
      const int type = i < 20 ? 8 : i < 80 ? 6 : 114;
      auto* c = new Placed(type, "c" + std::to_string(i));
      CurrentRoot->AddComponent(c);
      const float x = static_cast<float>(i % 20) * 3.0f - 30.0f, z = static_cast<float>(i / 20) * 3.0f + 10.0f;
      c->transform.at(0, 3) = x;
      c->transform.at(2, 3) = z;
      scene_hierarchy_get_node(c).transform = &c->transform;
      const int32_t value = type == 8 ? 3 : type == 6 ? (i % 3) : 0;
      c->selected = type == 114 && i % 2 == 0;
      frameitemPush(c, -1, nullptr, c->transform, c->transform, type == 8 ? point : bounds, value);
      if (i % 4 == 0) {
        const float a[4] = {x, 0, z, 0}, b[4] = {x + 2, 3, z + 1, 0};
        Sequencer::SetKeyframe(c, &c->position, 0, a);
        Sequencer::SetKeyframe(c, &c->position, 1500, b);
      }
      s->components.push_back(c);
    }

    // The baseline's draws: the plan's meshes and matrices, and the plan's path
    // vertices copied into a geometry uploaded once. One overlay frame first places the
    // camera the plan clips to.
    wireframe_overlay_draw(s->player, s->camera, kStep);
    bench::next_frame();
    std::vector<WireframeItem> items;
    wireframe_collect_items(CurrentRoot, CurrentProject, items);
    WireframeLineBatch scratch;
    scratch.Init();
    std::vector<WireframeOverlayEntry> entries;
    WireframeClippedLines clipped;
    const Matrix clip = line_clip_from_world(s->camera->projection, s->camera->view);
    wireframe_overlay_plan(CurrentRoot, items, &clip, scratch, clipped, entries);
    s->path_vertices = scratch.start;
    s->paths = geomCreate(s->path_vertices, 1, 1, 1, scratch.geometry->attributes);
    for (int a = 0; a < 2; ++a)
      std::memcpy(s->paths->attribute_buffers[a]->cpu_data.get(), scratch.geometry->attribute_buffers[a]->cpu_data.get(),
                  size_t{s->path_vertices} * 12);
    for (GpuBuffer* buffer : s->paths->attribute_buffers) buffer->dirty = true;
    geomUpload(s->paths, 0, s->path_vertices);
    scratch.Release();
    for (const WireframeOverlayEntry& e : entries) {
      const GeometryInformation* mesh = wireframe_overlay_mesh(e.placement.shape)->geometry;
      if (e.placement.drawn) {
        RawDraw d;
        d.geometry = mesh;
        d.model = e.placement.model;
        d.count = mesh->vertex_count;
        s->raw.push_back(d);
      }
      if (e.path_count > 0) {
        RawDraw d;
        d.geometry = s->paths;
        d.first = e.path_start;
        d.count = e.path_count;
        s->raw.push_back(d);
      }
    }
    return s;
  }();
  return *built;
}

using Clock = std::chrono::steady_clock;

template <typename Record>
double timed_frame(Record record) {
  const Clock::time_point start = Clock::now();
  {
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    record();
    frame.EndRender();
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  bench::next_frame();
  return us;
}

void BM_WireframeOverlay(benchmark::State& state) {
  Scene& s = scene();
  Material* material = s.player->wireframe_material.get();
  auto overlay = [&] { wireframe_overlay_draw(s.player, s.camera, kStep); };
  auto baseline = [&] {
    fbPush();
    fbBind(DeferredShared.wireframe.get());
    clear_target();
    for (const RawDraw& d : s.raw) raw_draw(material, *s.camera, d);
    fbPop();
  };
  WireframeLineBatch& batch = wireframe_line_batch();
  auto floor = [&] {
    fbPush();
    fbBind(DeferredShared.wireframe.get());
    clear_target();
    const uint32_t bytes = s.path_vertices * 12;
    gpuringAllocConstant(batch.geometry->attribute_buffers[0]->cpu_data.get(), bytes);
    gpuringAllocConstant(batch.geometry->attribute_buffers[1]->cpu_data.get(), bytes);
    fbPop();
  };
  for (int i = 0; i < 4; ++i) timed_frame(overlay), timed_frame(baseline), timed_frame(floor);

  const int64_t live_before = geomLiveCount();
  const uint32_t uploads_before = batch.uploads;
  double overlay_us = 0, baseline_us = 0, floor_us = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    overlay_us += timed_frame(overlay);
    baseline_us += timed_frame(baseline);
    floor_us += timed_frame(floor);
    ++frames;
  }
  state.counters["overlay_us"] = overlay_us / static_cast<double>(frames);
  state.counters["baseline_us"] = baseline_us / static_cast<double>(frames);
  state.counters["floor_us"] = floor_us / static_cast<double>(frames);
  state.counters["ratio"] = overlay_us / baseline_us;
  state.counters["meshes_made"] = static_cast<double>(geomLiveCount() - live_before);
  state.counters["batch_uploads"] = static_cast<double>(batch.uploads - uploads_before) / static_cast<double>(frames);
  state.counters["draws"] = static_cast<double>(s.raw.size());
}
BENCHMARK(BM_WireframeOverlay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(24);

}  // namespace
