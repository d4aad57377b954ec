// A lit scene end to end on lavapipe with validation on, at a small 16:9 size: an
// icosphere and a floor quad drawn with "flat" into the G-buffer through the project
// frame, lit by one point light, composited into the final image, held by golden
// images.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/renderer/deferred.h"
#include "engine/renderer/editor_links.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material.h"
#include "engine/renderer/materials.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/render_targets.h"
#include "support/golden.h"
#include "support/golden_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/lit_scene.h"
#include "system/app_state.h"
#include "system/cmdline.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

constexpr int kWidth = 160;
constexpr int kHeight = 90;

class LitSceneGpu : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    const fs::path assets = fs::path(SOLVANE_SOURCE_DIR) / "assets";
    fs::create_directory_symlink(assets / "shaders", dir_ / "assets" / "shaders");
    fs::create_directory_symlink(assets / "internal", dir_ / "assets" / "internal");
    Mode(false);
    RenderSize = {kWidth, kHeight};
    deferredInit();
    materialsCreateLookupTextures();
    materialsBuildRoots();
    layer_ = deferredCreateLayerTargets();
    CurrentRenderTargets = layer_;
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("lit scene"));
    scene_ = std::make_unique<testsupport::LitScene>();
    ASSERT_TRUE(scene_->Ready()) << Log();
  }
  void TearDown() override {
    Idle();
    scene_.reset();
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    deferredResetFrameTables();
    CurrentRenderTargets = nullptr;
    deferredDestroyLayerTargets(layer_);
    RootMaterialRegistry::Clear();
    GraphicsPasses::TearDown();
    RenderSize = RenderSizeInfo{};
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

  RenderTargets* layer_ = nullptr;
  std::unique_ptr<testsupport::LitScene> scene_;
};

// Player mode, one point light, the fallback environment, no anti-aliasing.
TEST_F(LitSceneGpu, PlayerModeOnePointLight) {
  Frame();
  EXPECT_EQ(ErrorLines(), 0) << Log();
  EXPECT_GOLDEN(Final(), "player_one_point_light");
}

}  // namespace
