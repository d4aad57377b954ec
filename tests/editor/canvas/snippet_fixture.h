#pragma once
// The snippet tests' scratch world: a "global" project whose folder lies in the scratch
// asset folder (where snippets.json goes), a current project "work" to paste into, and the
// test component type made by its registry row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "editor/canvas/snippet_store.h"
#include "engine/core/component_registry.h"
#include "engine/core/graph/graph_save.h"
#include "engine/core/project_context.h"
#include "support/core_fixture.h"
#include "support/test_components.h"
#include "support/test_dirs.h"
#include "system/event_log.h"

constexpr int kSnippetTestRow = 114;  // the test components' row

class SnippetsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    component_type_set_factory_for_tests(kSnippetTestRow, make_test_component);
    EventLog::Clear();
    GlobalProject = ProjectContext::Create("global");
    project_ = ProjectContext::Create("work");
    ProjectList.push_back(project_);
    ProjectContext::MakeCurrent(project_);
    std::filesystem::create_directories(global_folder());
  }
  void TearDown() override {
    component_type_set_factory_for_tests(kSnippetTestRow, nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  std::filesystem::path global_folder() const { return dir_ / "assets/projects/global"; }
  std::filesystem::path file() const { return global_folder() / "snippets.json"; }
  void Write(const std::string& text) const { std::ofstream(file(), std::ios::binary | std::ios::trunc) << text; }
  static std::vector<std::string> Descriptions(const std::vector<Snippet>& list) {
    std::vector<std::string> names;
    for (const Snippet& s : list) names.push_back(s.description);
    return names;
  }

  ProjectContext* project_ = nullptr;
};

using Names = std::vector<std::string>;

// Two linked components saved as a snippet text, away from the graph.
inline Snippet MakeSnippet(const std::string& description) {
  auto* a = new TestComponent("a");
  auto* b = new TestComponent("b");
  a->uuid = 101;
  b->uuid = 102;
  a->node_position[0] = 700;
  a->node_position[1] = 350;
  b->node_position[0] = 760;
  b->node_position[1] = 300;
  b->all_inputs[0]->connections = {a->out->id};
  Snippet snippet{description, SerializeComponents({a, b})};
  delete a;
  delete b;
  return snippet;
}
