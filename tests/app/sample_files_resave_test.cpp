// The repository's own project files read and written back without a device: each
// graph.json loaded with every component family registered, then written as the JSON
// library dumps the same loaded graph (support/graph_json_tree.h), byte for byte; the
// same for the variables files read into the variable tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/startup.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/graph/graph_save.h"
#include "engine/core/project_context.h"
#include "support/graph_json_tree.h"
#include "support/scratch_test.h"
#include "support/test_dirs.h"
#include "system/cmdline.h"

namespace {

namespace fs = std::filesystem;

// Every factory start-up installs: a graph of any type the production uses loads whole.
void register_every_component_family() {
  static const bool once = [] {
    component_families_init();
    return true;
  }();
  (void)once;
}

size_t count_components(const nlohmann::json& group) {
  size_t count = group.contains("components") ? group["components"].size() : 0;
  if (group.contains("groups")) {
    for (const nlohmann::json& child : group["groups"]) count += count_components(child);
  }
  return count;
}

class SampleFilesResaveTest : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    cmdline_store({"solvane", "-ui"});
    register_every_component_family();
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
  }
  void TearDown() override {
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    ScratchTest::TearDown();
  }
};

TEST_F(SampleFilesResaveTest, GraphsAndVariablesAreWrittenAsTheLibraryDumpsThem) {
  const fs::path source = SOLVANE_SOURCE_DIR;
  const char* folders[] = {"projects/demo", "assets/projects/demo", "tests/editor/fixtures/scenario"};
  int project = 0;
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    const std::string graph_file = (source / folder / "graph.json").string();
    const std::string text = testsupport::read_file(graph_file);
    ASSERT_FALSE(text.empty());

    ProjectContext::MakeCurrent(ProjectContext::Create("sample" + std::to_string(project++)));
    GraphManagerLoadState state;
    state.Init();
    ComponentGroup* loaded = DeserializeComponents(&state, text, graph_file);
    ASSERT_NE(loaded, nullptr);
    adopt_loaded_graph(CurrentRoot, loaded);
    size_t components = 0;
    for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) ++components;
    EXPECT_EQ(components, count_components(nlohmann::json::parse(text))) << "every component of the file loaded";

    const std::string expected = testsupport::reference_graph_text(CurrentRoot);
    EXPECT_EQ(serialize_component_group(CurrentRoot), expected);
    ASSERT_TRUE(SaveGraph((dir_ / "graph.json").string()));
    EXPECT_EQ(testsupport::read_file(dir_ / "graph.json"), expected);
    state.Clear();

    // The project's variables file, read into the tree as start-up reads it.
    fs::create_directories(dir_ / "assets" / folder);
    fs::copy_file(source / folder / "variables.json", dir_ / "assets" / folder / "variables.json",
                  fs::copy_options::overwrite_existing);
    ASSERT_NE(CvarTreeLoad(std::string(folder) + "/variables.json"), nullptr);
    EXPECT_EQ(CvarTreeNodeToText(&CvarTreeRoot), testsupport::reference_variables_text(&CvarTreeRoot));
  }
}

}  // namespace
