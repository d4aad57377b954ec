// The voxelization passes and the voxelizer's stage on lavapipe with validation on, over
// a ray-traced scene made here: the 256^3 volumes and 64 MiB voxel buffers of the real
// scene, and small geometry, index and location buffers written from the CPU as the
// partitioning would leave them (world space, one location record per entry). The
// voxel box is [0, 256]^3, so one world unit is one voxel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/scene/scene_components.h"
#include "components/scene/voxelizer.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/shader/shader_types.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_upload.h"
#include "engine/api/image/image.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/passes/voxelization/voxelization_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/gpu_buffer_readback.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/root_materials.h"
#include "support/scene_hooks.h"
#include "support/shader_scratch_vulkan.h"
#include "support/voxelization_scene.h"
#include "engine/api/barrier_batch.h"
#include "engine/api/texture_transition.h"

namespace {

constexpr uint32_t kN = 256;
using V3 = std::array<float, 3>;
struct Tri {
  V3 a, b, c;
};

using testsupport::voxel_unpack_rgb9e5;

// Whether the triangle overlaps the cube of half size h centred at c (separating axes).
bool overlaps(const V3& c, const Tri& t, float h) {
  auto sub = [](const V3& a, const V3& b) { return V3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  auto cross = [](const V3& a, const V3& b) {
    return V3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  auto dot = [](const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const V3 v[3] = {sub(t.a, c), sub(t.b, c), sub(t.c, c)};
  auto separated = [&](const V3& axis) {
    const float r = h * (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]));
    const float p0 = dot(v[0], axis), p1 = dot(v[1], axis), p2 = dot(v[2], axis);
    return std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r;
  };
  const V3 e[3] = {sub(v[1], v[0]), sub(v[2], v[1]), sub(v[0], v[2])};
  for (int k = 0; k < 3; ++k) {
    V3 unit{0, 0, 0};
    unit[k] = 1;
    if (separated(unit)) return false;
    for (const V3& edge : e)
      if (separated(cross(unit, edge))) return false;
  }
  return !separated(cross(e[0], e[1]));
}

std::vector<Tri> box_faces(const V3& lo, const V3& hi) {
  std::vector<Tri> out;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      V3 q[4];
      for (int k = 0; k < 4; ++k) {
        q[k][axis] = side ? hi[axis] : lo[axis];
        q[k][u] = (k & 1) ? hi[u] : lo[u];
        q[k][w] = (k & 2) ? hi[w] : lo[w];
      }
      out.push_back({q[0], q[1], q[3]});
      out.push_back({q[0], q[3], q[2]});
    }
  }
  return out;
}

class VoxelizerGpu : public graphicstest::GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::build_repository_root_materials(dir_);
    ASSERT_TRUE(raytraceDrawIndirectSetup());
    ASSERT_TRUE(voxelizationSetup());
    voxels_ = std::make_unique<testsupport::VoxelizationScene>(*scene_, V3{0, 0, 0}, V3{256, 256, 256});
    ASSERT_TRUE(voxels_->Ready());
    environment_ = txtCreate("env", GFXAPI::TEXTURE_KIND_CUBE, 1, 1, GFXAPI::IMG_RGBA8);
    ASSERT_NE(environment_, nullptr);
    // The frame's tables: no lights, one material per test colour.
    frame_materials_begin_frame();
    deferredBuildLightList({});
  }
  void TearDown() override {
    CurrentRaytracer = nullptr;
    SharedRaytraceScene = nullptr;
    if (voxelizer_) {
      delete voxelizer_;
      voxelizer_ = nullptr;
    }
    Idle();
    deferredBuildLightList({});
    for (Light* light : lights_) entDestroy(light);
    for (GFXAPI::Texture* texture : textures_) txtRelease(texture);
    txtRelease(environment_);
    voxels_.reset();
    voxelizationRelease();
    testsupport::release_root_materials();
    GraphicsPasses::TearDown();
  }

  // A frame material of the given albedo and emission; its index.
  int32_t MaterialOf(const V3& diffuse, const V3& emissive) {
    return testsupport::VoxelizationScene::Material(diffuse, emissive);
  }

  // Appends an entry of the triangles (normals along their faces).
  void AddEntry(const std::vector<Tri>& tris, int32_t material, bool conservative, bool emissive,
                uint32_t tag_mask = 0) {
    voxels_->AddEntry(testsupport::voxel_corners_with_face_normals(tris), material, conservative, emissive, tag_mask);
  }

  // Runs the passes inside a frame's recording and waits; the entries drawn.
  uint32_t Voxelize(float envmap_intensity = 0.0f) { return voxels_->Voxelize(environment_, envmap_intensity); }

  // One whole mip of a volume, x fastest, then y, then z: packed rgb9e5 words for the
  // colour volume, bytes for the occupancy.
  std::vector<uint8_t> ReadVolume(GFXAPI::Texture* texture, uint32_t mip) { return voxels_->ReadVolume(texture, mip); }

  static size_t At(uint32_t x, uint32_t y, uint32_t z, uint32_t side = kN) { return x + side * (y + size_t{side} * z); }

  std::unique_ptr<RaytraceScene> scene_ = std::make_unique<RaytraceScene>();
  std::unique_ptr<testsupport::VoxelizationScene> voxels_;
  GFXAPI::Texture* environment_ = nullptr;
  voxelizationfx* voxelizer_ = nullptr;
  std::vector<Light*> lights_;
  std::vector<GFXAPI::Texture*> textures_;
};

// A cube marks every voxel its faces surely cross and none farther than one voxel from
// them; the colour of a marked voxel is the entry's emission (no lights, no
// environment); mips 1 to 8 equal the reduction of the level below by the shaders' rule;
// both buffers are zero afterwards.
TEST_F(VoxelizerGpu, CubeMarksItsFacesAndMipsFollowTheRule) {
  const std::vector<Tri> faces = box_faces({100.3f, 90.6f, 110.2f}, {140.7f, 120.4f, 150.9f});
  const V3 emission{0.5f, 0.25f, 2.0f};
  AddEntry(faces, MaterialOf({0.0f, 0.0f, 0.0f}, emission), true, false);
  ASSERT_EQ(Voxelize(), 1u);

  const std::vector<uint8_t> occupancy = ReadVolume(scene_->voxel_occupancy, 0);
  const std::vector<uint8_t> colour_bytes = ReadVolume(scene_->voxel_colours, 0);
  std::vector<uint32_t> colour(colour_bytes.size() / 4);
  std::memcpy(colour.data(), colour_bytes.data(), colour_bytes.size());
  size_t marked = 0, missing = 0, far = 0, wrong_colour = 0;
  for (uint32_t z = 80; z < 170; ++z)
    for (uint32_t y = 80; y < 170; ++y)
      for (uint32_t x = 80; x < 170; ++x) {
        const V3 centre{x + 0.5f, y + 0.5f, z + 0.5f};
        const bool on = occupancy[At(x, y, z)] != 0;
        bool surely = false, near = false;
        for (const Tri& t : faces) {
          surely = surely || overlaps(centre, t, 0.45f);
          near = near || (on && overlaps(centre, t, 1.5f));
        }
        if (surely && !on) ++missing;
        if (on) {
          ++marked;
          if (!near) ++far;
          const V3 c = voxel_unpack_rgb9e5(colour[At(x, y, z)]);
          for (int k = 0; k < 3; ++k)
            if (std::fabs(c[k] - emission[k]) > emission[k] / 128.0f) ++wrong_colour;
        }
      }
  size_t total = 0;
  for (uint8_t o : occupancy) total += o != 0;
  EXPECT_GT(marked, 5000u);
  EXPECT_EQ(total, marked) << "voxels marked outside the cube's neighbourhood";
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(far, 0u);
  EXPECT_EQ(wrong_colour, 0u);

  // Each level from the one below as stored.
  std::vector<uint8_t> below_occ = occupancy;
  std::vector<uint32_t> below_col = colour;
  for (uint32_t mip = 1; mip <= 8; ++mip) {
    SCOPED_TRACE(mip);
    const uint32_t side = kN >> mip;
    const std::vector<uint8_t> occ = ReadVolume(scene_->voxel_occupancy, mip);
    const std::vector<uint8_t> col_bytes = ReadVolume(scene_->voxel_colours, mip);
    std::vector<uint32_t> col(col_bytes.size() / 4);
    std::memcpy(col.data(), col_bytes.data(), col_bytes.size());
    size_t bad_occ = 0, bad_col = 0;
    for (uint32_t z = 0; z < side; ++z)
      for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
          float o = 0;
          V3 c{0, 0, 0};
          for (int k = 0; k < 8; ++k) {
            const size_t i = At(2 * x + (k & 1), 2 * y + ((k >> 1) & 1), 2 * z + (k >> 2), side * 2);
            o += below_occ[i] / 255.0f;
            const V3 v = voxel_unpack_rgb9e5(below_col[i]);
            for (int a = 0; a < 3; ++a) c[a] += v[a];
          }
          const int expected_occ = static_cast<int>(std::floor(o / 8.0f * 255.0f + 0.5f));
          if (std::abs(expected_occ - occ[At(x, y, z, side)]) > 1) ++bad_occ;
          const V3 got = voxel_unpack_rgb9e5(col[At(x, y, z, side)]);
          const float largest = std::max({c[0], c[1], c[2]}) / 8.0f;
          for (int a = 0; a < 3; ++a)
            if (std::fabs(got[a] - c[a] / 8.0f) > largest / 128.0f + 1e-7f) ++bad_col;
        }
    EXPECT_EQ(bad_occ, 0u);
    EXPECT_EQ(bad_col, 0u);
    below_occ = occ;
    below_col = col;
  }

  for (const GpuBuffer* b : {scene_->voxel_colours_buffer, scene_->voxel_occlusion_buffer}) {
    const std::vector<uint32_t> words = testsupport::read_gpu_words(b);
    EXPECT_EQ(std::count(words.begin(), words.end(), 0u), static_cast<long>(words.size()));
  }
}

// Entries with the emissive switch are drawn after all others, whatever their index: the
// voxels they share with a brighter ordinary entry take the emissive entry's colour.
TEST_F(VoxelizerGpu, EmissiveEntriesLandLast) {
  const std::vector<Tri> quad = {{{50.5f, 60.5f, 70.5f}, {90.5f, 60.5f, 70.5f}, {90.5f, 100.5f, 70.5f}},
                                 {{50.5f, 60.5f, 70.5f}, {90.5f, 100.5f, 70.5f}, {50.5f, 100.5f, 70.5f}}};
  const V3 glow_albedo{0.25f, 0.5f, 0.125f};
  for (bool emissive_first : {true, false}) {
    SCOPED_TRACE(emissive_first);
    scene_->entry_count = 0;
    frame_materials_begin_frame();
    const int32_t glow = MaterialOf(glow_albedo, {0, 0, 0});
    const int32_t bright = MaterialOf({0, 0, 0}, {40.0f, 40.0f, 40.0f});
    if (emissive_first) AddEntry(quad, glow, true, true);
    AddEntry(quad, bright, true, false);
    if (!emissive_first) AddEntry(quad, glow, true, true);
    ASSERT_EQ(Voxelize(), 2u);
    const std::vector<uint8_t> bytes = ReadVolume(scene_->voxel_colours, 0);
    uint32_t packed;
    std::memcpy(&packed, bytes.data() + At(70, 80, 70) * 4, 4);
    const V3 c = voxel_unpack_rgb9e5(packed);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], glow_albedo[k], 1.0f / 128.0f) << k;
  }
}

// A slanted plane voxelizes without holes: every column under it holds a marked voxel;
// without the conservative switch exactly one (a shell one voxel thick).
TEST_F(VoxelizerGpu, SlantedPlaneLeavesNoHoles) {
  auto height = [](float x, float y) { return 0.3f * x + 0.2f * y + 40.37f; };
  const float lo = 20.2f, hi = 200.7f;
  const std::vector<Tri> plane = {{{lo, lo, height(lo, lo)}, {hi, lo, height(hi, lo)}, {hi, hi, height(hi, hi)}},
                                  {{lo, lo, height(lo, lo)}, {hi, hi, height(hi, hi)}, {lo, hi, height(lo, hi)}}};
  for (bool conservative : {true, false}) {
    SCOPED_TRACE(conservative);
    scene_->entry_count = 0;
    frame_materials_begin_frame();
    AddEntry(plane, MaterialOf({0, 0, 0}, {1, 1, 1}), conservative, false);
    ASSERT_EQ(Voxelize(), 1u);
    const std::vector<uint8_t> occupancy = ReadVolume(scene_->voxel_occupancy, 0);
    size_t holes = 0, thick = 0;
    for (uint32_t y = 22; y < 199; ++y)
      for (uint32_t x = 22; x < 199; ++x) {
        uint32_t count = 0;
        for (uint32_t z = 0; z < kN; ++z) count += occupancy[At(x, y, z)] != 0;
        if (count == 0) ++holes;
        if (!conservative && count != 1) ++thick;
      }
    EXPECT_EQ(holes, 0u);
    EXPECT_EQ(thick, 0u);
  }
}

// The stage body through the component: with "enabled" off nothing is drawn, the block's
// byte is 0 and the scene counts no voxelized geometry; on, the entries are drawn and
// counted and the byte is 1. Without a scene the byte stays 0.
TEST_F(VoxelizerGpu, StageFollowsEnabled) {
  scene_components_init();
  testsupport::SceneHooksScope scene_hooks;
  EngineComponent* made = ComponentTypeRegistry[voxelizationfx::kTypeIndex].factory("vx");
  voxelizer_ = dynamic_cast<voxelizationfx*>(made);
  ASSERT_NE(voxelizer_, nullptr);
  AddEntry(box_faces({10.5f, 10.5f, 10.5f}, {20.5f, 20.5f, 20.5f}), MaterialOf({0, 0, 0}, {1, 1, 1}), true, false);
  deferredUploadMaterials();
  struct Row {
    float enabled;
    bool with_scene;
    uint8_t byte;
    uint32_t count;
  } rows[] = {{0.0f, true, 0, 0}, {1.0f, true, 1, 1}, {1.0f, false, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.enabled << row.with_scene);
    voxelizer_->enabled.value[0] = row.enabled;
    scene_->voxelized_geometry_count = 77;
    {
      GFXAPI::CommandContext frame;
      frame.BeginRender();
      voxelizer_->RenderStage("no such envmap", 1.0f, row.with_scene ? scene_.get() : nullptr);
      frame.EndRender();
    }
    GFXAPI::CommandContext idle;
    idle.BeginRender();
    idle.EndRenderFlush();
    EXPECT_EQ(voxelizer_->block.enabled, row.byte);
    EXPECT_EQ(scene_->voxelized_geometry_count, row.with_scene ? row.count : 77u);
  }
}

// The lit colour the draws write for a voxel, against a CPU reference of the shader's
// formula read from the frame's light records: albedo x (the direct light of every
// listed light, each times its shadow map's visibility, + the environment map along the
// normal x the envmap intensity) + emission. One horizontal quad facing +z at depth
// 100.5; the voxel (80, 80, 100) is read back, its centre (80.5, 80.5, 100.5).
struct VoxelLightSetup {
  int32_t type;  // kLightDirectional, kLightPoint or kLightSpot (a 60 degree cone)
  V3 position, forward;
  V3 colour;
  float intensity;
  float range = 1000.0f;
  float falloff = 1.0f;
  float shadow_depth = -1.0f;  // < 0: no shadow map; else the depth the whole map holds
  const char* exclusion_tags = "";
};
struct VoxelLitCase {
  const char* name;
  std::vector<VoxelLightSetup> lights;
  float envmap_intensity;
  const char* entry_tags = "";
};

V3 normalized(V3 v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / length, v[1] / length, v[2] / length};
}

// A light standing at position and looking along forward (its local +z).
void place_light(Light* light, const V3& position, const V3& forward) {
  entSetupTransformation(light);
  const V3 z = normalized(forward);
  const V3 up = std::fabs(z[1]) > 0.9f ? V3{1, 0, 0} : V3{0, 1, 0};
  const V3 x = normalized({up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]});
  const V3 y{z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  const V3 columns[4] = {x, y, z, position};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 3; ++r) light->world.at(r, c) = columns[c][r];
    light->world.at(3, c) = c == 3 ? 1.0f : 0.0f;
  }
  matInverseRigid3x4(light->world, light->view);
  light->shadow_projections[0] = light->projection;
}

// The shader's formula for one voxel from the light records; inside_maps counts the
// shadowed lights whose map the voxel projects into (so a row tests its map).
V3 reference_voxel_colour(const V3& world, const V3& normal, const V3& albedo, const V3& emission,
                          const std::vector<float>& map_depths, const V3& environment, float envmap_intensity,
                          uint32_t entry_tags, int& inside_maps) {
  V3 direct{0, 0, 0};
  for (size_t i = 0; i < FrameLightList.size(); ++i) {
    const GpuLight& g = FrameLightRecords[i];
    if ((g.lighting_exclusion_mask & entry_tags) != 0) continue;
    V3 l;
    float attenuation = 1.0f;
    if (g.flags & kGpuLightDirectional) {
      l = normalized({-g.direction[0], -g.direction[1], -g.direction[2]});
    } else {
      const V3 to_light{g.position[0] - world[0], g.position[1] - world[1], g.position[2] - world[2]};
      const float d = std::sqrt(to_light[0] * to_light[0] + to_light[1] * to_light[1] + to_light[2] * to_light[2]);
      l = normalized(to_light);
      if (d >= g.range) continue;
      attenuation = std::pow(1.0f - d / g.range, g.falloff_power);
      if (g.flags & kGpuLightSpot) {
        // Inside the cone only, with a soft rim over the outer tenth of its cosines.
        const V3 axis = normalized({g.direction[0], g.direction[1], g.direction[2]});
        const float c = -(l[0] * axis[0] + l[1] * axis[1] + l[2] * axis[2]);
        const float edge = g.cone_cosine;
        if (c <= edge) continue;
        const float x = std::clamp((c - edge) / (0.1f * (1.0f - edge)), 0.0f, 1.0f);
        attenuation *= x * x * (3.0f - 2.0f * x);
      }
    }
    const float lambert = std::max(0.0f, normal[0] * l[0] + normal[1] * l[1] + normal[2] * l[2]);
    float visibility = 1.0f;
    if (g.flags & kGpuLightShadows) {
      const Matrix& m = g.view_projection_products[0];
      float clip[4];
      for (int r = 0; r < 4; ++r) clip[r] = m.at(r, 0) * world[0] + m.at(r, 1) * world[1] + m.at(r, 2) * world[2] + m.at(r, 3);
      const float u = clip[0] / clip[3] * 0.5f + 0.5f, v = 0.5f - clip[1] / clip[3] * 0.5f, z = clip[2] / clip[3];
      if (clip[3] > 0 && u > 0 && u < 1 && v > 0 && v < 1 && z >= 0 && z <= 1) {
        ++inside_maps;
        // Shadowed where the map holds something nearer to the light than the point.
        if (map_depths[i] < z - 0.0005f) visibility = 0.0f;
      }
    }
    for (int k = 0; k < 3; ++k) direct[k] += g.colour[k] * g.intensity * attenuation * lambert * visibility;
  }
  V3 out;
  for (int k = 0; k < 3; ++k) out[k] = albedo[k] * (direct[k] + environment[k] * envmap_intensity) + emission[k];
  return out;
}

TEST_F(VoxelizerGpu, LitVoxelColourFollowsLightsShadowMapsAndEnvironment) {
  TagIndexMap = {{"glass", 0}, {"metal", 1}};
  // A uniform environment cube: every direction gives (1, 128/255, 64/255).
  {
    GFXAPI::ImagePtr face = imgCreate(1, 1, GFXAPI::IMG_RGBA8);
    const uint8_t texel[4] = {255, 128, 64, 255};
    std::memcpy(face->pixels, texel, 4);
    for (int layer = 0; layer < 6; ++layer) txtUpload(environment_, face.get(), layer);
  }
  const V3 environment{1.0f, 128.0f / 255.0f, 64.0f / 255.0f};
  const V3 albedo{0.8f, 0.5f, 0.25f}, emission{0.05f, 0.1f, 0.0f};
  const V3 world{80.5f, 80.5f, 100.5f}, up{0, 0, 1};
  const std::vector<Tri> quad = {{{60.5f, 60.5f, 100.5f}, {100.5f, 60.5f, 100.5f}, {100.5f, 100.5f, 100.5f}},
                                 {{60.5f, 60.5f, 100.5f}, {100.5f, 100.5f, 100.5f}, {60.5f, 100.5f, 100.5f}}};
  const VoxelLightSetup sun{kLightDirectional, {80.5f, 80.5f, 200.0f}, {0.3f, 0.2f, -1.0f}, {1.0f, 0.9f, 0.8f}, 2.0f};
  VoxelLightSetup lamp{kLightPoint, {90.5f, 80.5f, 120.5f}, {0, 0, -1}, {0.5f, 1.0f, 1.0f}, 3.0f};
  lamp.range = 60.0f;
  lamp.falloff = 2.0f;
  VoxelLightSetup shadowing{kLightDirectional, {80.5f, 80.5f, 300.0f}, {0, 0, -1}, {1.0f, 1.0f, 1.0f}, 2.0f};
  VoxelLightSetup occluded = shadowing, unoccluded = shadowing, excluded = sun;
  occluded.shadow_depth = 0.0f;
  unoccluded.shadow_depth = 1.0f;
  excluded.exclusion_tags = "glass";
  VoxelLightSetup out_of_range = lamp;
  out_of_range.range = 20.0f;
  // Straight down from 30 above, 16.77 aside: 29.2 degrees off the axis of a 30 degree
  // half-angle, inside the rim; 18.5 aside is outside the cone.
  VoxelLightSetup rim{kLightSpot, {97.27f, 80.5f, 130.5f}, {0, 0, -1}, {1.0f, 0.7f, 0.4f}, 4.0f};
  rim.range = 100.0f;
  VoxelLightSetup outside = rim;
  outside.position[0] = 99.0f;
  const VoxelLitCase cases[] = {
      {"directional light", {sun}, 0.0f},
      {"point light with falloff", {lamp}, 0.0f},
      {"two lights add up", {sun, lamp}, 0.0f},
      {"occluded in the shadow map", {occluded}, 0.5f},
      {"clear shadow map", {unoccluded}, 0.5f},
      {"environment only", {}, 1.5f},
      {"light excluded by the entry's tag", {excluded}, 0.5f, "glass"},
      {"light excluded by another tag", {excluded}, 0.5f, "metal"},
      {"point light out of range", {out_of_range}, 0.25f},
      {"spot light's rim", {rim}, 0.0f},
      {"outside the spot light's cone", {rim, outside}, 0.0f},
  };
  for (const VoxelLitCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<Light*> lights;
    std::vector<float> map_depths;
    for (const VoxelLightSetup& light_setup : row.lights) {
      const bool shadowed = light_setup.shadow_depth >= 0.0f;
      Light* light = light_setup.type == kLightPoint  ? entCreateLightPoint(light_setup.range, false, false, 16, 16)
                     : light_setup.type == kLightSpot ? entCreateLightSpot(60.0f, false, 16, 16)
                                               : entCreateLightDirectional(200, 200, shadowed, 8, 8);
      lights_.push_back(light);
      std::memcpy(light->colour, light_setup.colour.data(), 12);
      light->intensity = light_setup.intensity;
      light->falloff_power = light_setup.falloff;
      light->near_plane = 0.1f;
      light->far_plane = light_setup.range;
      light->lighting_exclusion_tags = light_setup.exclusion_tags;
      place_light(light, light_setup.position, light_setup.forward);
      if (shadowed) {
        GFXAPI::Texture* map = txtCreate("shadow map", GFXAPI::TEXTURE_KIND_2D, 8, 8, GFXAPI::IMG_DEPTH32F);
        ASSERT_NE(map, nullptr);
        textures_.push_back(map);
        ClearDepthStencil(map, light_setup.shadow_depth, 0);
        texturetest::make_readable(map->id);
        light->shadow_maps[0] = map;
      }
      lights.push_back(light);
      map_depths.push_back(light_setup.shadow_depth);
    }
    deferredBuildLightList(lights);
    ASSERT_EQ(FrameLightList.size(), lights.size());
    scene_->entry_count = 0;
    frame_materials_begin_frame();
    const uint32_t entry_tags = tags_mask_from_text(row.entry_tags);
    AddEntry(quad, MaterialOf(albedo, emission), false, false, entry_tags);
    ASSERT_EQ(Voxelize(row.envmap_intensity), 1u);

    int inside_maps = 0;
    const V3 expected = reference_voxel_colour(world, up, albedo, emission, map_depths, environment,
                                               row.envmap_intensity, entry_tags, inside_maps);
    int shadowed_lights = 0;
    for (float depth : map_depths) shadowed_lights += depth >= 0.0f;
    EXPECT_EQ(inside_maps, shadowed_lights) << "the voxel lies inside every shadow map";
    EXPECT_EQ(ReadVolume(scene_->voxel_occupancy, 0)[At(80, 80, 100)], 255);
    const std::vector<uint8_t> bytes = ReadVolume(scene_->voxel_colours, 0);
    uint32_t packed;
    std::memcpy(&packed, bytes.data() + At(80, 80, 100) * 4, 4);
    const V3 got = voxel_unpack_rgb9e5(packed);
    const float largest = std::max({expected[0], expected[1], expected[2]});
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got[k], expected[k], largest * (1.0f / 256.0f + 2e-3f) + 1e-6f) << "channel " << k;
  }
  TagIndexMap.clear();
}

}  // namespace
