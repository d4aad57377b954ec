// The "Snippet Manager" window on the headless harness over a real snippets.json in a
// scratch asset folder, pasting into a real graph.
#include "editor/managers/snippet_manager.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "editor/canvas/snippet_fixture.h"
#include "editor/canvas/snippet_store.h"
#include "engine/core/component_group.h"
#include "engine/core/project_context.h"
#include "support/test_dirs.h"
#include "support/ui_harness.h"

namespace {

using testsupport::UiHarness;

class SnippetManagerTest : public SnippetsTest {};

TEST_F(SnippetManagerTest, LoadsAtFirstDrawPastesDeletesAndSaves) {
  SnippetStore seed;
  seed.Add(0, MakeSnippet("one"));
  seed.Add(0, MakeSnippet("two"));
  seed.Add(1, MakeSnippet("three"));
  ASSERT_TRUE(ui_save_snippets(seed));

  UiHarness ui;
  SnippetStore store;
  ui.SetUi([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 20), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(600, 500), ImGuiCond_Always);
    ui_draw_snippet_manager(&store);
  });
  ui.Frames(2);
  EXPECT_TRUE(store.loaded);
  ASSERT_NE(ui.Item("two"), nullptr);
  ASSERT_NE(ui.Item("three"), nullptr);

  ASSERT_TRUE(ui.Click("two"));
  ASSERT_EQ(CurrentRoot->child_groups.size(), 1u);
  EXPECT_EQ(CurrentRoot->child_groups[0]->name, "two");

  // The first delete button belongs to "one": the others move up.
  ASSERT_TRUE(ui.Click("##Delete"));
  ui.Frame();
  EXPECT_EQ(Descriptions(store.lists[0]), Names{"two"});
  EXPECT_EQ(ui.Item("one"), nullptr);
  EXPECT_NE(testsupport::read_file(file()).find("\"description\": \"one\""), std::string::npos)
      << "the file changes only with Save";
  ASSERT_TRUE(ui.Click("Save"));
  SnippetStore reread;
  ui_load_snippets(&reread);
  EXPECT_EQ(Descriptions(reread.lists[0]), Names{"two"});
  EXPECT_EQ(Descriptions(reread.lists[1]), Names{"three"});
}

}  // namespace
