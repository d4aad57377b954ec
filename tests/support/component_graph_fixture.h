#pragma once
// Graphs loaded through graph.json as the project loader loads them, for the component
// families' CPU tests:
// - load_project_graph writes the text as project "p"'s graph.json in the scratch folder
//   and runs the loader's steps (read, adopt into the current root, post-load), so that
//   a graph held only in part is marked as it is for a real project;
// - find_named gives the first component of the current root's tree with a name;
// - ComponentGraphTest is CoreTest with an empty project "p" current, and the component
//   type table's factories as they were put back at tear-down (a test installs its
//   families' factories in its own SetUp, after this one's).
// Header-only; main thread only.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "support/core_fixture.h"
#include "support/test_dirs.h"

namespace testsupport {

// A failed read is a fatal failure of the caller's test (the log in the message): wrap
// the call in ASSERT_NO_FATAL_FAILURE where the test must stop there.
inline void load_project_graph(const std::filesystem::path& dir, const std::string& text) {
  write_file(dir / "assets/projects/p/graph.json", text);
  GraphManagerLoadState state;
  state.Init();
  ComponentGroup* loaded = LoadFile(&state, "projects/p/graph.json");
  ASSERT_NE(loaded, nullptr) << read_file(dir / "app_log.txt");
  adopt_loaded_graph(CurrentRoot, loaded);
  graph_post_load(&state, CurrentRoot);
  state.Clear();
}

// Null when there is none, or when it is not a T.
template <typename T = EngineComponent>
T* find_named(const std::string& name) {
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    if ((*it)->name == name) return dynamic_cast<T*>(*it);
  }
  return nullptr;
}

}  // namespace testsupport

class ComponentGraphTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    for (int row = 0; row < kComponentTypeCount; ++row) factories_[row] = ComponentTypeRegistry[row].factory;
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
  }
  void TearDown() override {
    project_contexts_reset_for_tests();
    entReleaseRetired();  // what the project's components retired
    for (int row = 0; row < kComponentTypeCount; ++row) component_type_set_factory_for_tests(row, factories_[row]);
    CoreTest::TearDown();
  }

  void Load(const std::string& text) { testsupport::load_project_graph(dir_, text); }
  template <typename T = EngineComponent>
  T* Named(const std::string& name) {
    return testsupport::find_named<T>(name);
  }

  std::array<ComponentFactory, kComponentTypeCount> factories_{};
};
