// The voxelizer without a device (its shaders compiled with shaderc): the variable table,
// the voxel lighting block as a stage run leaves it, the stage without a ray tracer,
// the voxel box and editor item of Process, the debug grid's size for any stored lod,
// and the material cache's four variants. voxelizer_gpu.cpp draws on lavapipe.
#include "components/scene/voxelizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/api/shader/shader_program.h"
#include "engine/core/frame_items.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/passes/voxelization/voxelization_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/scene_driver.h"
#include "scene_fixture.h"
#include "support/root_materials.h"

namespace {

class VoxelizerTest : public SceneComponentsTest {
 protected:
  void SetUp() override {
    SceneComponentsTest::SetUp();
    testsupport::build_repository_root_materials(dir_);
  }
  void TearDown() override {
    CurrentRaytracer = nullptr;
    SharedRaytraceScene = nullptr;
    SceneComponentsTest::TearDown();
    voxelizationRelease();
    testsupport::release_root_materials();
  }
  voxelizationfx* MakeVoxelizer() { return Make<voxelizationfx>(voxelizationfx::kTypeIndex, "vx"); }
};

template <typename T>
T at(const VoxelVolumeBlock& block, size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&block) + offset, sizeof(T));
  return v;
}

TEST_F(VoxelizerTest, VariableTableInItsBranches) {
  voxelizationfx* vx = MakeVoxelizer();
  ASSERT_NE(vx, nullptr);
  const VariableRow own[] = {
      {"Position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"Scale", CvarTypeVec3, {100, 100, 100, 0}, 0, 0, true},
      {"Automatic Bounding Box", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"trace max range", CvarTypeFloat, {512, 0, 0, 0}, 10, 4096, true},
      {"light smoothing position factor", CvarTypeFloat, {25, 0, 0, 0}, 0, 100, false},
      {"light smoothing normaln factor", CvarTypeFloat, {1, 0, 0, 0}, 0, 5, false},
      {"light smoothing color factor", CvarTypeFloat, {1, 0, 0, 0}, 0, 5, false},
      {"light falloff", CvarTypeFloat, {0.01f, 0, 0, 0}, 0.001f, 0.1f, false},
      {"occlusion falloff", CvarTypeFloat, {0.01f, 0, 0, 0}, 0.001f, 0.1f, false},
      {"light trace distance scale", CvarTypeFloat, {1, 0, 0, 0}, 0.1f, 5, false},
      {"reprojection tolerance", CvarTypeFloat, {20, 0, 0, 0}, 0.1f, 50, false},
      {"render_debug", CvarTypeFloat, {0, 0, 0, 0}, 0, 2, false},
      {"render_debug_lod", CvarTypeFloat, {0, 0, 0, 0}, 0, 7, false},
      {"enabled", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true},
      {"diffuse", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true},
      {"specular", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true},
  };
  expect_variable_table(*vx->GetVariablesNode(), own);
  const VariableRow reprojection[] = {
      {"Illumination Blend", CvarTypeFloat, {1, 0, 0, 0}, 0, 1, false},
      {"Illumination Gamma", CvarTypeFloat, {0.57f, 0, 0, 0}, 0, 1, false},
      {"Occlusion Blend", CvarTypeFloat, {0.125f, 0, 0, 0}, 0, 1, false},
      {"Occlusion Gamma", CvarTypeFloat, {0.75f, 0, 0, 0}, 0, 1, false},
  };
  const VariableRow denoising[] = {
      {"Denoise Diffuse", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"Denoise Diffuse Occlusion", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"Denoise Specular", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"Denoise Specular Occlusion", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
  };
  const VariableRow quality[] = {
      {"Diffuse Samples", CvarTypeInt, {3, 0, 0, 0}, 0, 0, false},
      {"Specular Samples", CvarTypeInt, {1, 0, 0, 0}, 0, 0, false},
  };
  const std::vector<CvarTreeNode*>& children = vx->GetVariablesNode()->children;
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0]->name, "Reprojection");
  EXPECT_EQ(children[1]->name, "Denoising");
  EXPECT_EQ(children[2]->name, "Quality");
  expect_variable_table(*children[0], reprojection);
  expect_variable_table(*children[1], denoising);
  expect_variable_table(*children[2], quality);
}

// The block a stage run writes: the values at their offsets, the switches as bytes, the
// sample counts truncated and clamped to 1..16; the player's fields keep their values.
TEST_F(VoxelizerTest, BlockFieldsAfterAStageRun) {
  voxelizationfx* vx = MakeVoxelizer();
  ASSERT_NE(vx, nullptr);
  const VoxelVolumeBlock initial = vx->block;
  EXPECT_EQ(at<uint8_t>(initial, 92), 1);
  EXPECT_FLOAT_EQ(at<float>(initial, 0), 5.0f);
  EXPECT_FLOAT_EQ(at<float>(initial, 32), 4096.0f);
  EXPECT_EQ(at<int32_t>(initial, 116), 3);

  struct Row {
    float samples;
    int32_t expected;
  } rows[] = {{0, 1}, {-3, 1}, {20, 16}, {3.7f, 3}, {16, 16}, {std::numeric_limits<float>::quiet_NaN(), 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.samples);
    vx->diffuse_samples.value[0] = row.samples;
    vx->specular_samples.value[0] = row.samples;
    vx->light_smoothing_position_factor.value[0] = 42.0f;
    vx->trace_max_range.value[0] = 300.0f;
    vx->illumination_gamma.value[0] = 0.25f;
    vx->diffuse.value[0] = 0.0f;
    vx->denoise_specular.value[0] = 0.4f;
    vx->denoise_diffuse_occlusion.value[0] = 0.6f;
    vx->WriteBlock();
    const VoxelVolumeBlock& b = vx->block;
    EXPECT_EQ(at<int32_t>(b, 116), row.expected);
    EXPECT_EQ(at<int32_t>(b, 120), row.expected);
    EXPECT_FLOAT_EQ(at<float>(b, 0), 42.0f);
    EXPECT_FLOAT_EQ(at<float>(b, 32), 300.0f);
    EXPECT_FLOAT_EQ(at<float>(b, 104), 0.25f);
    const uint8_t switches[8] = {1, 0, 1, 1, 1, 0, 1, 0};  // bytes 92..99
    for (int k = 0; k < 8; ++k) EXPECT_EQ(at<uint8_t>(b, 92 + k), switches[k]) << 92 + k;
    // The scene player's fields are the player's.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&b) + 28, reinterpret_cast<const uint8_t*>(&initial) + 28, 4),
              0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&b) + 36, reinterpret_cast<const uint8_t*>(&initial) + 36, 56),
              0);
  }
}

// Without a ray tracer there is no scene: the stage clears the "enabled" byte and writes
// nothing else, so the voxel lighting stays off; with "enabled" off the same.
TEST_F(VoxelizerTest, StageWithoutSceneLeavesTheLightingOff) {
  voxelizationfx* vx = MakeVoxelizer();
  ASSERT_NE(vx, nullptr);
  for (float enabled : {1.0f, 0.0f}) {
    vx->enabled.value[0] = enabled;
    vx->light_falloff.value[0] = 0.05f;
    const VoxelVolumeBlock before = vx->block;
    vx->RenderStage("env_texture::default", 1.0f, nullptr);
    EXPECT_EQ(vx->block.enabled, 0);
    VoxelVolumeBlock expected = before;
    expected.enabled = 0;
    EXPECT_EQ(std::memcmp(&vx->block, &expected, sizeof(expected)), 0) << enabled;
  }
  // The debug body draws nothing either (and touches no scene).
  vx->render_debug.value[0] = 2.0f;
  Camera camera;
  vx->RenderDebugVisualization(&camera, nullptr);
}

// The box reaches the scene only while a ray tracer exists; the editor item only with
// "Automatic Bounding Box" off; the switch follows the variable.
TEST_F(VoxelizerTest, ProcessWritesTheBoxAndTheItem) {
  voxelizationfx* vx = MakeVoxelizer();
  ASSERT_NE(vx, nullptr);
  const float position[3] = {1, 2, 3}, scale[3] = {10, 20, 30};
  std::memcpy(vx->position.value, position, sizeof(position));
  std::memcpy(vx->scale.value, scale, sizeof(scale));
  auto scene = std::make_unique<RaytraceScene>();
  SharedRaytraceScene = scene.get();
  struct Row {
    bool raytracer;
    float automatic;
    bool box_written;
    size_t items;
  } rows[] = {{false, 1, false, 0}, {false, 0, false, 1}, {true, 1, true, 0}, {true, 0, true, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.raytracer << " " << row.automatic);
    *scene = RaytraceScene{};
    CurrentRaytracer = row.raytracer ? vx : nullptr;  // any component stands for the tracer
    vx->automatic_bounding_box.value[0] = row.automatic;
    FrameRenderLists lists;
    vx->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), row.items);
    if (row.box_written) {
      EXPECT_EQ(scene->switches[1], row.automatic > 0.5f ? 1 : 0);
      for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(scene->bounds[2][k], position[k] - scale[k] / 2);
        EXPECT_FLOAT_EQ(scene->bounds[3][k], position[k] + scale[k] / 2);
      }
    } else {
      EXPECT_EQ(scene->switches[1], 1);
      EXPECT_FLOAT_EQ(scene->bounds[2][0], -0.5f);
    }
    if (row.items == 1) {
      const RenderItem& item = lists.items[0];
      EXPECT_EQ(item.kind, RenderItemKind::Ordinary);
      EXPECT_EQ(item.owner, vx);
      const float expected[16] = {10, 0, 0, 1, 0, 20, 0, 2, 0, 0, 30, 3, 0, 0, 0, 1};
      for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(item.transform.m[k], expected[k]) << k;
      // Only the Geometry pass pushes the editor's box.
      FrameItemList.clear();
      Camera camera;
      item.callback(&camera, item.transform, Renderer::Deferred, Timestep{});
      EXPECT_TRUE(FrameItemList.empty());
      item.callback(&camera, item.transform, Renderer::Geometry, Timestep{});
      ASSERT_EQ(FrameItemList.size(), 1u);
      FrameItemList.clear();
    }
  }
}

// The debug grid for any stored lod: n = 256 >> lod up to lod 8, nothing from 9 up
// (where a plain shift would be undefined from 32), negative and NaN values as 0.
TEST(VoxelizerGrid, LodGivesTheGrid) {
  struct Row {
    float lod;
    int32_t expected_lod, n;
  } rows[] = {{0, 0, 256}, {3.9f, 3, 32}, {7, 7, 2}, {8, 8, 1},   {9, 9, 0},
              {31, 31, 0}, {32, 32, 0},   {40, 40, 0}, {-5, 0, 256}, {1e30f, 64, 0},
              {std::numeric_limits<float>::quiet_NaN(), 0, 256}};
  for (const Row& row : rows) {
    const VoxelGridParams p = voxelizer_grid_params(row.lod);
    EXPECT_EQ(p.lod, row.expected_lod) << row.lod;
    EXPECT_EQ(p.n, row.n) << row.lod;
    EXPECT_EQ(p.zero[0], 0);
    EXPECT_EQ(p.zero[1], 0);
  }
}

// The cache holds the four (conservative, emissive) variants after the factory; each
// carries its defines and is rebuilt at its first use when it has any.
TEST_F(VoxelizerTest, MaterialCacheHoldsFourVariants) {
  ASSERT_NE(MakeVoxelizer(), nullptr);
  EXPECT_EQ(voxelization_cached_material_count(), 4u);
  for (bool conservative : {false, true}) {
    for (bool emissive : {false, true}) {
      SCOPED_TRACE(::testing::Message() << conservative << emissive);
      Material* m = voxelizationfx::GetVoxelizeMaterial(conservative, emissive);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m, voxelizationfx::GetVoxelizeMaterial(conservative, emissive));
      EXPECT_EQ(m->name, "voxelization_partitioning");
      EXPECT_EQ(m->parent, findRootMaterial("voxelization_partitioning"));
      ASSERT_NE(m->pass_program, nullptr);
      EXPECT_EQ(m->pass_program->defines.count("VX_FRACTIONAL_OCCLUSION_THICK"), conservative ? 1u : 0u);
      EXPECT_EQ(m->pass_program->defines.count("VX_AS_EMISSIVE"), emissive ? 1u : 0u);
      EXPECT_EQ(m->rebuild_countdown, conservative || emissive ? 1 : 0);
    }
  }
  EXPECT_EQ(voxelization_cached_material_count(), 4u);
}

// The debug material derives from its root and carries the white-albedo override.
TEST_F(VoxelizerTest, DebugMaterialCarriesTheOverride) {
  voxelizationfx* vx = MakeVoxelizer();
  ASSERT_NE(vx, nullptr);
  ASSERT_NE(vx->debug_material, nullptr);
  EXPECT_EQ(vx->debug_material->parent, findRootMaterial("voxelization_partitioning_visualize"));
  EXPECT_EQ(vx->debug_material->override_text().size(), 244u);
  EXPECT_EQ(vx->debug_material->rebuild_countdown, 1);
}

}  // namespace
