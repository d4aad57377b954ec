// Ray-traced shadow buffers on lavapipe with validation on, over the small lit scene (an
// icosphere above a floor quad, one point light) drawn through the project frame at a
// 16:9 size: the sphere and the floor are also submitted to a small ray-traced scene
// through the partitioning's functions, a component of the ray tracer's type stands for
// the ray tracer, and the light is shadow casting and ray traced. Checked: the shadow
// buffer against a CPU ray-triangle test from the depth-reconstructed positions, the
// classification's tiles against the CPU's choice of pixels (sky tiles list nothing),
// one pooled element buffer for two lights, nothing traced without a ray tracer, a
// light without its target skipped, the programs' storage blocks within the device's
// binding limit, and a golden of the shadowed frame. The sizing runs without a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/icosphere.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/renderer/buffers/cached_buffers.h"
#include "engine/renderer/gpu_light.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/raytrace/passes/rt_shadowbuffers/rt_shadowbuffers_pass.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/raytrace_scene_stand_in.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/raytrace/passes/rt_partition/rt_partition_pass.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/gbuffer_normal.h"
#include "support/golden.h"
#include "support/golden_readback.h"
#include "support/gpu_buffer_readback.h"
#include "support/gpu_readback.h"
#include "support/lit_scene.h"
#include "support/scene_layer_fixture.h"
#include "support/shader_block_layout.h"
#include "support/test_components.h"
#include "system/vulkan/vulkan_device.h"

namespace {

using testsupport::read_gpu_buffer;
using testsupport::read_texture;

// 16:9, as the camera block assumes; 5 x 3 tiles, the top row's corner tiles all sky.
constexpr int kWidth = 320;
constexpr int kHeight = 180;

struct V3 {
  double x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 a) { return std::sqrt(dot(a, a)); }

struct Triangle {
  V3 a, b, c;
};

// Two-sided ray-triangle test; the distance along the unit direction.
bool intersect(V3 origin, V3 direction, const Triangle& t, double& distance) {
  const V3 e1 = t.b - t.a, e2 = t.c - t.a;
  const V3 p = cross(direction, e2);
  const double det = dot(e1, p);
  if (std::fabs(det) < 1e-12) return false;
  const V3 s = origin - t.a;
  const double u = dot(s, p) / det;
  if (u < 0 || u > 1) return false;
  const V3 q = cross(s, e1);
  const double v = dot(direction, q) / det;
  if (v < 0 || u + v > 1) return false;
  distance = dot(e2, q) / det;
  return true;
}

// The two meshes of the lit scene in world space: the icosphere at (0, 0.5, 0.5) and the
// 6 x 6 floor at height -0.5.
struct WorldMesh {
  std::vector<float> positions;     // 3 per vertex
  std::vector<uint32_t> triangles;  // 3 per face
};

std::vector<WorldMesh> lit_scene_meshes() {
  std::vector<WorldMesh> meshes(2);
  TriangleMesh* sphere = meshCreateIcoSphere(3);
  meshes[0].positions.assign(sphere->positions, sphere->positions + 3 * sphere->point_count);
  meshes[0].triangles.assign(sphere->triangles, sphere->triangles + 3 * sphere->triangle_count);
  meshDestroy(sphere);
  for (size_t i = 0; i < meshes[0].positions.size(); i += 3) {
    meshes[0].positions[i + 1] += 0.5f;
    meshes[0].positions[i + 2] += 0.5f;
  }
  meshes[1].positions = {-3, -0.5f, -2, -3, -0.5f, 4, 3, -0.5f, 4, 3, -0.5f, -2};
  meshes[1].triangles = {0, 1, 2, 0, 2, 3};
  return meshes;
}

class RtShadowbuffersGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "rt shadow buffers");
    lit_ = std::make_unique<testsupport::LitScene>();
    ASSERT_TRUE(lit_->Ready()) << Log();
    lit_->light->shadowcasting = true;
    lit_->light->raytraced = true;
    ASSERT_TRUE(rtPartitionSetup());
    ASSERT_TRUE(raytraceDrawIndirectSetup());
    indirectBuildersSetup();
    MakeScene();
    meshes_ = lit_scene_meshes();
    uint32_t first = 0;
    for (const WorldMesh& mesh : meshes_) {
      const uint32_t vertices = static_cast<uint32_t>(mesh.positions.size() / 3);
      GeometryInformation* g = geomCreate(vertices, 1, 0, 1, {BuiltinVertexAttributes[VTX_COORDS],
                                                              BuiltinVertexAttributes[VTX_NORMALS]});
      for (size_t t = 0; t < mesh.triangles.size(); t += 3)
        g->surfaces[0]->AddTriangle(mesh.triangles[t], mesh.triangles[t + 1], mesh.triangles[t + 2]);
      geomUpload(g, 0, vertices);
      auto* object = new Object;
      object->geometry = g;
      objects_.push_back(object);
      // The world-space vertices the transform pass would capture.
      std::vector<uint32_t> words(vertices * 8, 0);
      for (uint32_t v = 0; v < vertices; ++v) std::memcpy(&words[v * 8], &mesh.positions[v * 3], 12);
      gpubufferUploadNow(scene_.geometry_buffer, first * 32ull, words.size() * 4, words.data());
      first += vertices;
      for (size_t t = 0; t < mesh.triangles.size(); t += 3) {
        auto corner = [&](uint32_t k) {
          const float* p = &mesh.positions[3 * mesh.triangles[t + k]];
          return V3{p[0], p[1], p[2]};
        };
        world_.push_back({corner(0), corner(1), corner(2)});
      }
      if (objects_.size() == 1) sphere_faces_ = world_.size();
    }
    Active = this;
    lit_->partition_geometry = &PartitionHook;
    SharedRaytraceScene = &scene_;
  }

  void TearDown() override {
    Idle();
    SharedRaytraceScene = nullptr;
    Active = nullptr;
    for (Light* light : extra_lights_) entDestroy(light);
    lit_.reset();
    for (Object* o : objects_) {
      geomDestroy(o->geometry);
      delete o;
    }
    RaytraceScene& s = scene_;
    for (GpuBuffer* b : {s.geometry_buffer, s.index_buffer, s.faces_buffer, s.voxel_occlusion_buffer,
                         s.location_buffer, s.location_readback, s.bbox_buffer, s.bbox_readback, s.face_lists_buffer,
                         s.face_list_header_readback, s.face_list_tails_buffer, s.grid_marker_buffer})
      gpubufferRelease(b);
    txtRelease(s.grid_marker_texture);
    delete s.partition_framebuffer;
    CurrentRaytracer = nullptr;
    SceneLayerPasses::TearDown();
  }

  // The scene record at test sizes.
  void MakeScene() {
    RaytraceScene& s = scene_;
    s.geometry_buffer = gpubufferCreateGpuOnly("GeometryRaytrace", 4096 * 32);
    s.index_buffer = gpubufferCreateIndex("TransformedDataIndices", 16384 * 4);
    s.faces_buffer = gpubufferCreateGpuOnly("TransformedDataFaces", 8192 * 4);
    s.voxel_occlusion_buffer = gpubufferCreateGpuOnly("VoxelOcclusionBuffer", 256);
    s.location_buffer = gpubufferCreateGpuOnly("TransformedDataLocationBuffer", kRaytraceLocationBytes);
    s.location_readback = gpubufferCreateStaging("TransformedDataLocationReadbackBuffer", kRaytraceLocationBytes);
    s.bbox_buffer = gpubufferCreateGpuOnly("BBoxBuffer", kRaytraceBBoxBytes);
    s.bbox_readback = gpubufferCreateStaging("BBoxBufferReadback", kRaytraceBBoxBytes);
    s.face_lists_buffer = gpubufferCreateGpuOnly("GeometryIndicesList", 32 + 262144 * 4);
    s.face_list_header_readback = gpubufferCreateStaging("FaceIndicesListHeaderBufferReadback", 32);
    s.face_list_tails_buffer = gpubufferCreateGpuOnly("GeometryIndicesListTails", 64 * 64 * 128 * 4);
    s.grid_marker_buffer = gpubufferCreateGpuOnly("GridMarkers[buff]", kRaytraceGridMarkerBytes);
    s.grid_marker_texture = txtCreateWithMips3D("GridMarkers[txt]", 64, 64, 128, GFXAPI::IMG_R32UI, 8);
    s.partition_framebuffer = fbCreate("raytracer_partitioning").release();
    s.partition_framebuffer->width_limit = kRaytracePartitionLimit;
    s.partition_framebuffer->height_limit = kRaytracePartitionLimit;
    s.partition_framebuffer->dirty = false;
    ASSERT_TRUE(s.geometry_buffer && s.index_buffer && s.faces_buffer && s.location_buffer && s.bbox_buffer &&
                s.face_lists_buffer && s.face_list_tails_buffer && s.grid_marker_buffer && s.grid_marker_texture);
    // The fog reads the scene's voxel volumes: the stand-in's empty ones (not ours to release).
    const RaytraceScene* stand_in = raytrace_scene_stand_in();
    ASSERT_NE(stand_in, nullptr);
    s.voxel_colours = stand_in->voxel_colours;
    s.voxel_occupancy = stand_in->voxel_occupancy;
    s.voxel_colours_buffer = stand_in->voxel_colours_buffer;
  }

  // The ray tracer's partitioning stage: both meshes submitted, then the cell passes.
  static void PartitionHook(RaytraceScene* scene, Timestep) {
    if (!Active || !scene) return;
    for (Object* object : Active->objects_) {
      PartitionIndirectRanges ranges;
      rt_partition_build_indirect(ranges, *object, nullptr);
      rt_partition_transform_geometry(nullptr, ranges, BufferBindingMap{}, *object, *scene, nullptr);
      rt_partition_submit_surface(*object, "mesh", ranges, 0, *scene, 0, nullptr, 0, false, true, false, false);
    }
    GFXAPI::ScopedPlainContext ctx;
    rtPartitionRecord(ctx, {scene, RtPartitionStageSettings{}});
  }

  // Adds a component of the ray tracer's type to the project (the frame's ray tracer) and
  // names it to the deferred frame as its ray tracer.
  void AddRaytracer() {
    auto* raytracer = new TestComponent("rt", kRaytracerTypeIndex);
    CurrentRoot->AddComponent(raytracer);
    lit_->SetRaytracer(raytracer);
    lit_->Lights().assign(1, lit_->light);
  }

  void Frame(float time = 1.0f) {
    lit_->Frame(Timestep{time, 1.0f / 60.0f, false});
    Idle();
  }

  // The CPU's shadow amount per pixel (0 lit, 1 shadowed, -1 not listed) for light 0 of
  // the frame's list, from the layer's depth and normals read back.
  std::vector<int> CpuShadow(std::vector<uint8_t>* listed_per_pixel = nullptr) {
    const std::vector<uint8_t> depth_bytes =
        read_texture(layer_->Current(RT_DEPTH0)->id, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT);
    const std::vector<uint8_t> normal_bytes = read_texture(layer_->Texture(RT_NORMAL_ATTRIBUTE)->id);
    EXPECT_EQ(depth_bytes.size(), size_t{kWidth} * kHeight * 4);
    EXPECT_EQ(normal_bytes.size(), size_t{kWidth} * kHeight * 4);
    RTSetup setup;
    rtshadowFillSetup(setup, scene_, layer_->camera, 0);
    const GpuLight& light = FrameLightRecords[0];
    const V3 light_position{light.position[0], light.position[1], light.position[2]};
    std::vector<int> out(size_t{kWidth} * kHeight, -1);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const size_t i = static_cast<size_t>(y) * kWidth + x;
        uint32_t packed;
        float depth;
        std::memcpy(&packed, &normal_bytes[i * 4], 4);
        std::memcpy(&depth, &depth_bytes[i * 4], 4);
        if (testsupport::gbuffer_pixel_is_empty(packed)) continue;
        // The camera block's reconstruction.
        const double u = (x + 0.5) / kWidth, v = (y + 0.5) / kHeight;
        const double ndc_x = u * 2 - 1 - setup.jitter[0], ndc_y = 1 - v * 2 - setup.jitter[1];
        const double z = setup.near_far[2] / std::max(setup.near_far[1] - depth * setup.near_far[3], 1e-20f);
        const V3 view{ndc_x * setup.frustum[2] * z, ndc_y * setup.frustum[3] * z, z};
        const float* w = setup.camera_world.m;
        const V3 p{w[0] * view.x + w[1] * view.y + w[2] * view.z + w[3],
                   w[4] * view.x + w[5] * view.y + w[6] * view.z + w[7],
                   w[8] * view.x + w[9] * view.y + w[10] * view.z + w[11]};
        const std::array<double, 3> nn = testsupport::decode_gbuffer_normal(packed);
        const V3 n{nn[0], nn[1], nn[2]};
        const V3 to_light = light_position - p;
        const double distance = length(to_light);
        const V3 l = to_light * (1.0 / distance);
        if (dot(n, l) <= 0 || (light.range > 0 && distance >= light.range)) continue;
        if ((light.flags & kGpuLightSpot) != 0 &&
            dot(l * -1.0, V3{light.direction[0], light.direction[1], light.direction[2]}) <= light.cone_cosine)
          continue;
        out[i] = 0;
        const V3 origin = p + n * 0.01;
        // The sphere's faces only for rays that pass within its bounding sphere.
        const V3 to_centre = V3{0.0, 0.5, 0.5} - origin;
        const double along = dot(to_centre, l);
        const double miss = dot(to_centre, to_centre) - along * along;
        const size_t first_face = miss > 1.05 * 1.05 || along < -1.05 ? sphere_faces_ : 0;
        for (size_t f = first_face; f < world_.size(); ++f) {
          const Triangle& t = world_[f];
          double hit;
          if (intersect(origin, l, t, hit) && hit >= 0 && hit < distance - 0.01) {
            out[i] = 1;
            break;
          }
        }
      }
    return out;
  }

  static RtShadowbuffersGpu* Active;
  std::unique_ptr<testsupport::LitScene> lit_;
  RaytraceScene scene_;
  std::vector<WorldMesh> meshes_;
  std::vector<Triangle> world_;  // the sphere's faces first
  size_t sphere_faces_ = 0;
  std::vector<Object*> objects_;
  std::vector<Light*> extra_lights_;
};

RtShadowbuffersGpu* RtShadowbuffersGpu::Active = nullptr;

// A pixel whose 8 neighbours all have its CPU value (and are drawn): away from the
// shadow's and the surfaces' edges, where one ray's rounding may tip either way.
bool interior(const std::vector<int>& cpu, int x, int y) {
  if (x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1) return false;
  const int v = cpu[static_cast<size_t>(y) * kWidth + x];
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (cpu[size_t(y + dy) * kWidth + (x + dx)] != v) return false;
  return true;
}

// At 1920 x 1080 (and the ray tracer's 100 x 100 example) the tiles, the element buffer
// and the trace dispatch.
TEST(RtShadowbufferSizing, TilesElementBytesAndTraceGroups) {
  struct Row {
    uint32_t width, height, columns, rows, bytes, gx, gy;
  } rows[] = {
      {1920, 1080, 30, 17, 8296440, 240, 272},
      {100, 100, 2, 2, 40016, 12, 32},
      {320, 180, 5, 3, 4 * (57600 + 15), 40, 48},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + " x " + std::to_string(r.height));
    const RtShadowSizing s = rtshadowSizing(r.width, r.height);
    EXPECT_EQ(s.tile_columns, r.columns);
    EXPECT_EQ(s.tile_rows, r.rows);
    EXPECT_EQ(s.element_bytes, r.bytes);
    EXPECT_EQ(s.trace_groups[0], r.gx);
    EXPECT_EQ(s.trace_groups[1], r.gy);
  }
}

// A ray-traced spot light at p pointing straight down (its local +z turned onto -y).
Light* downward_spot(const V3& p) {
  Light* spot = entCreateLightSpot(90.0f, true, 16, 16);
  spot->raytraced = true;
  spot->direct = true;
  spot->intensity = 6.0f;
  spot->far_plane = 20.0f;
  spot->position[0] = static_cast<float>(p.x);
  spot->position[1] = static_cast<float>(p.y);
  spot->position[2] = static_cast<float>(p.z);
  for (float angle : {90.0f, -90.0f}) {
    spot->rotation[0] = angle;
    entSetupTransformation(spot);
    if (spot->world.at(1, 2) < -0.99f) break;
  }
  return spot;
}

// The traced buffer matches the CPU's ray-triangle test from the depth-reconstructed
// positions texel by texel away from edges, for the point light and for a spot light
// (whose cone limits the listed pixels); the sphere's shadow is there.
TEST_F(RtShadowbuffersGpu, BufferMatchesCpuRaysFromTheDepth) {
  AddRaytracer();
  for (const char* kind : {"point", "spot"}) {
    SCOPED_TRACE(kind);
    Light* light = lit_->light;
    if (std::string(kind) == "spot") {
      light = downward_spot(V3{1.5, 3.5, 0.5});
      extra_lights_.push_back(light);
      lit_->Lights().assign(1, light);
    }
    Frame();
    ASSERT_EQ(ErrorLines(), 0) << Log();
    ASSERT_EQ(FrameLightList.size(), 1u);
    GFXAPI::Texture* buffer = light->raytraced_shadow_buffer;
    ASSERT_NE(buffer, nullptr);
    const std::vector<uint8_t> gpu = read_texture(buffer->id);
    ASSERT_EQ(gpu.size(), size_t{kWidth} * kHeight);
    const std::vector<int> cpu = CpuShadow();
    int compared = 0, shadowed = 0, mismatched = 0;
    std::string first;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (!interior(cpu, x, y)) continue;
        const size_t i = static_cast<size_t>(y) * kWidth + x;
        const int want = cpu[i] == 1 ? 255 : 0;
        ++compared;
        shadowed += cpu[i] == 1;
        if (gpu[i] != want && mismatched++ == 0)
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(gpu[i]) + " for " +
                  std::to_string(want);
      }
    EXPECT_EQ(mismatched, 0) << "first " << first;
    EXPECT_GT(shadowed, 300) << "the sphere's shadow on the floor";
    EXPECT_GT(compared, kWidth * kHeight / 4);
  }
}

// The classification of the frame's light lists exactly the pixels the CPU chooses, per
// tile, and the sky tiles list none.
TEST_F(RtShadowbuffersGpu, TilesListTheLitFacingPixelsAndSkyTilesNone) {
  AddRaytracer();
  Frame();
  ASSERT_EQ(ErrorLines(), 0) << Log();
  const std::vector<int> cpu = CpuShadow();
  GpuBuffer* elements = nullptr;
  {
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    elements = rtshadowBuildDispatchElements(frame, kWidth, kHeight,
                                             layer_->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS),
                                             layer_->Current(RT_DEPTH0), 0);
    frame.EndRender();
  }
  Idle();
  ASSERT_NE(elements, nullptr);
  const RtShadowSizing sizing = rtshadowSizing(kWidth, kHeight);
  const std::vector<uint8_t> bytes = read_gpu_buffer(elements, 0, sizing.element_bytes);
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  const uint32_t tiles = sizing.tile_columns * sizing.tile_rows;
  int sky_tiles = 0;
  for (uint32_t r = 0; r < sizing.tile_rows; ++r)
    for (uint32_t c = 0; c < sizing.tile_columns; ++c) {
      SCOPED_TRACE("tile " + std::to_string(c) + ", " + std::to_string(r));
      const uint32_t h = std::min<uint32_t>(64, kHeight - r * 64);
      std::vector<uint32_t> want;
      bool drawn = false;
      for (uint32_t y = r * 64; y < r * 64 + h; ++y)
        for (uint32_t x = c * 64; x < std::min<uint32_t>(c * 64 + 64, kWidth); ++x) {
          const int v = cpu[static_cast<size_t>(y) * kWidth + x];
          if (v >= 0) want.push_back(x | (y << 16));
          drawn = drawn || v >= 0;
        }
      if (!drawn) ++sky_tiles;
      const uint32_t count = words[c + sizing.tile_columns * r];
      const uint32_t base = tiles + 64 * kWidth * r + c * 64 * h;
      std::vector<uint32_t> got(words.begin() + base, words.begin() + base + std::min<uint32_t>(count, 64 * h));
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      // Pixels on the light's horizon may tip either way between the GPU's and the CPU's
      // arithmetic: a few per tile.
      std::vector<uint32_t> differ;
      std::set_symmetric_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(differ));
      EXPECT_LE(differ.size(), want.size() / 100 + 4) << count << " listed, " << want.size() << " expected";
      if (want.empty()) { EXPECT_EQ(count, 0u); }
    }
  EXPECT_GE(sky_tiles, 2) << "the top row's corner tiles see only sky";
  if (CachedBufferEntry* entry = gpubufferFindCached(elements)) entry->in_use = false;
}

// Two ray-traced lights in one frame share one pooled element buffer, given back after
// each; the second light gets its own shadow.
TEST_F(RtShadowbuffersGpu, TwoLightsReuseOnePooledElementBuffer) {
  AddRaytracer();
  Light* second = entCreateLightPoint(12.0f, true, true, 16, 16);
  extra_lights_.push_back(second);
  second->raytraced = true;
  second->direct = true;
  second->intensity = 3.0f;
  second->position[0] = 2.0f;
  second->position[1] = 3.0f;
  second->position[2] = -1.0f;
  entSetupTransformation(second);
  lit_->Lights().push_back(second);
  const uint32_t bytes = rtshadowSizing(kWidth, kHeight).element_bytes;
  auto pooled = [&] {
    int n = 0;
    for (const CachedBufferEntry& e : gpubufferCachedPool()) {
      if (e.buffer && e.buffer->size == bytes) ++n;
      if (e.buffer && e.buffer->size == bytes) { EXPECT_FALSE(e.in_use); }
    }
    return n;
  };
  const int before = pooled();
  Frame();
  ASSERT_EQ(ErrorLines(), 0) << Log();
  ASSERT_EQ(FrameLightList.size(), 2u);
  EXPECT_EQ(pooled(), std::max(before, 1)) << "one buffer of the size, not in use";
  for (Light* light : {lit_->light, second}) {
    ASSERT_NE(light->raytraced_shadow_buffer, nullptr) << (light == second ? "second" : "first") << " flags "
                                                       << light->shadowcasting << light->raytraced << light->excluded
                                                       << " lights " << lit_->Lights().size();
    const std::vector<uint8_t> texels = read_texture(light->raytraced_shadow_buffer->id);
    EXPECT_GT(std::count(texels.begin(), texels.end(), uint8_t{255}), 300);
  }
  EXPECT_NE(lit_->light->raytraced_shadow_buffer, second->raytraced_shadow_buffer);
}

// Without a ray tracer nothing is traced: the buffer keeps the frame's clear and the
// picture equals the one of the same light without shadows.
TEST_F(RtShadowbuffersGpu, WithoutARaytracerTheLightingStaysUnshadowed) {
  Frame();
  ASSERT_EQ(ErrorLines(), 0) << Log();
  ASSERT_NE(lit_->light->raytraced_shadow_buffer, nullptr);
  const std::vector<uint8_t> texels = read_texture(lit_->light->raytraced_shadow_buffer->id);
  EXPECT_EQ(std::count(texels.begin(), texels.end(), uint8_t{0}), static_cast<long>(texels.size()));
  const testsupport::RgbaImage traced_off = testsupport::read_golden_image(layer_->Current(RT_FINAL_COMPOSITE0)->id);
  lit_->light->shadowcasting = false;
  lit_->light->raytraced = false;
  Frame(1.0f);
  const testsupport::RgbaImage unshadowed = testsupport::read_golden_image(layer_->Current(RT_FINAL_COMPOSITE0)->id);
  EXPECT_EQ(traced_off.pixels, unshadowed.pixels);
}

// A listed light whose shadow target was never handed out is skipped (nothing traced into
// a missing image), and the other lights still get theirs.
TEST_F(RtShadowbuffersGpu, LightWithoutItsTargetIsSkipped) {
  AddRaytracer();
  Frame();
  ASSERT_EQ(ErrorLines(), 0) << Log();
  ASSERT_EQ(FrameLightList.size(), 1u);
  GFXAPI::Texture* kept = lit_->light->raytraced_shadow_buffer;
  lit_->light->raytraced_shadow_buffer = nullptr;
  {
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    EXPECT_FALSE(RenderRTShadowbuffer(frame, scene_, layer_->camera, 0));
    const std::vector<Light*> twice = {lit_->light, lit_->light};
    rtShadowbuffersRecord(frame, {&twice});
    frame.EndRender();
  }
  Idle();
  lit_->light->raytraced_shadow_buffer = kept;
  EXPECT_EQ(ErrorLines(), 0) << Log();
  {
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    EXPECT_TRUE(RenderRTShadowbuffer(frame, scene_, layer_->camera, 0));
    frame.EndRender();
  }
  Idle();
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The trace reads the scene's large buffers whole: no storage block of either program
// has a fixed part beyond what the device binds as one storage range.
TEST_F(RtShadowbuffersGpu, StorageBlocksFitTheDeviceBindingLimit) {
  ASSERT_TRUE(rtShadowbuffersSetup());
  const uint64_t limit = vulkanState().device->properties.limits.maxStorageBufferRange;
  struct Row {
    const char* file;
    ShaderDefines defines;
  } rows[] = {
      {"shaders/materials/raytrace_shadowbuffer_from_dispatch_buffer.comp",
       {{"SYS_WAVE_SIZE_32", "1"}, {"TILE_SIZE", "64"}, {"MATERIAL_PROPERTIES_BINDING", "1"},
        {"LIGHT_PROPERTIES_BINDING", "1"}, {"RAYTRACE_PASS", "1"}, {"PROXY_PASS_STENCIL_PRIMID", "1"},
        {"MAX_BOUNCES", "1"}}},
      {"shaders/materials/raytrace_build_rt_dispatch_elements.comp",
       {{"TILE_SIZE", "64"}, {"LIGHT_PROPERTIES_BINDING", "1"}, {"BUILD_RT_SHADOWBUFFER_DISPATCH_ELEMENTS_MAIN", "main"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    std::unique_ptr<ShaderProgram> program = shaderBuildCompute(row.file, row.defines);
    ASSERT_TRUE(program && program->compute && !program->failed);
    const ShaderReflection& reflection = program->compute->reflection;
    EXPECT_GE(reflection.buffer_resources.size(), 2u);
    for (const auto& [name, resource] : reflection.buffer_resources) {
      const testsupport::BlockLayout layout = testsupport::reflect_block_layout(reflection.spirv, name);
      uint64_t fixed = 0;
      for (const auto& [member, m] : layout) fixed = std::max<uint64_t>(fixed, uint64_t{m.offset} + m.size);
      EXPECT_LE(fixed, limit) << name;
    }
  }
  // The element buffer of the render size binds whole.
  EXPECT_LE(rtshadowSizing(1920, 1080).element_bytes, limit);
}

// The lit scene with its light's shadow ray traced.
TEST_F(RtShadowbuffersGpu, ShadowedFrameOfTheLitScene) {
  AddRaytracer();
  Frame();
  EXPECT_EQ(ErrorLines(), 0) << Log();
  EXPECT_GOLDEN(testsupport::read_golden_image(layer_->Current(RT_FINAL_COMPOSITE0)->id), "player_raytraced_shadow");
}

}  // namespace
