#pragma once
// A GPU test with the deferred renderer open over the test's project folder: the shipped shaders
// linked in, the render size set, the deferred programs and root materials built, one layer's
// targets current, a fresh project context named by the test, and the timeline presenting it.
// TearDown undoes all of it before the device goes; AfterProjectReset lets a test release what the
// project's components retired when they were destroyed.
#include <filesystem>
#include <string>
#include <vector>
#include "engine/core/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/renderer/deferred.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material.h"
#include "engine/renderer/materials.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/render_targets.h"
#include "support/graphics_pass_fixture.h"
#include "system/app_state.h"
#include "system/cmdline.h"

namespace testsupport {

// The project the timeline presents in these tests: the current one.
inline ProjectContext* presented_current_project() { return CurrentProject; }

class SceneLayerPasses : public graphicstest::GraphicsPasses {
 protected:
  void OpenSceneLayer(int width, int height, const std::string& project_name) {
    namespace fs = std::filesystem;
    const fs::path assets = fs::path(SOLVANE_SOURCE_DIR) / "assets";
    fs::create_directory_symlink(assets / "shaders", dir_ / "assets" / "shaders");
    fs::create_directory_symlink(assets / "internal", dir_ / "assets" / "internal");
    // The shader cache in the asset folder, as the player keeps it, unless the tests share one.
    const std::string shared = shared_test_shader_cache();
    if (shared.empty()) {
      cmdline_store(std::vector<std::string>{"solvane"});
    } else {
      cmdline_store(std::vector<std::string>{"solvane", "-shader_tmp", shared});
      shaderCacheFolderReset();
    }
    RenderSize = {width, height};
    deferredInit();
    materialsCreateLookupTextures();
    materialsBuildRoots();
    layer_ = deferredCreateLayerTargets();
    CurrentRenderTargets = layer_;
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create(project_name));
    saved_timeline_ = deferred_timeline_current_project;
    deferred_timeline_current_project = presented_current_project;
    layer_open_ = true;
  }

  virtual void AfterProjectReset() {}

  void TearDown() override {
    if (layer_open_) {
      Idle();
      project_contexts_reset_for_tests();
      AfterProjectReset();
      cvar_tree_reset_for_tests();
      deferredResetFrameTables();
      CurrentRenderTargets = nullptr;
      deferredDestroyLayerTargets(layer_);
      RootMaterialRegistry::Clear();
    }
    graphicstest::GraphicsPasses::TearDown();
    if (layer_open_) {
      RenderSize = RenderSizeInfo{};
      deferred_timeline_current_project = saved_timeline_;
      DeferredScreenSpaceReflections = false;
      layer_open_ = false;
    }
  }

  RenderTargets* layer_ = nullptr;

 private:
  ProjectContext* (*saved_timeline_)() = nullptr;
  bool layer_open_ = false;
};

}  // namespace testsupport
