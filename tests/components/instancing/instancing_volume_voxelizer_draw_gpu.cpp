// The volume and voxelizer generators in a loaded project on lavapipe with validation on:
// a scene player with a ray tracer and a voxelizer over a voxelized cube, each generator
// drawn by a primitive renderer. Seen in the G-buffer's albedo against a frame where
// both generators spawn nothing (their thresholds out of reach), each set appears where
// its cells are, and the statuses count it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "components/image/image_components.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_volume.h"
#include "components/instancing/instancing_voxelizer.h"
#include "components/scene/scene_components.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/golden_readback.h"
#include "support/image_coverage.h"
#include "support/traced_cube_scene.h"

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 54;

// The traced cube's project (camera at (0, 2.5, -5) looking at the cube at (0, 0.25, 1))
// with the cube voxelized, a voxelizer, and the two generators (outputs 60 and 61) each
// drawn by a primitive cube (entities 71 and 73). The volume's 27 cells lie left of the
// cube, beyond the voxel grid; the voxelizer's 16^3 lattice over the voxel grid's bounds
// reads the occupancy at LOD 4, whose 16^3 texels hold the cube's surface voxels (a
// fraction of each texel: hence the large base scale).
const char* const kGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "cmr", "outputs": [12]}, {"name": "child", "outputs": [14, 41, 71, 73]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 2.5, "z": -5}},
     {"name": "Rotation", "type": 5, "value": {"x": 20, "y": 0, "z": 0}}]}},
  {"type": "Meshrenderer", "name": "cube", "id": 5, "uuid": 105, "outputs": [{"id": 41}],
   "variables": {"branch_name": "cube", "variables": [
     {"name": "object", "type": 10, "value": {"resource_name": "test/cube", "resource_type": 5}},
     {"name": "reflect", "type": 9, "value": {"v": 1}},
     {"name": "voxelize", "type": 9, "value": {"v": 1}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": 0.25, "z": 1}}]}},
  {"type": "Raytracer", "name": "rt", "id": 8, "uuid": 108},
  {"type": "Voxelizer", "name": "vx", "id": 9, "uuid": 109},
  {"type": "InstancingVolume", "name": "volume", "id": 12, "uuid": 112, "outputs": [{"id": 60}],
   "variables": {"branch_name": "volume", "variables": [
     {"name": "Boundary Position", "type": 5, "value": {"x": -2, "y": 0.25, "z": 1}},
     {"name": "Boundary Dimensions", "type": 5, "value": {"x": 1.2, "y": 1.2, "z": 1.2}},
     {"name": "Base Scale", "type": 5, "value": {"x": 1, "y": 1, "z": 1}},
     {"name": "Function Threshold", "type": 0, "value": {"v": 10}},
     {"name": "Resolution", "type": 5, "value": {"x": 3, "y": 3, "z": 3}}]}},
  {"type": "InstancingVoxelizer", "name": "voxels", "id": 13, "uuid": 113, "outputs": [{"id": 61}],
   "variables": {"branch_name": "voxels", "variables": [
     {"name": "Occupancy Sampling LOD", "type": 0, "value": {"v": 4}},
     {"name": "Occupancy Threshold", "type": 0, "value": {"v": 1}},
     {"name": "Base Scale", "type": 5, "value": {"x": 16, "y": 16, "z": 16}},
     {"name": "Resolution", "type": 5, "value": {"x": 16, "y": 16, "z": 16}}]}},
  {"type": "Primitive", "name": "volume cubes", "id": 14, "uuid": 114, "outputs": [{"id": 70}, {"id": 71}],
   "inputs": [{"name": "inst", "outputs": [60]}],
   "variables": {"branch_name": "volume cubes", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "radius 1", "type": 0, "value": {"v": 0.1}}]}},
  {"type": "Primitive", "name": "voxel cubes", "id": 15, "uuid": 115, "outputs": [{"id": 72}, {"id": 73}],
   "inputs": [{"name": "inst", "outputs": [61]}],
   "variables": {"branch_name": "voxel cubes", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "radius 1", "type": 0, "value": {"v": 0.1}}]}}]})";

using testsupport::Coverage;
using testsupport::coverage;

class VolumeVoxelizerDrawGpu : public testsupport::TracedCubeScene {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    LoadCubeProject(kWidth, kHeight, "volume-voxelizer", kGraph, instancing_components_init);
    if (HasFatalFailure()) return;
    for (EngineComponent* c : CurrentRoot->components) {
      if (auto* v = dynamic_cast<instancingvolumefx*>(c)) volume_ = v;
      if (auto* x = dynamic_cast<instancingvoxelizerfx*>(c)) voxels_ = x;
    }
    ASSERT_NE(volume_, nullptr);
    ASSERT_NE(voxels_, nullptr);
  }
  void TearDown() override {
    Idle();
    TracedCubeScene::TearDown();
  }
  void FramesTo(int last) {
    for (; frame_ <= last; ++frame_) {
      FrameNumber = frame_;
      render_project_frame(Timestep{frame_ / 60.0f, 1.0f / 60.0f, false});
      Idle();
    }
  }
  testsupport::RgbaImage Albedo() { return testsupport::read_golden_image(layer_->Current(RT_COLOR0)->id); }

  int frame_ = 1;
  instancingvolumefx* volume_ = nullptr;
  instancingvoxelizerfx* voxels_ = nullptr;
};

TEST_F(VolumeVoxelizerDrawGpu, APrimitiveDrawsEachSet) {
  FramesTo(4);
  const testsupport::RgbaImage background = Albedo();
  EXPECT_EQ(volume_->debug.text, "Instances:0");
  EXPECT_EQ(voxels_->debug.text, "Instances:0");

  volume_->function_threshold.value[0] = 0.0f;
  FramesTo(frame_ + 2);
  const Coverage volume = coverage(Albedo(), background);
  EXPECT_GT(volume.pixels, 20) << "27 small cubes";
  EXPECT_LT(volume.centre_x, kWidth / 2.0) << "left of the cube";
  EXPECT_EQ(volume_->debug.text, "Instances:27");

  volume_->function_threshold.value[0] = 10.0f;
  voxels_->occupancy_threshold.value[0] = 0.0f;
  FramesTo(frame_ + 3);
  const Coverage voxels = coverage(Albedo(), background);
  EXPECT_GT(voxels.pixels, 20) << "cubes over the voxelized cube's surface";
  EXPECT_NEAR(voxels.centre_x, kWidth / 2.0, kWidth / 6.0) << "on the cube, in the middle";
  EXPECT_NE(voxels_->debug.text, "Instances:0");
  EXPECT_EQ(Count(Log(), "\x1b[31m"), 0) << Log();
}

}  // namespace
