// The voxelizer's debug view on lavapipe, drawn into a 128 x 72 layer's G-buffer: the
// cubes of a sphere shell's voxels at lod 4 as the emitted light they write (golden), and
// the cubes blended at "render_debug" 2. The volumes are filled on the CPU (a shell of
// radius 0.7 in the box [-1, 1]^3, coloured by position), with their mip chains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "components/scene/scene_components.h"
#include "components/scene/voxelizer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/renderer/deferred.h"
#include "engine/renderer/deferred_frame.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_targets.h"
#include "support/golden.h"
#include "support/golden_readback.h"
#include "support/scene_layer_fixture.h"
#include "support/voxel_scene.h"

namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 72;

class VoxelizerDebugGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "vx");
    scene_components_init();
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
    voxelizer_ = dynamic_cast<voxelizationfx*>(ComponentTypeRegistry[voxelizationfx::kTypeIndex].factory("vx"));
    ASSERT_NE(voxelizer_, nullptr);
    voxelizer_->render_debug_lod.value[0] = 4.0f;
    camera_.reset(entCreateCamera(60.0f));
    camera_->aspect = static_cast<float>(kWidth) / kHeight;
    camera_->position[2] = -2.5f;
    entSetupTransformation(camera_.get());
    matInverseRigid3x4(camera_->world, camera_->view);
  }
  void TearDown() override {
    Idle();
    delete voxelizer_;
    voxels_.reset();
    camera_.reset();
    SceneLayerPasses::TearDown();
  }

  // The debug view over a cleared G-buffer; the emitted-light target read back.
  testsupport::RgbaImage Draw(float render_debug) {
    voxelizer_->render_debug.value[0] = render_debug;
    deferredRenderBegin(nullptr);
    deferredClearRenderBuffers();
    fbPush();
    fbBind(CurrentRenderTargets->Framebuffer(RT_FB_DEEP));
    voxelizer_->RenderDebugVisualization(camera_.get(), voxels_->scene.get());
    fbPop();
    Idle();
    return testsupport::read_golden_image(DeferredShared.emissive->id);
  }

  static double Sum(const testsupport::RgbaImage& image) {
    double sum = 0;
    for (size_t i = 0; i < image.pixels.size(); i += 4) sum += image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
    return sum;
  }

  std::unique_ptr<testsupport::VoxelScene> voxels_;
  voxelizationfx* voxelizer_ = nullptr;
  std::unique_ptr<Camera> camera_;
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

}  // namespace
