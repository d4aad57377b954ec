// The ray tracer's frame on lavapipe with validation on, at 128 x 72: a project graph
// (scene player on its camera, a spot light, a cube above a floor, both drawn by mesh
// renderers and partitioned, the floor's material reflective, a Raytracer) loaded
// through the graph loader.
// - The compute tile path's reflection hit records against a CPU ray cast: every pixel
//   whose reflected ray clearly hits a cube face, or clearly misses the cube, must name
//   that face (the cube's first face, from its location record, plus the triangle) or
//   no hit.
// - The fragment tile path (subsampling 0 and 2, refinement on) gives the compute
//   path's records (lavapipe has no fragment shading rate: both trace at full rate).
// - Goldens: "Raytrace" p and the final image of the draw path, the shaded reflection
//   of the compute path.
// - "enabled" off and "render_debug" 1: the clears run, nothing is traced or resolved.
// - No partitioned entries: nothing traced, the merge and the resolve still run.
// - Two frames write the two "Raytrace" targets in turn.
// - A draw-path material whose build fails skips its pass; the other pass, the merge and
//   the resolve still run, and the failure is logged.
// - The grid markers' address in the setup block reaches, from a shader, the marker
//   buffer the trace binds.
// - The statistics line the scene player hands the ray tracer each frame.
// - Scene data that cannot be made: the tracer keeps a null scene, the frames still clear,
//   merge, resolve and draw the lit scene, and the failure is logged once.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "components/image/image_components.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/raytracer.h"
#include "components/scene/scene_components.h"
#include "engine/renderer/passes/taa/taa_pass.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/binding_map.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/grd_framebuffer.h"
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
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/passes/raytrace/raytrace_passes.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/raytrace/rt_setup.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/golden.h"
#include "support/golden_readback.h"
#include "support/gpu_buffer_readback.h"
#include "support/gpu_readback.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"
#include "system/vulkan/vulkan_device.h"

namespace {

using testsupport::read_gpu_buffer;
using testsupport::read_texture;

constexpr int kWidth = 128;
constexpr int kHeight = 72;
constexpr float kFloorY = -0.5f;
constexpr uint32_t kNoHit = 0xFFFFFFFFu;

const char* kGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 41, 42]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 2.5, "z": -5}},
     {"name": "Rotation", "type": 5, "value": {"x": 20, "y": 0, "z": 0}}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "shadowcasting", "type": 9, "value": {"v": 1}},
     {"name": "shadowmap resolution", "type": 6, "value": {"v": 0}},
     {"name": "position", "type": 5, "value": {"x": -1, "y": 4, "z": 0}},
     {"name": "rotation", "type": 5, "value": {"x": 90, "y": 0, "z": 0}},
     {"name": "intensity", "type": 0, "value": {"v": 30}},
     {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "Meshrenderer", "name": "cube", "id": 5, "uuid": 105, "outputs": [{"id": 41}],
   "variables": {"branch_name": "cube", "variables": [
     {"name": "object", "type": 10, "value": {"resource_name": "test/cube", "resource_type": 5}},
     {"name": "reflect", "type": 9, "value": {"v": 1}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": 0.25, "z": 1}}]}},
  {"type": "Meshrenderer", "name": "floor", "id": 6, "uuid": 106, "outputs": [{"id": 42}],
   "variables": {"branch_name": "floor", "variables": [
     {"name": "reflect", "type": 9, "value": {"v": 1}},
     {"name": "object", "type": 10, "value": {"resource_name": "test/floor", "resource_type": 5}}]}},
  {"type": "Raytracer", "name": "rt", "id": 8, "uuid": 108}]})";

// The cube's corners before its renderer moves it up by 0.25 and back by 1.
constexpr float kCubeHalf = 0.5f;
constexpr float kCubeOffset[3] = {0.0f, 0.25f, 1.0f};

GeometryInformation* mesh_geometry(const std::vector<float>& corners, const std::vector<uint32_t>& triangles) {
  const AttributeList attributes = {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1]};
  TriangleMesh* mesh = meshCreate(static_cast<int32_t>(corners.size() / 3), static_cast<int32_t>(triangles.size() / 3));
  std::memcpy(mesh->positions, corners.data(), corners.size() * sizeof(float));
  std::memcpy(mesh->triangles, triangles.data(), triangles.size() * sizeof(uint32_t));
  GeometryInformation* geometry = geomFromTriangleMesh(attributes, mesh);
  meshDestroy(mesh);
  return geometry;
}

GeometryInformation* cube_geometry() {
  const float h = kCubeHalf;
  std::vector<float> corners;
  for (int i = 0; i < 8; ++i) {
    corners.push_back(i & 1 ? h : -h);
    corners.push_back(i & 2 ? h : -h);
    corners.push_back(i & 4 ? h : -h);
  }
  // Counter-clockwise seen from outside.
  const std::vector<uint32_t> triangles = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                           2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  return mesh_geometry(corners, triangles);
}

GeometryInformation* floor_geometry() {
  return mesh_geometry({-4, kFloorY, -3, -4, kFloorY, 6, 4, kFloorY, 6, 4, kFloorY, -3}, {0, 1, 2, 0, 2, 3});
}

using Vec3 = std::array<float, 3>;
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 mul(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 normalized(const Vec3& a) { return mul(a, 1.0f / std::sqrt(dot(a, a))); }

struct Triangle {
  Vec3 a, b, c;
};

// Nearest triangle the ray hits, with how far inside its edges the hit lies
// (barycentric margin); none when it misses all.
struct CpuHit {
  int triangle = -1;
  float t = 0.0f;
  float margin = 0.0f;
};

CpuHit cast(const Vec3& o, const Vec3& d, const std::vector<Triangle>& triangles) {
  CpuHit best;
  best.t = 1e30f;
  for (size_t i = 0; i < triangles.size(); ++i) {
    const Triangle& tr = triangles[i];
    const Vec3 e1 = sub(tr.b, tr.a), e2 = sub(tr.c, tr.a);
    const Vec3 p = cross(d, e2);
    const float det = dot(e1, p);
    if (std::fabs(det) < 1e-12f) continue;
    const Vec3 s = sub(o, tr.a);
    const float u = dot(s, p) / det;
    const Vec3 q = cross(s, e1);
    const float v = dot(d, q) / det;
    const float t = dot(e2, q) / det;
    const float margin = std::min({u, v, 1.0f - u - v});
    if (margin < 0.0f || t <= 0.0f || t >= best.t) continue;
    best = {static_cast<int>(i), t, margin};
  }
  if (best.triangle < 0) best.t = 0.0f;
  return best;
}

class RaytracerFrameGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "raytraced");
    scene_components_init();
    image_components_init();
    for (auto [name, geometry] : {std::pair{"test/cube", cube_geometry()}, std::pair{"test/floor", floor_geometry()}}) {
      ASSERT_NE(geometry, nullptr);
      std::vector<Object*> objects{entCreateObject(geometry)};
      geomGetBounds(geometry, objects[0]->bounds);
      objects_.push_back(objects[0]);
      register_object_resource(name, objects);
    }
    GraphManagerLoadState state;
    state.Init();
    ComponentGroup* loaded = DeserializeComponents(&state, kGraph, "graph.json");
    ASSERT_NE(loaded, nullptr) << Log();
    adopt_loaded_graph(CurrentRoot, loaded);
    graph_post_load(&state, CurrentRoot);
    state.Clear();
    for (EngineComponent* c : CurrentRoot->components) {
      if (auto* r = dynamic_cast<meshrendererfx*>(c)) (r->name == "cube" ? cube_ : floor_) = r;
      if (auto* t = dynamic_cast<raytracerfx*>(c)) tracer_ = t;
    }
    ASSERT_NE(cube_, nullptr);
    ASSERT_NE(floor_, nullptr);
    ASSERT_NE(tracer_, nullptr);
    floor_->slots[0].reflective.value[0] = 1.0f;
    floor_->slots[0].roughness.value[0] = 0.0f;
    floor_->slots[0].metalness.value[0] = 1.0f;
    tracer_->start_surface_distance.value[0] = 0.5f;
  }
  void AfterProjectReset() override { raytracer_release_shared(); }

  void FramesTo(int last) {
    for (; frame_ <= last; ++frame_) {
      FrameNumber = frame_;
      render_project_frame(Timestep{frame_ / 60.0f, 1.0f / 60.0f, false});
      Idle();
    }
  }
  void TilePath(bool compute, int32_t subsampling) {
    tracer_->use_legacy_codepath.value[0] = 0.0f;
    tracer_->use_compute.value[0] = compute ? 1.0f : 0.0f;
    tracer_->reflection_subsampling.value[0] = static_cast<float>(subsampling);
  }
  GFXAPI::Texture* RaytraceTarget(bool current) const {
    GFXAPI::Framebuffer* fb = current ? layer_->CurrentFramebuffer(RT_FB_RAYTRACE0)
                                      : layer_->PreviousFramebuffer(RT_FB_RAYTRACE0);
    return fb->attachments[GFXAPI::FB_SLOT_COLOR0].texture;
  }
  static std::vector<float> Floats(GFXAPI::Texture* texture) {
    const std::vector<uint8_t> bytes = read_texture(texture->id);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  static std::vector<uint32_t> Words(GFXAPI::Texture* texture) {
    const std::vector<uint8_t> bytes = read_texture(texture->id);
    std::vector<uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  // Largest channel of an rgba16f target, as halves read back.
  static bool AllZeroRgb(GFXAPI::Texture* texture) {
    const std::vector<uint8_t> bytes = read_texture(texture->id);
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8)
      for (int c = 0; c < 3; ++c)
        if ((bytes[at + 2 * c] | (bytes[at + 2 * c + 1] & 0x7F)) != 0) return false;
    return true;
  }
  // The first face of the cube's surface in "TransformedDataFaces", from its entry's
  // location record; -1 when the cube has no entry this frame.
  int64_t CubeFirstFace() {
    const RaytraceScene* s = tracer_->scene;
    for (uint32_t i = 0; i < s->entry_count && i < kRaytraceSceneEntryCount; ++i) {
      if (s->entries[i].name.rfind("cube", 0) != 0) continue;
      const auto bytes = read_gpu_buffer(s->location_buffer, 64ull * i, 64);
      RaytraceLocationRecord location;
      std::memcpy(&location, bytes.data(), sizeof(location));
      return location.first_face;
    }
    return -1;
  }

  meshrendererfx* cube_ = nullptr;
  meshrendererfx* floor_ = nullptr;
  raytracerfx* tracer_ = nullptr;
  std::vector<Object*> objects_;
  int frame_ = 1;
  testsupport::SceneHooksScope scene_hooks_;  // the active scene and its ray-traced scene, as start-up fills them
};

// Every floor pixel whose reflected ray clearly hits or misses the cube, against the
// compute path's reflection record.
TEST_F(RaytracerFrameGpu, ComputeReflectionHitsMatchACpuRayCast) {
  TilePath(true, 0);
  FramesTo(3);
  ASSERT_GT(tracer_->scene->entry_count, 0u);
  const std::vector<uint32_t> records = Words(RaytracerTextures.hit_reflection);
  ASSERT_EQ(records.size(), size_t{kWidth} * kHeight * 4);
  const int64_t first_face = CubeFirstFace();
  ASSERT_GE(first_face, 0) << "the cube was partitioned";

  std::vector<Triangle> cube;
  {
    const float h = kCubeHalf;
    auto corner = [&](int i) {
      return Vec3{(i & 1 ? h : -h) + kCubeOffset[0], (i & 2 ? h : -h) + kCubeOffset[1], (i & 4 ? h : -h) + kCubeOffset[2]};
    };
    const int tri[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                         2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    for (int k = 0; k < 36; k += 3) cube.push_back({corner(tri[k]), corner(tri[k + 1]), corner(tri[k + 2])});
  }
  const Camera& camera = layer_->camera;
  const Vec3 eye{camera.world.at(0, 3), camera.world.at(1, 3), camera.world.at(2, 3)};
  const float t = std::tan(camera.fov * 3.14159265f / 360.0f);
  const float jitter[2] = {camera.projection.at(0, 2), camera.projection.at(1, 2)};
  int hits = 0, misses = 0, mismatches = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float ndc_x = (x + 0.5f) / kWidth * 2.0f - 1.0f - jitter[0];
      const float ndc_y = 1.0f - (y + 0.5f) / kHeight * 2.0f - jitter[1];
      const Vec3 view{ndc_x * t * (16.0f / 9.0f), ndc_y * t, 1.0f};
      Vec3 d;
      for (int r = 0; r < 3; ++r) d[r] = camera.world.at(r, 0) * view[0] + camera.world.at(r, 1) * view[1] +
                                         camera.world.at(r, 2) * view[2];
      if (d[1] >= -1e-3f) continue;
      const float s = (kFloorY - eye[1]) / d[1];
      const Vec3 p = add(eye, mul(d, s));
      if (std::fabs(p[0]) > 3.5f || p[2] < -2.5f || p[2] > 5.5f) continue;
      const CpuHit primary = cast(eye, d, cube);
      if (primary.triangle >= 0 && primary.t < s + 0.05f) continue;  // the cube hides the floor
      const Vec3 v = normalized(sub(p, eye));
      const Vec3 r = {v[0], -v[1], v[2]};
      const float offset = 0.5f * 1e-3f * std::sqrt(dot(sub(p, eye), sub(p, eye)));
      const Vec3 origin = add(p, Vec3{0.0f, offset, 0.0f});
      const CpuHit reflected = cast(origin, r, cube);
      const uint32_t gpu_face = records[(size_t{static_cast<size_t>(y)} * kWidth + x) * 4 + 3];
      if (reflected.triangle < 0) {
        // A clear miss: the ray passes the cube's box by a margin.
        bool near = false;
        for (float dx : {-0.03f, 0.03f})
          for (float dz : {-0.03f, 0.03f})
            near = near || cast(add(origin, Vec3{dx, 0.0f, dz}), r, cube).triangle >= 0;
        if (near) continue;
        ++misses;
        if (gpu_face != kNoHit) ++mismatches;
        EXPECT_EQ(gpu_face, kNoHit) << "pixel " << x << ", " << y;
        continue;
      }
      if (reflected.margin < 0.05f) continue;
      ++hits;
      // The surface's faces follow its triangles in order.
      const uint32_t expected = static_cast<uint32_t>(first_face + reflected.triangle);
      if (gpu_face != expected) ++mismatches;
      EXPECT_EQ(gpu_face, expected) << "pixel " << x << ", " << y << " sees cube triangle " << reflected.triangle;
    }
  }
  EXPECT_GE(hits, 20) << "the floor shows the cube";
  EXPECT_GE(misses, 20);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The fragment variant (subsampling 0, and 2 with refinement) writes the compute
// variant's records.
TEST_F(RaytracerFrameGpu, FragmentTilePathGivesTheComputeRecords) {
  TilePath(true, 0);
  FramesTo(3);
  const std::vector<uint32_t> compute = Words(RaytracerTextures.hit_reflection);
  size_t listed = 0;
  for (size_t i = 3; i < compute.size(); i += 4) listed += compute[i] != kNoHit;
  ASSERT_GT(listed, 20u);
  for (int32_t k : {0, 2}) {
    SCOPED_TRACE(k);
    TilePath(false, k);
    FramesTo(frame_ + 1);
    EXPECT_EQ(Words(RaytracerTextures.hit_reflection), compute);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The compute trace writes hits only and leaves misses to the frame's clears: after a
// frame whose floor saw the cube, a frame where nothing is listed, and one where the
// listed rays all miss, hold no hit and no debug colour anywhere.
TEST_F(RaytracerFrameGpu, ComputeFrameKeepsNoHitsOfThePreviousFrame) {
  struct Case {
    const char* name;
    Cvar* variable;  // set to 0 for the second frame, 1 before
  };
  const Case cases[] = {{"floor not reflective: nothing listed", &floor_->slots[0].reflective},
                        {"cube out of the traced scene: listed rays miss", &cube_->reflect}};
  auto count = [](const std::vector<uint32_t>& words, size_t first, size_t stride, uint32_t empty) {
    size_t n = 0;
    for (size_t i = first; i < words.size(); i += stride) n += words[i] != empty;
    return n;
  };
  TilePath(true, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.variable->value[0] = 1.0f;
    FramesTo(frame_ + 2);
    ASSERT_GT(count(Words(RaytracerTextures.hit_reflection), 3, 4, kNoHit), 20u);
    ASSERT_GT(count(Words(RaytracerTextures.hit_reflection_debug), 0, 1, 0u), 20u);
    c.variable->value[0] = 0.0f;
    FramesTo(frame_ + 2);
    ASSERT_GT(tracer_->scene->entry_count, 0u) << "the tile path still ran";
    EXPECT_EQ(count(Words(RaytracerTextures.hit_reflection), 3, 4, kNoHit), 0u);
    EXPECT_EQ(count(Words(RaytracerTextures.hit_reflection_debug), 0, 1, 0u), 0u);
    c.variable->value[0] = 1.0f;
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(RaytracerFrameGpu, DrawPathGoldens) {
  FramesTo(4);
  EXPECT_FALSE(AllZeroRgb(RaytraceTarget(true))) << "the draw path resolved reflections";
  EXPECT_GOLDEN(testsupport::read_golden_image(RaytraceTarget(true)->id), "draw_path_raytrace");
  EXPECT_GOLDEN(testsupport::read_golden_image(layer_->Current(RT_FINAL_COMPOSITE0)->id), "draw_path_final");
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(RaytracerFrameGpu, ComputePathShadedReflectionGolden) {
  TilePath(true, 0);
  FramesTo(3);
  EXPECT_GOLDEN(testsupport::read_golden_image(RaytracerTextures.shaded_reflection->id), "compute_shaded_reflection");
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Off, or debugging: the Geometry-pass clears still run (junk in the hit record is
// replaced by "no hit"), "Raytrace" p stays 0 and nothing is traced or resolved.
TEST_F(RaytracerFrameGpu, DisabledAndDebugOnlyClear) {
  struct Row {
    const char* what;
    float enabled, render_debug;
  } rows[] = {{"\"enabled\" off", 0.0f, 0.0f}, {"\"render_debug\" 1", 1.0f, 1.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tracer_->enabled.value[0] = row.enabled;
    tracer_->render_debug.value[0] = row.render_debug;
    FramesTo(frame_ + 1);
    {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      const float junk[4] = {1.0f, 2.0f, 3.0f, 4.0f};
      txtClear(ctx, RaytracerTextures.hit_reflection->id, 0, junk);
      ctx.EndRender();
    }
    FramesTo(frame_ + 1);
    const std::vector<uint32_t> records = Words(RaytracerTextures.hit_reflection);
    size_t cleared = 0;
    for (size_t i = 3; i < records.size(); i += 4) cleared += records[i] == kNoHit && records[i - 3] == 0;
    EXPECT_EQ(cleared, records.size() / 4);
    EXPECT_TRUE(AllZeroRgb(RaytraceTarget(true)));
    EXPECT_TRUE(AllZeroRgb(RaytracerTextures.raytrace));
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Nothing partitioned: no trace, but the merge and the resolve run.
TEST_F(RaytracerFrameGpu, NoEntriesStillMergesAndResolves) {
  cube_->reflect.value[0] = 0.0f;
  floor_->reflect.value[0] = 0.0f;
  FramesTo(5);
  EXPECT_EQ(tracer_->scene->entry_count, 0u);
  EXPECT_TRUE(AllZeroRgb(RaytracerTextures.raytrace));
  EXPECT_TRUE(AllZeroRgb(RaytraceTarget(true)));
  // The merge and the ray tracer's resolve (the only user of the plain resolve program)
  // began their compute passes: their pipelines were made.
  ShaderProgram* merge = raytraceProgram(RaytraceProgram::MergeGlassReflections);
  ASSERT_NE(merge, nullptr);
  ASSERT_NE(taaProgram(TaaProgram::Plain), nullptr);
  EXPECT_NE(pipelineCacheFind(pipelineHash(*merge, nullptr, nullptr)), nullptr);
  EXPECT_NE(pipelineCacheFind(pipelineHash(*taaProgram(TaaProgram::Plain), nullptr, nullptr)), nullptr);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The scene player hands the ray tracer its statistics at the start of every frame: the
// frame's material count and the entries the last frame partitioned (the frame's own
// partitioning comes after), so a renderer that stops reflecting leaves the count one
// frame later.
TEST_F(RaytracerFrameGpu, StatisticsReachTheRayTracerEveryFrame) {
  EXPECT_EQ(tracer_->statistics, "") << "before any frame";
  struct Step {
    int frame;
    bool cube_reflects;
    uint32_t entries;  // the line's entity count
  } steps[] = {{1, true, 0}, {2, true, 2}, {3, false, 2}, {4, false, 1}};
  for (const Step& step : steps) {
    SCOPED_TRACE("frame " + std::to_string(step.frame));
    cube_->reflect.value[0] = step.cube_reflects ? 1.0f : 0.0f;
    FramesTo(step.frame);
    // Slot 0, the cube's and the floor's materials.
    EXPECT_EQ(FrameMaterials.count, 3);
    EXPECT_EQ(tracer_->statistics, "entities:" + std::to_string(step.entries) + " materials:3");
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The frames alternate the layer's two "Raytrace" targets: each frame resolves into its
// own and reads the other.
TEST_F(RaytracerFrameGpu, SecondFrameResolvesIntoTheOtherTarget) {
  FramesTo(1);
  GFXAPI::Texture* first = RaytraceTarget(true);
  EXPECT_FALSE(AllZeroRgb(first));
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    const float zero[4] = {0, 0, 0, 0};
    txtClear(ctx, RaytraceTarget(false)->id, 0, zero);
    ctx.EndRender();
  }
  Idle();
  FramesTo(2);
  EXPECT_EQ(RaytraceTarget(false), first) << "the first frame's target is now the previous one";
  EXPECT_FALSE(AllZeroRgb(RaytraceTarget(true)));
  EXPECT_FALSE(AllZeroRgb(first)) << "the second frame left the first frame's result alone";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A draw-path material whose fragment stage no longer compiles (a define that breaks its
// source, as a bad edit would) skips its pass, logged once; the other pass, the merge and
// the resolve run. The floor is also transparent, so the glass pass has pixels to draw.
struct FailedBuildRow {
  const char* what;
  bool break_bounce;  // the 4-bounce variant the frame draws
  bool break_glass;
};

class RaytracerFrameFailedBuild : public RaytracerFrameGpu, public ::testing::WithParamInterface<FailedBuildRow> {};

TEST_P(RaytracerFrameFailedBuild, SkipsOnlyThatPass) {
  const FailedBuildRow& row = GetParam();
  floor_->slots[0].transparency.value[0] = 0.5f;
  ASSERT_EQ(raytracer_clamp_max_bounces(*tracer_), 4);
  Material* bounce = tracer_->get_material_for_max_bounces(4);
  Material* glass = tracer_->glass_reflection_material.get();
  ASSERT_NE(bounce, nullptr);
  ASSERT_NE(glass, nullptr);
  if (row.break_bounce) bounce->pass_program->defines["MAX_BOUNCES"] = "4 +";
  if (row.break_glass) glass->pass_program->defines["cosine"] = "(";
  FramesTo(3);
  const bool bounce_ran = !AllZeroRgb(RaytracerTextures.raytrace);
  const bool glass_ran = !AllZeroRgb(RaytracerTextures.glass_reflection);
  EXPECT_EQ(bounce_ran, !row.break_bounce);
  EXPECT_EQ(glass_ran, !row.break_glass);
  EXPECT_FALSE(AllZeroRgb(RaytracerTextures.composite)) << "the merge ran";
  EXPECT_FALSE(AllZeroRgb(RaytraceTarget(true))) << "the resolve ran";
  const int refusals = Count(Log(), "Compilation error in shaders/materials/raytrace_simple.fsh:");
  EXPECT_EQ(refusals, int{row.break_bounce} + int{row.break_glass}) << Log();
  if (!row.break_bounce && !row.break_glass) EXPECT_EQ(ErrorLines(), 0) << Log();
  else EXPECT_GT(Count(Log(), "Keeping old shader running"), 0) << "the failed build was reported";
}

INSTANTIATE_TEST_SUITE_P(Rows, RaytracerFrameFailedBuild,
                         ::testing::Values(FailedBuildRow{"both_build", false, false},
                                           FailedBuildRow{"bounce_variant_fails", true, false},
                                           FailedBuildRow{"glass_material_fails", false, true}),
                         [](const ::testing::TestParamInfo<FailedBuildRow>& info) { return info.param.what; });

// Words of "GridMarkers[buff]" read through the address in the setup block against the
// same words through the trace's storage binding.
constexpr const char* kMarkerProbe = R"(#version 460
#define RT_SETUP_BINDING 1
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
layout (local_size_x = 64) in;
layout (buffer_reference, std430, buffer_reference_align = 4) readonly buffer MarkerWords { uint words[]; };
layout (std430) readonly buffer buff_grid_marker { uint bound[]; };
layout (std430) buffer ProbeResult { uint mismatches; uint listed; } result;
void main()
{
	uint i = gl_GlobalInvocationID.x;
	if (i >= uint(bound.length()))
		return;
	MarkerWords through = MarkerWords(packUint2x32(rt_setup.grid_marker_address));
	uint word = through.words[i];
	if (word != bound[i])
		atomicAdd(result.mismatches, 1u);
	if (word != RT_NO_LIST)
		atomicAdd(result.listed, 1u);
}
)";

TEST_F(RaytracerFrameGpu, SetupCarriesTheGridMarkerBufferAddress) {
  FramesTo(2);
  const RaytraceScene* scene = tracer_->scene;
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(scene->grid_marker_buffer, nullptr);
  const GpuBufferAllocation* markers = gpubufferFindAllocation(scene->grid_marker_buffer->id);
  ASSERT_NE(markers, nullptr);
  VkBufferDeviceAddressInfo info{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
  info.buffer = markers->buffer;
  const uint64_t real = vkGetBufferDeviceAddress(vulkanState().device->logical_device, &info);
  ASSERT_NE(real, 0u);

  struct Fill {
    const char* what;
    void (*fill)(RTSetup&, const raytracerfx&, const Camera&);
  } fills[] = {{"plain", rt_setup_fill}, {"reflection", rt_setup_fill_reflection},
               {"transparency", rt_setup_fill_transparency}};
  std::unique_ptr<ShaderProgram> probe =
      shaderCreateComputeProgram(shaderBuildGenericFromString("marker_probe", kMarkerProbe, SHADER_STAGE_COMPUTE, {}));
  ASSERT_NE(probe, nullptr);
  ASSERT_EQ(probe->failed, 0u) << Log();
  GpuBuffer* result = gpubufferCreate("ProbeResult", 8);
  ASSERT_NE(result, nullptr);
  for (const Fill& f : fills) {
    SCOPED_TRACE(f.what);
    RTSetup setup;
    f.fill(setup, *tracer_, layer_->camera);
    uint8_t bytes[sizeof(RTSetup)];
    std::memcpy(bytes, &setup, sizeof(setup));
    uint64_t written = 0;
    std::memcpy(&written, bytes + 192, sizeof(written));
    EXPECT_EQ(written, real);

    const uint32_t zeros[2] = {0, 0};
    gpubufferUploadNow(result, 0, sizeof(zeros), zeros);
    GFXAPI::CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderCompute(probe.get()));
    BufferBindingMap buffers;
    buffers["RTSetupBuffer"] = BufferBinding::CpuData(&setup, sizeof(setup));
    buffers["buff_grid_marker"] = BufferBinding::Whole(scene->grid_marker_buffer);
    buffers["ProbeResult"] = BufferBinding::Whole(result);
    ctx.BindBuffers(buffers);
    ctx.Dispatch(static_cast<uint32_t>(scene->grid_marker_buffer->size / 4 / 64), 1, 1);
    ctx.BarrierBoundResources();
    ctx.EndRender();
    Idle();
    const std::vector<uint32_t> counts = testsupport::read_gpu_words(result);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], 0u) << "words that differ";
    EXPECT_GT(counts[1], 0u) << "the partitioned cube and floor gave cells their lists";
  }
  gpubufferRelease(result);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The run's ray-trace scene data cannot be made (its first buffer is refused): the
// tracer and the reflective mesh renderers run over a null scene on both paths. Each
// frame starts from junk in the hit record and the "Raytrace" targets, and ends with them
// cleared, nothing traced, and the lit cube and floor in the final image.
class RaytracerFrameNullScene : public RaytracerFrameGpu {
 protected:
  void SetUp() override {
    raytrace_scene_fail_next_create_for_tests(true);
    RaytracerFrameGpu::SetUp();
  }
  void TearDown() override {
    raytrace_scene_fail_next_create_for_tests(false);
    RaytracerFrameGpu::TearDown();
  }
};

TEST_F(RaytracerFrameNullScene, FramesRenderWithoutTheSceneData) {
  ASSERT_EQ(tracer_->scene, nullptr);
  ASSERT_EQ(SharedRaytraceScene, nullptr);
  struct Row {
    const char* path;
    bool legacy;
  } rows[] = {{"draw path", true}, {"compute tile path", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    tracer_->use_legacy_codepath.value[0] = row.legacy ? 1.0f : 0.0f;
    tracer_->use_compute.value[0] = 1.0f;
    {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      const float junk[4] = {1.0f, 2.0f, 3.0f, 4.0f};
      for (GFXAPI::Texture* texture : {RaytracerTextures.hit_reflection, RaytracerTextures.raytrace,
                                       RaytraceTarget(true), RaytraceTarget(false)})
        txtClear(ctx, texture->id, 0, junk);
      const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (GFXAPI::Texture* texture : {layer_->Current(RT_FINAL_COMPOSITE0), layer_->Previous(RT_FINAL_COMPOSITE0)})
        txtClear(ctx, texture->id, 0, black);
      ctx.EndRender();
    }
    Idle();
    FramesTo(frame_);
    EXPECT_EQ(tracer_->scene, nullptr);
    const std::vector<uint32_t> records = Words(RaytracerTextures.hit_reflection);
    size_t cleared = 0;
    for (size_t i = 3; i < records.size(); i += 4) cleared += records[i] == kNoHit && records[i - 3] == 0;
    EXPECT_EQ(cleared, records.size() / 4) << "hit records hold \"no hit\"";
    EXPECT_TRUE(AllZeroRgb(RaytracerTextures.raytrace)) << "nothing traced";
    EXPECT_TRUE(AllZeroRgb(RaytraceTarget(true))) << "the resolve ran over the cleared composite";
    // The lit cube and floor: most of the lower half of the final image is lit.
    const std::vector<uint8_t> halves = read_texture(layer_->Current(RT_FINAL_COMPOSITE0)->id);
    ASSERT_EQ(halves.size(), size_t{kWidth} * kHeight * 8) << "rgba16f";
    size_t lit = 0;
    for (size_t at = halves.size() / 2; at < halves.size(); at += 8) {
      bool any = false;
      for (int c = 0; c < 3; ++c) any = any || (halves[at + 2 * c] | (halves[at + 2 * c + 1] & 0x7F)) != 0;
      lit += any;
    }
    EXPECT_GT(lit, size_t{kWidth} * kHeight / 4) << "lit pixels in the lower half";
  }
  EXPECT_EQ(Count(Log(), "The ray-trace scene data cannot be made"), 1) << Log();
  EXPECT_EQ(ErrorLines(), 1) << Log();
}

}  // namespace
