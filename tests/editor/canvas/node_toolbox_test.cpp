// The "Graph Node Toolbox" and the tag editor on the headless harness.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/canvas/node_toolbox.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"
#include "support/test_components.h"
#include "support/ui_harness.h"

namespace {

using testsupport::UiHarness;

// Processed every frame (not on demand), with a transform so it gets its hierarchy pins.
class ToolboxComponent : public TestComponent {
 public:
  explicit ToolboxComponent(const std::string& name, int type_index) : TestComponent(name, type_index, true) {}
  bool IsOnDemand() override { return false; }
};

// Two rows of different categories take factories for the test; the rows keep whatever
// factory they had before.
constexpr int kValueRow = 60;
constexpr int kCameraRow = 8;
EngineComponent* make_value_row(const std::string& name) { return new ToolboxComponent(name, kValueRow); }
EngineComponent* make_camera_row(const std::string& name) { return new ToolboxComponent(name, kCameraRow); }

class ToolboxTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("tools");
    ProjectContext::MakeCurrent(project_);
    for (int row : {kValueRow, kCameraRow}) saved_[row == kCameraRow] = ComponentTypeRegistry[row].factory;
    component_type_set_factory_for_tests(kValueRow, make_value_row);
    component_type_set_factory_for_tests(kCameraRow, make_camera_row);
    ui_ = std::make_unique<UiHarness>();
  }
  void TearDown() override {
    ui_.reset();
    component_type_set_factory_for_tests(kValueRow, saved_[0]);
    component_type_set_factory_for_tests(kCameraRow, saved_[1]);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  ProjectContext* project_ = nullptr;
  ComponentFactory saved_[2] = {nullptr, nullptr};
  std::unique_ptr<UiHarness> ui_;
};

TEST_F(ToolboxTest, OneButtonPerFactoryRowByCategoryAndAClickAddsAPlacedComponent) {
  ui_->SetUi([] {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(600, 1070), ImGuiCond_Always);
    ui_draw_node_toolbox();
  });
  ui_->Frames(2);

  // Every row with a factory has its button, in category order, then table order.
  std::vector<std::string> expected;
  for (int category = 0; category <= 10; ++category) {
    for (int row = 0; row < kComponentTypeCount; ++row) {
      const ComponentTypeInfo& info = ComponentTypeRegistry[row];
      if (info.category == category && info.factory) expected.push_back("Graph Node Toolbox/GraphNodeToolbox/" + info.display_name);
    }
  }
  std::vector<std::string> buttons;
  for (const UiRecordedItem& item : ui_->Items().Items()) {
    if (item.path.starts_with("Graph Node Toolbox/GraphNodeToolbox/")) buttons.push_back(item.path);
  }
  EXPECT_EQ(buttons, expected);
  ASSERT_GE(expected.size(), 2u);

  // Two clicks: two components named after the display name, both at one spot, with their
  // hierarchy pins, processed by the next graph run.
  const std::string& label = ComponentTypeRegistry[kValueRow].display_name;
  ASSERT_TRUE(ui_->Click(label));
  ASSERT_TRUE(ui_->Click(label));
  ASSERT_EQ(CurrentRoot->components.size(), 2u);
  for (EngineComponent* component : CurrentRoot->components) {
    EXPECT_EQ(component->name, label);
    EXPECT_EQ(component->type_index, kValueRow);
    EXPECT_EQ(component->node_position[0], 400.0f);
    EXPECT_EQ(component->node_position[1], 200.0f);
    EXPECT_NE(component->child_pin, nullptr);
    EXPECT_NE(component->entity_pin, nullptr);
  }
  FrameRenderLists lists;
  process_graph_frame(&lists, Timestep{});
  for (EngineComponent* component : CurrentRoot->components) EXPECT_EQ(component->frame_stamp, GraphFrameCounter);
}

TEST_F(ToolboxTest, TagEditorAddsBeforeOldTagsEditsAndRemoves) {
  auto* component = new TestComponent("tagged");
  CurrentRoot->AddComponent(component);
  component->tags = {"old"};
  ui_->SetUi([component] {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(800, 600), ImGuiCond_Always);
    ImGui::Begin("Tags window");
    ui_edit_component_tags(component);
    ImGui::End();
  });
  ui_->Frames(2);

  // "Add Tag" in two frames: two "New Tag 0", both before the old tag.
  ASSERT_TRUE(ui_->Click("Add Tag"));
  ASSERT_TRUE(ui_->Click("Add Tag"));
  EXPECT_EQ(component->tags, (std::vector<std::string>{"New Tag 0", "New Tag 0", "old"}));

  // A field edits its tag in place.
  ASSERT_TRUE(ui_->Click("Tag"));
  ui_->Type("x");
  ui_->Click(ImVec2(1500, 900));
  EXPECT_EQ(component->tags.size(), 3u);
  EXPECT_NE(component->tags[0], "New Tag 0");
  EXPECT_EQ(component->tags[1], "New Tag 0");

  // "Remove" three times leaves none; nothing changes without a press.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ui_->Click("Remove"));
  EXPECT_TRUE(component->tags.empty());
  ui_->Frame();
  EXPECT_EQ(ui_->Item("Remove"), nullptr);
  ui_->Frames(2);
  EXPECT_TRUE(component->tags.empty());

  // Removing the only tag leaves none.
  component->tags = {"only"};
  ui_->Frame();
  ASSERT_TRUE(ui_->Click("Remove"));
  EXPECT_TRUE(component->tags.empty());
}

}  // namespace
