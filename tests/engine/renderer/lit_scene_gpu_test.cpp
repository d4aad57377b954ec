// A lit scene end to end on lavapipe with validation on, at a small 16:9 size: an
// icosphere and a floor quad drawn with "flat" into the G-buffer through the project
// frame and the scene player's stages, lit by one point light, composited into the
// final image, held by golden images.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/editor_links.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/gbuffer_normal.h"
#include "support/golden.h"
#include "support/golden_convert.h"
#include "support/golden_readback.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/scene_layer_fixture.h"
#include "support/lit_scene.h"
#include "system/app_state.h"
#include "system/cmdline.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

constexpr int kWidth = 160;
constexpr int kHeight = 90;
constexpr int kTexels = kWidth * kHeight;

using Rgba = std::array<float, 4>;
using Image = std::vector<Rgba>;

// An rgba16f texture as floats.
Image read_half(GFXAPI::Texture* texture) {
  const std::vector<uint8_t> bytes = testsupport::read_texture(texture->id);
  Image image(bytes.size() / 8);
  for (size_t i = 0; i < image.size(); ++i)
    for (int c = 0; c < 4; ++c) {
      uint16_t h;
      std::memcpy(&h, &bytes[i * 8 + c * 2], 2);
      image[i][c] = testsupport::half_to_float(h);
    }
  return image;
}

// The normals target decoded as the "Normals" view shows it: n * 0.5 + 0.5, black
// where nothing was drawn.
Image decode_normals(const std::vector<uint8_t>& bytes) {
  Image image(bytes.size() / 4, Rgba{0, 0, 0, 1});
  for (size_t i = 0; i < image.size(); ++i) {
    uint32_t packed;
    std::memcpy(&packed, &bytes[i * 4], 4);
    if (testsupport::gbuffer_pixel_is_empty(packed)) continue;
    const std::array<double, 3> n = testsupport::decode_gbuffer_normal(packed);
    for (int c = 0; c < 3; ++c) image[i][c] = static_cast<float>(n[c]) * 0.5f + 0.5f;
  }
  return image;
}

// The first texel whose colour differs by more than the tolerance, or success.
::testing::AssertionResult Near(const Image& got, const Image& want, float tolerance) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " texels read, " << want.size() << " expected";
  for (size_t i = 0; i < got.size(); ++i)
    for (int c = 0; c < 3; ++c)
      if (!(std::fabs(got[i][c] - want[i][c]) <= tolerance))
        return ::testing::AssertionFailure() << "texel (" << i % kWidth << ", " << i / kWidth << ") channel " << c
                                             << ": " << got[i][c] << ", expected " << want[i][c];
  return ::testing::AssertionSuccess();
}

class LitSceneGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "lit scene");
    Mode(false);
    scene_ = std::make_unique<testsupport::LitScene>();
    ASSERT_TRUE(scene_->Ready()) << Log();
  }
  void TearDown() override {
    Idle();
    scene_.reset();
    SceneLayerPasses::TearDown();
    Mode(false);
    MainViewMode = 0;
  }

  static void Mode(bool editor) {
    cmdline_store(editor ? std::vector<std::string>{"solvane", "-ui"} : std::vector<std::string>{"solvane"});
  }

  // One project frame at the given time, drained.
  void Frame(float time = 1.0f) {
    scene_->Frame(Timestep{time, 1.0f / 60.0f, false});
    Idle();
  }
  testsupport::RgbaImage Final() { return testsupport::read_golden_image(layer_->Current(RT_FINAL_COMPOSITE0)->id); }

  std::unique_ptr<testsupport::LitScene> scene_;
};

// Player mode, one point light, the fallback environment, no anti-aliasing.
TEST_F(LitSceneGpu, PlayerModeOnePointLight) {
  Frame();
  EXPECT_EQ(ErrorLines(), 0) << Log();
  EXPECT_GOLDEN(Final(), "player_one_point_light");
}

// The same scene with ambient occlusion: a strong ambient light, darkened where the
// sphere meets the floor and on the floor around its foot.
TEST_F(LitSceneGpu, PlayerModeWithAmbientOcclusion) {
  scene_->occlusion_radius = 0.5f;
  const float ambient[4] = {0.6f, 0.6f, 0.65f, 1.0f};
  std::memcpy(scene_->settings.ambient, ambient, sizeof(ambient));
  Frame();
  EXPECT_EQ(ErrorLines(), 0) << Log();
  EXPECT_GOLDEN(Final(), "player_ambient_occlusion");
}

// Anti-aliasing at a new-frame factor of 0.5: eight frames with the scene player's camera
// jitter, a pixel wide, over its eight sub-pixel offsets (a base-2/base-3 sequence),
// resolve into a picture with softened edges.
TEST_F(LitSceneGpu, TemporalResolveAfterSeveralFrames) {
  scene_->settings.taa_new_frame_blend = 0.5f;
  for (int frame = 1; frame <= 8; ++frame) {
    scene_->JitterIndex(frame - 1);
    Frame(frame / 60.0f);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
  EXPECT_GOLDEN(Final(), "player_taa_blend_half");
}

// A still camera without jitter: the resolve at 0.5 converges to the picture without
// anti-aliasing, so after several frames it matches that golden.
TEST_F(LitSceneGpu, StillSceneWithAntiAliasingConvergesToThePictureWithout) {
  scene_->settings.taa_new_frame_blend = 0.5f;
  for (int frame = 1; frame <= 8; ++frame) Frame(frame / 60.0f);
  EXPECT_EQ(ErrorLines(), 0) << Log();
  EXPECT_GOLDEN(Final(), "player_one_point_light");
}

// The full program ("-ui") with view mode 0 shows the composite: nothing drawn into the
// editor's overlays changes it.
TEST_F(LitSceneGpu, EditorModeViewModeZero) {
  Mode(true);
  MainViewMode = 0;
  Frame();
  EXPECT_EQ(ErrorLines(), 0) << Log();
  EXPECT_GOLDEN(Final(), "editor_view_mode_0");
}

// In the editor, "Albedo", "Emissive" and "Normals" of the presented project show the
// G-buffer the scene drew, decoded as read back.
TEST_F(LitSceneGpu, ViewModesShowTheDrawnGBuffer) {
  const float glow[3] = {0.25f, 0.5f, 0.125f};
  std::memcpy(scene_->MeshMaterial(0).emissive, glow, sizeof(glow));
  Mode(true);
  struct Row {
    const char* what;
    int32_t mode;
    int slot;  // of the G-buffer framebuffer
  } rows[] = {{"Albedo", 1, 2}, {"Emissive", 2, 5}, {"Normals", 3, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MainViewMode = row.mode;
    Frame();
    GFXAPI::Texture* drawn = layer_->Framebuffer(RT_FB_DEEP)->attachments[row.slot].texture;
    ASSERT_NE(drawn, nullptr);
    const Image expected = row.mode == 3 ? decode_normals(testsupport::read_texture(drawn->id)) : read_half(drawn);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kTexels));
    int covered = 0;
    for (const Rgba& t : expected) covered += t[0] + t[1] + t[2] > 0.0f ? 1 : 0;
    EXPECT_GT(covered, 200) << "the scene drew into the view's image";
    EXPECT_TRUE(Near(read_half(layer_->Current(RT_FINAL_COMPOSITE0)), expected, 0.002f));
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
