#pragma once
// A GPU test with the deferred renderer open over the test's project folder: the shipped shaders
// linked in, the render size set, the deferred programs and root materials built, one layer's
// targets current, a fresh project context named by the test, the lower layers' renderer hooks
// filled (renderer_hooks.h) and the timeline presenting the project.
// TearDown undoes all of it before the device goes; AfterProjectReset lets a test release what the
// project's components retired when they were destroyed.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/hooks.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/graphics_pass_fixture.h"
#include "support/hook_scope.h"
#include "support/renderer_hooks.h"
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
    lower_hooks_.emplace();
    lower_hooks_->fill_mips().fill_geometry_pool().fill_loaders();  // what the renderer's init once did
    renderer_hooks_.emplace(RendererHooks());
    renderer_hooks_->set(&RendererHookTable::timeline_project, presented_current_project);
    deferredInit();
    materialsCreateLookupTextures();
    materialsBuildRoots();
    layer_ = deferredCreateLayerTargets();
    CurrentRenderTargets = layer_;
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create(project_name));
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
      renderer_hooks_.reset();
      lower_hooks_.reset();
      DeferredScreenSpaceReflections = false;
      layer_open_ = false;
    }
  }

  RenderTargets* layer_ = nullptr;
  // The renderer's own hooks while the layer is open (a test may change a row).
  std::optional<HookScope<RendererHookTable>> renderer_hooks_;

 private:
  std::optional<RendererHooksScope> lower_hooks_;
  bool layer_open_ = false;
};

}  // namespace testsupport
