// The export path prompt: what it offers, and which of its ways out write a file.
#include "editor/files/save_prompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "components/framework/material_component.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/project_context.h"
#include "engine/renderer/materials/material.h"
#include "support/core_fixture.h"
#include "support/hook_scope.h"
#include "system/data_file.h"

namespace {

class SavePromptTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    material_component_init();
    hooks_.set(&FrameworkHookTable::export_prompt, save_prompt_open);
    component_ = ComponentTypeRegistry[materialnode::kTypeIndex].factory("Tile");
    CurrentRoot->AddComponent(component_);
  }
  void TearDown() override {
    save_prompt_cancel();
    component_type_set_factory_for_tests(materialnode::kTypeIndex, nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  // Presses "Export to JSON" on the component.
  void Export() {
    auto* material = dynamic_cast<materialnode*>(component_);
    material->VariableChanged(&material->export_to_json);
  }

  EngineComponent* component_ = nullptr;
  testsupport::HookScope<FrameworkHookTable> hooks_{FrameworkHooks()};
};

TEST_F(SavePromptTest, ExportOpensThePromptWithFilterAndDefaultPath) {
  EXPECT_FALSE(save_prompt_state().open);
  Export();
  const SavePromptState& state = save_prompt_state();
  EXPECT_TRUE(state.open);
  EXPECT_EQ(state.instance_id, component_->instance_id);
  EXPECT_EQ(state.filter, "Material Files(*.mat.json)");
  EXPECT_EQ(state.path, "assets/Tile.mat.json");
}

// Under an asset folder of more than a thousand characters the default path is offered
// whole and the export lands there, not at a path cut short to some other name.
TEST_F(SavePromptTest, ALongAssetFolderIsOfferedAndWrittenWhole) {
  std::filesystem::path deep = dir_ / "assets";
  while (deep.string().size() <= 1100) deep /= "a_folder_some_levels_down";
  std::filesystem::create_directories(deep);
  dataSetBasePath((deep.string() + "/").c_str());
  Export();
  const std::string expected = (deep / "Tile.mat.json").string();
  EXPECT_EQ(save_prompt_state().path, expected);
  ASSERT_TRUE(save_prompt_confirm());
  EXPECT_EQ(testsupport::read_file(expected), CvarTreeNodeToText(component_->GetVariablesNode()));
}

// Each row opens the prompt, types a path, then leaves it one way; only a confirmed,
// non-empty path for a component that still exists writes the file.
TEST_F(SavePromptTest, OnlyAConfirmedPathForALiveComponentWrites) {
  struct Row {
    const char* what;
    const char* path;  // typed into the prompt
    bool confirm;
    bool delete_component;
    bool written;
  };
  const Row rows[] = {
      {"cancel", "out/a.mat.json", false, false, false},
      {"empty path", "", true, false, false},
      {"confirm", "out/b.mat.json", true, false, true},
      {"component deleted meanwhile", "out/c.mat.json", true, true, false},
  };
  std::filesystem::create_directories(dir_ / "out");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Export();
    ASSERT_TRUE(save_prompt_state().open);
    const std::string path = row.path[0] ? (dir_ / row.path).string() : std::string();
    save_prompt_set_path(path);
    if (row.delete_component) {
      auto& list = CurrentRoot->components;
      list.erase(std::find(list.begin(), list.end(), component_));
      delete component_;
      component_ = nullptr;
    }
    const bool written = row.confirm ? save_prompt_confirm() : (save_prompt_cancel(), false);
    EXPECT_FALSE(save_prompt_state().open);
    EXPECT_EQ(written, row.written);
    if (!path.empty()) {
      EXPECT_EQ(std::filesystem::exists(path), row.written);
    }
    if (row.written) {
      EXPECT_EQ(testsupport::read_file(path), CvarTreeNodeToText(component_->GetVariablesNode()));
    }
    if (!component_) break;
  }
}

}  // namespace
