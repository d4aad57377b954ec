// The voxelizer's debug view on lavapipe, drawn into a 128 x 72 layer's G-buffer as the
// emitted light its cubes write, at lod 4:
// - over volumes filled on the CPU (a shell of radius 0.7 in the box [-1, 1]^3, coloured
//   by position, with their mip chains): a golden, and the cubes blended at
//   "render_debug" 2;
// - over a sphere of radius 0.7 voxelized by the passes themselves (its entry drawn into
//   the voxel buffers, copied into the volumes, mips built), lit by a directional light
//   and a uniform environment: a golden.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "components/scene/scene_components.h"
#include "components/scene/voxelizer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image/image.h"
#include "engine/api/texture_upload.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/geometry/icosphere.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/passes/voxelization/voxelization_pass.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/golden.h"
#include "support/golden_readback.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"
#include "support/voxel_scene.h"
#include "support/voxelization_scene.h"

namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 72;
using V3 = std::array<float, 3>;

// The layer, a voxelizer at lod 4 and a camera 2.5 in front of the box's centre; the
// scene to show is the derived fixture's.
class VoxelizerDebugView : public testsupport::SceneLayerPasses {
 protected:
  void OpenLayerAndVoxelizer() {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "vx");
    scene_components_init();
    voxelizer_ = dynamic_cast<voxelizationfx*>(ComponentTypeRegistry[voxelizationfx::kTypeIndex].factory("vx"));
    ASSERT_NE(voxelizer_, nullptr);
    voxelizer_->render_debug_lod.value[0] = 4.0f;
    camera_.reset(entCreateCamera(60.0f));
    camera_->aspect = static_cast<float>(kWidth) / kHeight;
    camera_->position[2] = -2.5f;
    entSetupTransformation(camera_.get());
    matInverseRigid3x4(camera_->world, camera_->view);
  }
  void CloseVoxelizer() {
    Idle();
    delete voxelizer_;
    voxelizer_ = nullptr;
    camera_.reset();
  }

  // The debug view of the scene over a cleared G-buffer; the emitted-light target read
  // back.
  testsupport::RgbaImage Draw(RaytraceScene* scene, float render_debug) {
    voxelizer_->render_debug.value[0] = render_debug;
    deferredRenderBegin(nullptr);
    deferredClearRenderBuffers();
    fbPush();
    fbBind(CurrentRenderTargets->Framebuffer(RT_FB_DEEP));
    voxelizer_->RenderDebugVisualization(camera_.get(), scene);
    fbPop();
    Idle();
    return testsupport::read_golden_image(DeferredShared.emissive->id);
  }

  static double Sum(const testsupport::RgbaImage& image) {
    double sum = 0;
    for (size_t i = 0; i < image.pixels.size(); i += 4) sum += image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
    return sum;
  }

  voxelizationfx* voxelizer_ = nullptr;
  std::unique_ptr<Camera> camera_;
  testsupport::SceneHooksScope scene_hooks_;  // the active scene and its ray-traced scene, as start-up fills them
};

class VoxelizerDebugGpu : public VoxelizerDebugView {
 protected:
  void SetUp() override {
    OpenLayerAndVoxelizer();
    if (HasFatalFailure()) return;
    voxels_ = std::make_unique<testsupport::VoxelScene>(256, std::array<float, 3>{-1, -1, -1},
                                                        std::array<float, 3>{1, 1, 1});
    // Colours premultiplied by occupancy, as the copy pass stores them.
    auto shell = [](int x, int y, int z) {
      const float px = (x + 0.5f) / 128.0f - 1.0f, py = (y + 0.5f) / 128.0f - 1.0f, pz = (z + 0.5f) / 128.0f - 1.0f;
      return std::fabs(std::sqrt(px * px + py * py + pz * pz) - 0.7f) < 0.02f ? 1.0f : 0.0f;
    };
    voxels_->Fill(shell, [&](int x, int y, int z) {
      const float o = shell(x, y, z) * 0.5f;
      return testsupport::VoxelColour{o * x / 255.0f, o * y / 255.0f, o * (1.0f - z / 255.0f)};
    });
    voxels_->scene->entry_count = 1;
    // The frame's material table (the debug cubes read its default entry).
    frame_materials_begin_frame();
    deferredUploadMaterials();
  }
  void TearDown() override {
    CloseVoxelizer();
    voxels_.reset();
    SceneLayerPasses::TearDown();
  }

  testsupport::RgbaImage Draw(float render_debug) { return VoxelizerDebugView::Draw(voxels_->scene.get(), render_debug); }

  std::unique_ptr<testsupport::VoxelScene> voxels_;
};

TEST_F(VoxelizerDebugGpu, SphereAtLod4) {
  const testsupport::RgbaImage image = Draw(1.0f);
  EXPECT_GT(Sum(image), 0.0);
  EXPECT_GOLDEN(image, "sphere_lod4");
}

// Blended cubes add up where faces overlap: more light than the opaque view; below 1
// nothing is drawn.
TEST_F(VoxelizerDebugGpu, BlendedAtTwoAndNothingBelowOne) {
  const double opaque = Sum(Draw(1.0f));
  const double blended = Sum(Draw(2.0f));
  EXPECT_GT(blended, opaque * 1.05);
  EXPECT_EQ(Sum(Draw(0.5f)), 0.0);
}

// A sphere voxelized through the passes: the icosphere of three subdivisions, radius 0.7,
// smooth normals, in the box [-1, 1]^3 (conservative, as the renderers voxelize by
// default), lit by a directional light from the upper left front and a dim blue
// environment.
class VoxelizedSphereDebugGpu : public VoxelizerDebugView {
 protected:
  void SetUp() override {
    OpenLayerAndVoxelizer();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(raytraceDrawIndirectSetup());
    ASSERT_TRUE(voxelizationSetup());
    voxels_ = std::make_unique<testsupport::VoxelizationScene>(scene_, V3{-1, -1, -1}, V3{1, 1, 1});
    ASSERT_TRUE(voxels_->Ready());
    environment_ = txtCreate("sky", GFXAPI::TEXTURE_KIND_CUBE, 1, 1, GFXAPI::IMG_RGBA8);
    ASSERT_NE(environment_, nullptr);
    GFXAPI::ImagePtr face = imgCreate(1, 1, GFXAPI::IMG_RGBA8);
    const uint8_t texel[4] = {40, 60, 120, 255};
    std::memcpy(face->pixels, texel, 4);
    for (int layer = 0; layer < 6; ++layer) txtUpload(environment_, face.get(), layer);
    sun_.reset(entCreateLightDirectional(4, 4, false, 16, 16));
    sun_->intensity = 0.9f;
    sun_->colour[2] = 0.85f;
    entSetupTransformation(sun_.get());
    // Shining along (1, -1, 1) / sqrt(3): from the upper left, towards the box.
    const float d = 1.0f / std::sqrt(3.0f);
    sun_->world.at(0, 2) = d;
    sun_->world.at(1, 2) = -d;
    sun_->world.at(2, 2) = d;
  }
  void TearDown() override {
    CloseVoxelizer();
    deferredBuildLightList({});
    sun_.reset();
    txtRelease(environment_);
    voxels_.reset();
    voxelizationRelease();
    SceneLayerPasses::TearDown();
  }

  // The sphere's triangles, three corners each.
  static std::vector<testsupport::VoxelCorner> Sphere(float radius) {
    std::vector<testsupport::VoxelCorner> corners;
    TriangleMesh* mesh = meshCreateIcoSphere(3);
    if (!mesh) return corners;
    for (int32_t t = 0; t < mesh->triangle_count; ++t)
      for (int c = 0; c < 3; ++c) {
        const uint32_t p = mesh->triangles[3 * t + c];
        const float* at = mesh->positions + 3 * p;
        const float* n = mesh->normals + 3 * p;
        corners.push_back({{at[0] * radius, at[1] * radius, at[2] * radius}, {n[0], n[1], n[2]}});
      }
    meshDestroy(mesh);
    return corners;
  }

  RaytraceScene scene_;
  std::unique_ptr<testsupport::VoxelizationScene> voxels_;
  GFXAPI::Texture* environment_ = nullptr;
  std::unique_ptr<Light> sun_;
};

TEST_F(VoxelizedSphereDebugGpu, SphereAtLod4) {
  frame_materials_begin_frame();
  deferredBuildLightList({sun_.get()});
  const std::vector<testsupport::VoxelCorner> sphere = Sphere(0.7f);
  ASSERT_EQ(sphere.size(), 1280u * 3);
  voxels_->AddEntry(sphere, testsupport::VoxelizationScene::Material({0.8f, 0.6f, 0.3f}, {0, 0, 0}), true, false);
  ASSERT_EQ(voxels_->Voxelize(environment_, 1.0f), 1u);
  const testsupport::RgbaImage image = Draw(&scene_, 1.0f);
  EXPECT_GT(Sum(image), 0.0);
  EXPECT_GOLDEN(image, "sphere_lod4");
}

}  // namespace
