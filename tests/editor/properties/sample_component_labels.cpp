// The sample production's components in the "Node Configuration Editor" at the size the
// first layout gives it on the smallest display the program takes (1280x720): every
// label beside a value lies wholly inside the window, measured with the toolkit's own
// text sizes. The components are the real ones, loaded from projects/demo with every
// family's factories and no device.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "editor/canvas/node_editor.h"
#include "editor/properties/component_variables_window.h"
#include "editor/shell/ui.h"
#include "editor/window_layout.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "support/core_fixture.h"
#include "support/test_dirs.h"
#include "support/ui_harness.h"

namespace {

using testsupport::UiHarness;

void open_every_branch(CvarTreeNode* node) {
  node->open = true;
  for (CvarTreeNode* child : node->children) open_every_branch(child);
}

// The texts shown beside the values of a component's tree: what a person reads to know
// which value is which (a check box's label included; a button's is inside the button).
void collect_labels(const CvarTreeNode* node, std::set<std::string>& labels) {
  if (!node->visible) return;
  for (const CvarTreeNode* child : node->children) collect_labels(child, labels);
  for (const Cvar* v : node->variables) {
    if (v->stale || v->unsaved || v->visibility.Evaluate() == CvarVisibilityCondition::Hidden) continue;
    const std::string label = v->label.empty() ? v->name : v->label;
    switch (v->type) {
      case CvarTypeFloat:
      case CvarTypeInt:
      case CvarTypeColor:
      case CvarTypeVec3:
      case CvarTypeBool:
      case CvarTypeVec2:
        labels.insert(label);
        break;
      case CvarTypeChoice:
        if (v->options && v->options[0]) labels.insert(label);
        break;
      case CvarTypeMaterial:
        if (v->root_material) labels.insert(label);
        break;
      case CvarTypeResource:
        if (v->resource_type == 0) break;
        labels.insert(label);
        if (v->resource_type == PinTypeTexture && v->texture_options) labels.insert({"Remap", "Clamp to [0,1]"});
        break;
      case CvarTypeText:
        if (!v->multiline) labels.insert(label);
        break;
      case CvarTypeCurve:
        if (v->curve) labels.insert("Interpolation Type");
        break;
      default:
        break;
    }
  }
}

ImGuiWindow* inspector_list() {
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (std::string_view(window->Name).starts_with("Node Configuration Editor/NodeConfigurationEditor")) return window;
  }
  return nullptr;
}

class SampleComponentLabelsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    static const bool registered = [] {
      component_families_init();
      return true;
    }();
    (void)registered;
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("demo");
    ProjectList.push_back(project_);
    ProjectContext::MakeCurrent(project_);
    uiSetup();  // the node editor whose selection the inspector lists
    ASSERT_NE(ui_node_editor(), nullptr);
    ui_node_editor()->selected_ids.clear();
    ui_pinned_components().clear();
    ui_ = std::make_unique<UiHarness>();
  }
  void TearDown() override {
    ui_.reset();
    if (ui_node_editor()) ui_node_editor()->selected_ids.clear();
    state_.Clear();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  ProjectContext* project_ = nullptr;
  GraphManagerLoadState state_;
  std::unique_ptr<UiHarness> ui_;
};

TEST_F(SampleComponentLabelsTest, EveryLabelIsWhollyInsideTheInspectorOfTheSmallestFirstLayout) {
  const std::string file = (std::filesystem::path(SOLVANE_SOURCE_DIR) / "projects/demo/graph.json").string();
  state_.Init();
  ComponentGroup* loaded = DeserializeComponents(&state_, testsupport::read_file(file), file);
  ASSERT_NE(loaded, nullptr);
  adopt_loaded_graph(CurrentRoot, loaded);

  // The inspector's place in the first layout of the smallest display (measured with the
  // fonts of a frame).
  ui_->Frame();
  EditorLayoutInputs in = editor_layout_inputs();
  in.display = ImVec2(1280, 720);
  EditorWindowPlace inspector;
  for (const EditorWindowPlace& place : editor_first_layout(in)) {
    if (std::string_view(place.title) == "Node Configuration Editor") inspector = place;
  }
  ASSERT_NE(inspector.title, nullptr);
  ui_->SetUi([&inspector] {
    ImGui::SetNextWindowPos(inspector.pos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(inspector.size, ImGuiCond_Always);
    ui_draw_node_configuration_editor();
  });

  // The component of the widest label column: the one the layout is hardest on.
  std::string widest_component;
  float widest = 0.0f;
  size_t components = 0;
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    EngineComponent* component = *it;
    CvarTreeNode* variables = component->GetVariablesNode();
    if (!variables) continue;
    ++components;
    SCOPED_TRACE(component->name);
    open_every_branch(variables);
    std::set<std::string> expected;
    collect_labels(variables, expected);
    ui_node_editor()->selected_ids = {component->instance_id};
    ui_->Frames(2);

    // Through the whole list, a window's height at a time.
    std::map<std::string, int> seen;
    for (int step = 0; step < 200; ++step) {
      ImGuiWindow* list = inspector_list();
      ASSERT_NE(list, nullptr);
      const float right = list->WorkRect.Max.x;
      for (const UiRecordedItem& item : ui_->Items().Items()) {
        // A label may hold a "/" itself ("Replace Rotation/Scale").
        auto labelled = std::find_if(expected.begin(), expected.end(),
                                     [&item](const std::string& label) { return item.path.ends_with("/" + label); });
        if (labelled == expected.end()) continue;
        const std::string& label = *labelled;
        if (item.max.y < list->InnerRect.Min.y || item.min.y > list->InnerRect.Max.y) continue;
        ++seen[label];
        const float text = ImGui::CalcTextSize(label.c_str()).x;
        widest = std::max(widest, text);
        if (text == widest) widest_component = component->name;
        EXPECT_LE(item.max.x, right + 0.5f) << label << " runs past the window's edge";
        const float height = item.max.y - item.min.y;
        if (height > ImGui::GetFrameHeight() + 0.5f) {
          // Wrapped at the window's edge: the toolkit's wrapping of the whole text.
          EXPECT_NEAR(height, ImGui::CalcTextSize(label.c_str(), nullptr, false, right - item.min.x).y, 0.5f)
              << label;
        } else {
          EXPECT_GE(item.max.x - item.min.x, text) << label << " is shown whole on one line";
        }
      }
      if (list->Scroll.y >= list->ScrollMax.y) break;
      ImGui::SetScrollY(list, list->Scroll.y + list->InnerRect.GetHeight() * 0.75f);
      ui_->Frames(2);
    }
    for (const std::string& label : expected) EXPECT_TRUE(seen.count(label)) << label << " was not shown";
  }
  EXPECT_GT(components, 15u) << "the sample production's components";
  RecordProperty("widest_label_component", widest_component);
}

}  // namespace
