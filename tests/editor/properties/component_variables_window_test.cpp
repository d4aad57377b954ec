// The "Node Configuration Editor" and its variable widgets as a person uses them, on the
// headless harness, over components whose variables cover every type and count the
// calls the inspector makes on them.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "editor/canvas/node_editor.h"
#include "editor/properties/component_variables_window.h"
#include "editor/properties/gradient_widget.h"
#include "editor/properties/shader_editor.h"
#include "editor/properties/ui_color.h"
#include "editor/shell/ui.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/materials/material.h"
#include "support/core_fixture.h"
#include "support/ui_harness.h"
#include "timeline/sequencer.h"

namespace {

using testsupport::kModCtrl;
using testsupport::kModShift;
using testsupport::UiHarness;

const char* const kModes[] = {"first", "second", "third", nullptr};

// The materials a material variable chooses from: a reference derived from "root",
// whose children are "glass" and "metal".
struct MaterialFamily {
  MaterialFamily() {
    reference.parent = &root;
    glass.parent = &root;
    metal.parent = &root;
    root.children = {&glass, &metal};
  }
  Material root{"root"}, reference{"reference"}, glass{"glass"}, metal{"metal"};
};

// A variable of every type in its top branch, a float in the sub-branch "sub", and a
// read-only status line. Counts VariableChanged per variable and the other slots the
// inspector calls.
class InspectedComponent : public EngineComponent {
 public:
  InspectedComponent(const std::string& name, MaterialFamily* materials, int type_index = 114)
      : EngineComponent(type_index, name), node_(name, nullptr) {
    node_.owner = this;
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterFloat(&slider, "slider", 0.0f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&plain, "plain", 0.0f, 0.0f, 0.0f);
    CvarTreeRegisterInt(&count, "count", 3);
    CvarTreeRegisterButton(&button, "button");
    const float white[4] = {1, 1, 1, 1};
    CvarTreeRegisterColor(&tint, "tint", white);
    const float zero[3] = {0, 0, 0};
    CvarTreeRegisterVec3(&offset, "offset", zero);
    CvarTreeRegisterChoice(&mode, "mode", kModes, 0);
    CvarTreeRegisterCurve(&shape, "shape", &curve);
    CvarTreeRegisterMaterial(&material, "material", &materials->reference);
    CvarTreeRegisterBool(&enabled, "enabled", 0.0f);
    CvarTreeRegisterResource(&texture, "texture", "", PinTypeTexture);
    CvarTreeRegisterVec2(&size, "size", 0.0f, 0.0f);
    CvarTreeRegisterText(&code, "code", "void main() {}");
    CvarTreeRegisterText(&title, "title", "");
    title.multiline = false;
    CvarTreeRegisterText(&status, "status", "Debug: 12 items");
    status.unsaved = true;
    {
      ScopedCvarBranch sub("sub", CvarTreeTargetCurrent, nullptr);
      CvarTreeRegisterFloat(&depth, "depth", 0.0f, 0.0f, 1.0f);
    }
    for (Cvar* v : {&slider, &plain, &count, &tint, &offset, &mode, &enabled, &texture, &size}) v->keyframeable = true;
    texture.texture_options = true;
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void VariableChanged(Cvar* variable) override { ++changes[variable]; }
  void UpdateVariableExposure(Cvar* variable) override { exposures.push_back(variable); }
  void GetResourceName() override { ++renames; }
  bool IsOnDemand() override { return false; }

  int TotalChanges() const {
    int total = 0;
    for (const auto& [variable, calls] : changes) total += calls;
    return total;
  }
  CvarTreeNode* Sub() { return node_.children.front(); }

  Cvar slider, plain, count, button, tint, offset, mode, shape, material, enabled, texture, size, code, title,
      status, depth;
  CvarCurve curve;
  std::map<Cvar*, int> changes;
  std::vector<Cvar*> exposures;
  int renames = 0;

 private:
  CvarTreeNode node_;
};

const ImVec2 kInspectorPos(0, 0);
const ImVec2 kInspectorSize(1000, 1060);

class InspectorTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    sequencer_reset_for_tests();
    project_ = ProjectContext::Create("inspect");
    ProjectList.push_back(project_);
    ProjectContext::MakeCurrent(project_);
    uiSetup();  // the node editor whose selection the window lists
    ASSERT_NE(ui_node_editor(), nullptr);
    ui_node_editor()->selected_ids.clear();
    ui_pinned_components().clear();
    ui_ = std::make_unique<UiHarness>();
  }
  void TearDown() override {
    ui_.reset();
    ui_pinned_components().clear();
    if (ui_node_editor()) ui_node_editor()->selected_ids.clear();
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  InspectedComponent* Add(const std::string& name, ProjectContext* project = nullptr, int type_index = 114) {
    auto* component = new InspectedComponent(name, &materials_, type_index);
    (project ? project : project_)->root->AddComponent(component);
    return component;
  }
  void Select(const EngineComponent* component) { ui_node_editor()->selected_ids.insert(component->instance_id); }

  // One component's tree in a window of its own; every variable the tree reports is kept.
  void ShowTree(InspectedComponent* component) {
    Keep([this, component] {
      ImGui::SetNextWindowPos(kInspectorPos, ImGuiCond_Always);
      ImGui::SetNextWindowSize(kInspectorSize, ImGuiCond_Always);
      ImGui::Begin("Inspector");
      if (Cvar* changed = ui_draw_cvar_tree_node(component, component->GetVariablesNode())) reported_.push_back(changed);
      ImGui::End();
    });
    ui_->Frames(2);
    reported_.clear();
  }
  void ShowWindow() {
    ui_->SetUi([] {
      ImGui::SetNextWindowSize(ImVec2(900, 790), ImGuiCond_Always);
      ui_draw_node_configuration_editor();
    });
    ui_->Frames(2);
  }
  // The text the last frame drew (the toolkit's text log), frame drawn again for it.
  std::string ShownText() {
    std::function<void()> ui = current_;
    ui_->SetUi([&] {
      ImGui::LogToClipboard();
      ui();
      ImGui::LogFinish();
    });
    ui_->Frame();
    ui_->SetUi(ui);
    return ui_->Clipboard();
  }
  void Keep(std::function<void()> ui) {
    current_ = ui;
    ui_->SetUi(std::move(ui));
  }
  bool ColourDrawn(ImVec4 colour) const {
    const ImU32 packed = ImGui::ColorConvertFloat4ToU32(colour);
    const ImDrawData* data = ui_->DrawData();
    for (int i = 0; data && i < data->CmdListsCount; ++i) {
      for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer) {
        if (vertex.col == packed) return true;
      }
    }
    return false;
  }
  // Clicks an item and types text over its whole content, then Enter.
  void TypeInto(const char* label, const std::string& text) {
    ASSERT_TRUE(ui_->Click(label)) << label;
    ui_->Key(GLFW_KEY_A, kModCtrl);
    ui_->Type(text);
    ui_->Frame();
    ui_->Key(GLFW_KEY_ENTER);
  }
  // The field's text as the toolkit shows it: selected whole and copied.
  std::string FieldText(const char* label) {
    ui_->SetClipboard("");
    EXPECT_TRUE(ui_->Click(label)) << label;
    ui_->Key(GLFW_KEY_A, kModCtrl);
    ui_->Key(GLFW_KEY_C, kModCtrl);
    ui_->Key(GLFW_KEY_ESCAPE);
    return ui_->Clipboard();
  }
  // Opens a list and clicks an entry once the list has been laid out (a new popup is
  // hidden in its first frame).
  void Pick(const char* combo, const char* entry) {
    ASSERT_TRUE(ui_->Click(combo)) << combo;
    ui_->Frame();
    ASSERT_TRUE(ui_->Click(entry)) << entry;
  }
  // A drag of 40 pixels to the right over the first field of a multi-field widget.
  void DragFirstField(const char* label) {
    const UiRecordedItem* item = ui_->Item(label);
    ASSERT_NE(item, nullptr) << label;
    const ImVec2 from(item->min.x + 20, item->Center().y);
    ui_->Drag(from, ImVec2(from.x + 40, from.y), 1);
  }
  ImVec2 Centre(const char* label) const {
    const UiRecordedItem* item = ui_->Item(label);
    EXPECT_NE(item, nullptr) << label;
    return item ? item->Center() : ImVec2(-1, -1);
  }

  ProjectContext* project_ = nullptr;
  MaterialFamily materials_;
  std::unique_ptr<UiHarness> ui_;
  std::vector<Cvar*> reported_;
  std::function<void()> current_;
};

// --- The widget of each type -------------------------------------------------------------

TEST_F(InspectorTest, EveryTypeEditsItsValueReportsTheChangeAndTellsTheOwnerOnce) {
  InspectedComponent* c = Add("all");
  TextureResource alpha, beta;
  alpha.type = beta.type = PinTypeTexture;
  alpha.name = "alpha";
  beta.name = "beta";
  CurrentRegistry->Insert(alpha.name, &alpha);
  CurrentRegistry->Insert(beta.name, &beta);
  ShowTree(c);

  struct Row {
    const char* what;
    Cvar* variable;
    std::function<void()> edit;
    std::function<bool()> edited;
  };
  auto drag = [&](const char* label) { return [this, label] { DragFirstField(label); }; };
  auto click = [&](const char* label) { return [this, label] { ASSERT_TRUE(ui_->Click(label)) << label; }; };
  auto pick = [&](const char* combo, const char* entry) { return [this, combo, entry] { Pick(combo, entry); }; };
  const Row rows[] = {
      {"float slider", &c->slider, click("##slider"), [&] { return c->slider.value[0] > 0.3f; }},
      {"plain float", &c->plain, [&] { TypeInto("plain", "2.5"); }, [&] { return c->plain.value[0] == 2.5f; }},
      {"integer", &c->count, [&] { TypeInto("count", "42"); }, [&] { return c->count.value[0] == 42.0f; }},
      {"button", &c->button, click("button"), [] { return true; }},
      {"colour", &c->tint, drag("tint"),
       [&] { return c->tint.value[0] != 1.0f || c->tint.value[1] != 1.0f || c->tint.value[2] != 1.0f; }},
      {"3-vector", &c->offset, drag("##offset"), [&] { return c->offset.value[0] != 0.0f; }},
      {"choice", &c->mode, pick("mode", "third"), [&] { return c->mode.value[0] == 2.0f; }},
      {"material", &c->material, pick("material", "metal"), [&] { return c->material.material == &materials_.metal; }},
      {"boolean", &c->enabled, click("enabled"), [&] { return c->enabled.value[0] == 1.0f; }},
      {"resource", &c->texture, pick("texture", "beta"), [&] { return c->texture.text == "beta"; }},
      {"2-vector", &c->size, drag("size"), [&] { return c->size.value[0] != 0.0f || c->size.value[1] != 0.0f; }},
      {"multi-line text", &c->code, [&] {
         ASSERT_TRUE(ui_->Click("##TextEditor"));
         ui_->Type("x");
       },
       [&] { return c->code.text.find('x') != std::string::npos; }},
      {"single-line text", &c->title, [&] {
         ASSERT_TRUE(ui_->Click("title"));
         ui_->Type("hello");
       },
       [&] { return c->title.text == "hello"; }},
      {"float in a sub-branch", &c->depth, click("##depth"), [&] { return c->depth.value[0] > 0.3f; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    c->changes.clear();
    reported_.clear();
    ui_->MoveTo(ImVec2(990, 1050));
    ui_->Frames(2);
    row.edit();
    ui_->Click(ImVec2(1500, 500));  // outside: fields let go, lists close
    ui_->MoveTo(ImVec2(990, 1050));
    ui_->Frames(2);
    EXPECT_TRUE(row.edited());
    EXPECT_NE(std::find(reported_.begin(), reported_.end(), row.variable), reported_.end()) << "reported";
    EXPECT_EQ(c->changes[row.variable], 1) << "VariableChanged on the owner";
    EXPECT_EQ(c->TotalChanges(), 1) << "no other variable told";
  }
  EXPECT_EQ(c->button.value[0], 0.0f) << "a button is 1 only in the frame it is pressed";
}

TEST_F(InspectorTest, ShownValuesPlainFieldsIntegersChoicesAndReadOnlyStatus) {
  InspectedComponent* c = Add("shown");
  c->mode.value[0] = 7.0f;
  ShowTree(c);

  // A float with min equal to max: a plain field, no reset, no label text beside it.
  EXPECT_NE(ui_->Item("plain"), nullptr);
  EXPECT_EQ(ui_->Item("##plain"), nullptr);
  int resets = 0;
  for (const UiRecordedItem& item : ui_->Items().Items()) resets += item.path.ends_with("/##reset");
  EXPECT_EQ(resets, 3) << "slider, depth and 3-vector only";

  const std::string text = ShownText();
  EXPECT_NE(text.find("third"), std::string::npos) << "a choice past the end shows the last option:\n" << text;
  EXPECT_NE(text.find("Debug: 12 items"), std::string::npos) << text;
  EXPECT_EQ(ui_->Item("status"), nullptr) << "an unsaved variable has no widget";
  c->mode.value[0] = -3.0f;
  EXPECT_NE(ShownText().find("first"), std::string::npos) << "a negative choice shows the first option";

  // Integers are shown as unsigned 32 bits and the stored float saturates.
  const struct {
    float stored;
    const char* shown;
  } integers[] = {{-1.0f, "4294967295"}, {3e9f, "2147483647"}, {NAN, "0"}, {-3e9f, "2147483648"}, {42.9f, "42"}};
  for (const auto& row : integers) {
    c->count.value[0] = row.stored;
    ui_->Frame();
    EXPECT_EQ(FieldText("count"), row.shown) << row.stored;
    EXPECT_TRUE(std::isnan(row.stored) ? std::isnan(c->count.value[0]) : c->count.value[0] == row.stored)
        << "looking changes nothing";
  }
  // 4294967295 typed in comes back as -1.
  c->count.value[0] = 0.0f;
  ui_->Frame();
  TypeInto("count", "4294967295");
  EXPECT_EQ(c->count.value[0], -1.0f);

  // The saturating conversion the widgets share.
  EXPECT_EQ(ui_cvar_value_to_int(2147483648.0f), INT32_MAX);
  EXPECT_EQ(ui_cvar_value_to_int(-1e20f), INT32_MIN);
  EXPECT_EQ(ui_cvar_value_to_int(-2.7f), -2);
}

TEST_F(InspectorTest, ResetButtonsExposureAndShaderEditorHandOver) {
  InspectedComponent* c = Add("reset");
  ShaderEditorState editor;
  ShaderEditorState* previous = ShaderEditor;
  ShaderEditor = &editor;
  c->depth.value[0] = 0.75f;
  ShowTree(c);
  ASSERT_TRUE(ui_->Click("##reset"));  // the first: the sub-branch comes before the top's variables
  ui_->Frame();
  EXPECT_EQ(c->depth.value[0], 0.0f);
  EXPECT_EQ(c->changes[&c->depth], 1);

  // Exposure: on the top branch only; toggles and tells the owner.
  int exposure_buttons = 0;
  for (const UiRecordedItem& item : ui_->Items().Items()) exposure_buttons += item.path.ends_with("/##exposed");
  EXPECT_EQ(exposure_buttons, 9) << "float x2, integer, colour, 3-vector, choice, boolean, resource, 2-vector";
  ASSERT_TRUE(ui_->Click("##exposed"));
  ui_->Frame();
  EXPECT_TRUE(c->slider.graph_exposed);
  EXPECT_EQ(c->exposures, std::vector<Cvar*>{&c->slider});

  ASSERT_TRUE(ui_->Click("-> Editor"));
  ui_->Frame();
  EXPECT_NE(c->code.uuid, 0u);
  EXPECT_EQ(editor.variable_uuid, c->code.uuid);
  EXPECT_EQ(editor.component_id, c->instance_id);
  EXPECT_EQ(editor.text, "void main() {}");
  EXPECT_EQ(editor.countdown, kShaderEditorCountdown);
  ShaderEditor = previous;
}

// --- Visibility and header colours ----------------------------------------------------------

TEST_F(InspectorTest, VisibilityConditionsShowDisableOrHide) {
  InspectedComponent* c = Add("vis");
  using V = CvarVisibilityCondition;
  const struct {
    const char* what;
    CvarVisibilityCondition condition;
    int expected;  // 0 shown, 1 disabled, 2 hidden
  } rows[] = {
      {"none", V(), 0},
      {"constant disabled", V::Fixed(V::Disabled), 1},
      {"constant hidden", V::Fixed(V::Hidden), 2},
      {"equal, holding", V::FromSource(&c->count, 3, 0, V::Hidden), 2},
      {"equal, not holding", V::FromSource(&c->count, 4, 0, V::Hidden), 0},
      {"not equal, holding", V::FromSource(&c->count, 4, 1, V::Disabled), 1},
      {"not equal, not holding", V::FromSource(&c->count, 3, 1, V::Disabled), 0},
      {"function", V::FromFunction([] { return V::Disabled; }), 1},
  };
  ShowTree(c);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    c->enabled.value[0] = 0.0f;
    V::MoveFrom(c->enabled.visibility, V(row.condition));
    ui_->Frames(2);
    const UiRecordedItem* item = ui_->Item("enabled");
    if (row.expected == 2) {
      EXPECT_EQ(item, nullptr);
      continue;
    }
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(ui_->Click("enabled"));
    ui_->Frame();
    EXPECT_EQ(c->enabled.value[0], row.expected == 0 ? 1.0f : 0.0f) << "a disabled box does not toggle";
  }
}

TEST_F(InspectorTest, BranchesHiddenStaleOrEmptyAndHeaderTint) {
  InspectedComponent* c = Add("branches");
  ShowTree(c);
  EXPECT_NE(ui_->Item("sub"), nullptr);
  c->Sub()->visible = false;
  ui_->Frame();
  EXPECT_EQ(ui_->Item("sub"), nullptr) << "an invisible branch";
  c->Sub()->visible = true;
  c->depth.stale = true;
  ui_->Frame();
  EXPECT_EQ(ui_->Item("sub"), nullptr) << "a childless branch whose variables are all stale";
  c->depth.stale = false;
  ui_->Frame();

  // The open state is written back: a closed sub-branch stays closed in the flag.
  ASSERT_TRUE(ui_->Click("sub"));
  ui_->Frame();
  EXPECT_FALSE(c->Sub()->open);
  EXPECT_EQ(ui_->Item("##depth"), nullptr);

  // ui_color_with_hue: grey hue sources leave the base alone; others lend their hue only.
  const ImVec4 base(0.26f, 0.59f, 0.98f, 0.31f);
  for (float grey : {0.0f, 0.5f, 1.0f}) {
    const ImVec4 same = ui_color_with_hue(base, ImVec4(grey, grey, grey, 0.7f));
    EXPECT_EQ(same.x, base.x);
    EXPECT_EQ(same.y, base.y);
    EXPECT_EQ(same.z, base.z);
    EXPECT_EQ(same.w, base.w);
  }
  const ImVec4 red = ui_color_with_hue(base, ImVec4(1.0f, 0.0f, 0.0f, 1.0f));
  float h = 0, s = 0, v = 0, bh = 0, bs = 0, bv = 0;
  ImGui::ColorConvertRGBtoHSV(red.x, red.y, red.z, h, s, v);
  ImGui::ColorConvertRGBtoHSV(base.x, base.y, base.z, bh, bs, bv);
  EXPECT_NEAR(h, 0.0f, 1e-4f);
  EXPECT_NEAR(s, bs, 1e-4f);
  EXPECT_NEAR(v, bv, 1e-4f);
  EXPECT_EQ(red.w, base.w);
}

// Rows out of sight are stepped over with their own height: the tree ends at the same
// place whether the window shows all of it or a strip at the top.
// Also where labels wrap: a row out of sight takes the height its wrapped label gives it.
TEST_F(InspectorTest, RowsOutOfSightTakeTheRoomTheyTakeInSight) {
  InspectedComponent* c = Add("rows");
  for (const bool narrow : {false, true}) {
    SCOPED_TRACE(narrow ? "narrow, labels wrapped" : "wide");
    if (narrow) {
      for (Cvar* v : {&c->slider, &c->count, &c->enabled, &c->offset, &c->mode, &c->texture, &c->depth})
        v->label = "a label far too long for the little room this window leaves " + v->name;
    }
    const float width = narrow ? 330.0f : 1000.0f;
    float end[2] = {0.0f, 0.0f};
    const float heights[2] = {1060.0f, 120.0f};
    for (int i = 0; i < 2; ++i) {
      ui_->SetUi([&, i] {
        ImGui::SetNextWindowPos(kInspectorPos, ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(width, heights[i]), ImGuiCond_Always);
        // Both with a scroll bar: the same width to wrap in.
        ImGui::Begin(i == 0 ? "Tall" : "Short", nullptr, ImGuiWindowFlags_AlwaysVerticalScrollbar);
        ui_draw_cvar_tree_node(c, c->GetVariablesNode());
        end[i] = ImGui::GetCursorPosY();
        ImGui::End();
      });
      ui_->Frames(2);
    }
    EXPECT_GT(end[0], heights[1] + 200.0f) << "the short window cuts most rows off";
    EXPECT_EQ(end[1], end[0]);
  }
}

// The inspector's scrolling list (its child region).
ImGuiWindow* InspectorList() {
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (std::string_view(window->Name).starts_with("Node Configuration Editor/NodeConfigurationEditor")) return window;
  }
  return nullptr;
}

// The recorded items showing a label: the widget given it, or the label drawn beside one.
std::vector<const UiRecordedItem*> LabelItems(const UiHarness& ui, const std::string& label) {
  std::vector<const UiRecordedItem*> found;
  for (const UiRecordedItem& item : ui.Items().Items()) {
    if (item.path.ends_with("/" + label)) found.push_back(&item);
  }
  return found;
}

// A short component selected after a long list was scrolled down is shown from its top,
// not from the offset the long list had; the same list keeps its offset from frame to
// frame.
TEST_F(InspectorTest, AnotherSelectionStartsAtTheTopOfTheList) {
  std::vector<InspectedComponent*> many;
  for (int i = 0; i < 6; ++i) {
    many.push_back(Add("many" + std::to_string(i)));
    Select(many.back());
  }
  InspectedComponent* alone = Add("alone");
  ui_->SetUi([] {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(600, 700), ImGuiCond_Always);
    ui_draw_node_configuration_editor();
  });
  ui_->Frames(2);
  ASSERT_NE(InspectorList(), nullptr);
  ASSERT_GT(InspectorList()->ScrollMax.y, 2000.0f) << "six components are a long list";
  ui_->MoveTo(ImVec2(300, 400));
  for (int i = 0; i < 10; ++i) ui_->Wheel(-20.0f);
  ui_->Frames(2);
  const float scrolled = InspectorList()->Scroll.y;
  ASSERT_GT(scrolled, 1000.0f);
  ui_->Frames(3);
  EXPECT_EQ(InspectorList()->Scroll.y, scrolled) << "the same list keeps its offset";

  ui_node_editor()->selected_ids.clear();
  Select(alone);
  ui_->Frame();
  EXPECT_EQ(InspectorList()->Scroll.y, 0.0f);
  // In the frame of the change already: the component's header is in sight.
  const UiRecordedItem* name = ui_->Item("Node Configuration Editor/NodeConfigurationEditor/Name");
  ASSERT_NE(name, nullptr);
  EXPECT_LT(name->max.y, 700.0f);
  EXPECT_GE(name->min.y, 0.0f);
}

// A window too narrow for half its width to leave room beside the values: the values
// narrow so that the labels fit, one column for the whole component; a label too long
// for any room wraps at the window's edge. No label runs past the edge; the text sizes
// are the toolkit's. A wide window keeps the values at half its width.
TEST_F(InspectorTest, LabelsFitBesideNarrowerValuesOrWrapAndNoneIsCut) {
  InspectedComponent* c = Add("labels");
  // The widest labels of each kind the program's components have, and longer.
  c->slider.label = "light smoothing position factor";
  c->count.label = "segment subdivisions (shadows)";
  c->enabled.label = "export segment position(t) as modifier factor";
  c->offset.label = "Transform Offset";
  c->mode.label = "Interpolation Mode Of The Trail";
  c->texture.label = "Material Override";
  c->depth.label = "temporal accumulation factor";
  const std::vector<std::string> labels = {c->slider.label, c->count.label, c->enabled.label, c->offset.label,
                                           c->mode.label,   c->texture.label, c->depth.label,  "tint",
                                           "size",          "title",          "Remap",          "Clamp to [0,1]"};
  Select(c);
  for (const float width : {340.0f, 420.0f, 520.0f, 900.0f}) {
    SCOPED_TRACE(width);
    ui_->SetUi([width] {
      ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
      ImGui::SetNextWindowSize(ImVec2(width, 1070), ImGuiCond_Always);
      ui_draw_node_configuration_editor();
    });
    ui_->Frames(2);
    ImGuiWindow* list = InspectorList();
    ASSERT_NE(list, nullptr);
    const float right = list->WorkRect.Max.x;
    const float line = ImGui::GetFrameHeight();
    for (const std::string& label : labels) {
      SCOPED_TRACE(label);
      const std::vector<const UiRecordedItem*> items = LabelItems(*ui_, label);
      ASSERT_FALSE(items.empty()) << "the label is shown";
      for (const UiRecordedItem* item : items) {
        EXPECT_LE(item->max.x, right + 0.5f) << item->path;
        const float text = ImGui::CalcTextSize(label.c_str()).x;
        if (item->max.y - item->min.y > line + 0.5f) {
          // Wrapped: its lines are the toolkit's wrapping of the text in the room left.
          const ImVec2 wrapped = ImGui::CalcTextSize(label.c_str(), nullptr, false, right - item->min.x);
          EXPECT_GT(text, right - item->min.x) << "wrapped only when it cannot fit";
          EXPECT_NEAR(item->max.y - item->min.y, wrapped.y, 0.5f);
        } else {
          EXPECT_GE(item->max.x - item->min.x, text) << "the whole text on one line";
        }
      }
    }
  }
  // Wide: the values take half the window, as they always have.
  const UiRecordedItem* slider = ui_->Item("##" + c->slider.label);
  ASSERT_NE(slider, nullptr);
  const int content = static_cast<int>(InspectorList()->ContentRegionRect.Max.x - InspectorList()->Pos.x);
  EXPECT_EQ(slider->max.x - slider->min.x, static_cast<float>(content / 2));
}

// --- Keyframes ----------------------------------------------------------------------------

TEST_F(InspectorTest, EditsOnAKeyframeUpdateItElsewhereCreateNoneAndKAlwaysWrites) {
  InspectedComponent* c = Add("keys");
  Sequence& sequence = Sequencer::GetSequence();
  const float key_value[4] = {0.1f, 0, 0, 0};
  Sequencer::SetKeyframe(c, &c->slider, 10, key_value);
  ShowTree(c);

  // On the keyframe's frame: the edit rewrites it.
  sequence.currentFrame = 10;
  ASSERT_TRUE(ui_->Click("##slider"));
  ui_->Frame();
  const KeyframeTrack* track = Sequencer::FindTrack(&c->slider);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->keyframes.size(), 1u);
  EXPECT_EQ(track->keyframes[0].value[0], c->slider.value[0]);
  EXPECT_GT(track->keyframes[0].value[0], 0.3f);

  // Elsewhere: no new keyframe.
  sequence.currentFrame = 20;
  ui_->Frame();
  ui_->Click(ImVec2(Centre("##slider").x + 100, Centre("##slider").y));
  ui_->Frame();
  EXPECT_EQ(track->keyframes.size(), 1u);

  // "K" writes one whether or not anything changed.
  ASSERT_TRUE(ui_->Click("K"));  // the first "K" row: the slider
  ui_->Frame();
  EXPECT_EQ(track->keyframes.size(), 2u);
  EXPECT_EQ(track->keyframes[1].frame, 20);

  // The three colours of "K".
  Cvar plain;
  const struct {
    const Cvar* variable;
    int frame;
    ImVec4 colour;
  } colours[] = {{&c->slider, 20, ImVec4(0.7f, 0.3f, 0.1f, 1.0f)},
                 {&c->slider, 15, ImVec4(0.3f, 1.0f, 0.1f, 1.0f)},
                 {&plain, 20, ImVec4(1, 1, 1, 1)}};
  for (const auto& row : colours) {
    const ImVec4 got = ui_keyframe_button_colour(row.variable, row.frame);
    EXPECT_EQ(got.x, row.colour.x) << row.frame;
    EXPECT_EQ(got.y, row.colour.y) << row.frame;
    EXPECT_EQ(got.z, row.colour.z) << row.frame;
  }
}

// --- Resource lists -------------------------------------------------------------------------

TEST_F(InspectorTest, ResourceListKeepsAMissingNameUntilClearedOrPicked) {
  InspectedComponent* c = Add("res");
  TextureResource alpha, beta;
  alpha.type = beta.type = PinTypeTexture;
  alpha.name = "alpha";
  beta.name = "beta";
  CurrentRegistry->Insert(alpha.name, &alpha);
  CurrentRegistry->Insert(beta.name, &beta);
  c->texture.text = "gone";
  ShowTree(c);
  const ImVec4 red(0.8f, 0.2f, 0.2f, 1.0f);
  EXPECT_TRUE(ColourDrawn(red)) << "a missing name in red";
  EXPECT_NE(ShownText().find("gone"), std::string::npos);

  // Opened over several frames and closed without a click: the name stays.
  ASSERT_TRUE(ui_->Click("texture"));
  ui_->Frames(3);
  EXPECT_NE(ui_->Item("alpha"), nullptr) << "the list is open";
  ui_->Click(ImVec2(1500, 500));
  ui_->Frame();
  EXPECT_EQ(ui_->Item("alpha"), nullptr) << "the list is closed";
  EXPECT_EQ(c->texture.text, "gone");
  EXPECT_TRUE(ColourDrawn(red)) << "still red";
  EXPECT_EQ(c->changes[&c->texture], 0);

  // The clear button empties it; a pick sets it.
  ASSERT_TRUE(ui_->Click("##clear"));
  ui_->Frame();
  EXPECT_EQ(c->texture.text, "");
  EXPECT_EQ(c->changes[&c->texture], 1);
  EXPECT_EQ(ui_->Item("##clear"), nullptr) << "no clear button without a name";
  EXPECT_FALSE(ColourDrawn(red));
  Pick("texture", "alpha");
  ui_->Frame();
  EXPECT_EQ(c->texture.text, "alpha");
  EXPECT_EQ(c->changes[&c->texture], 2);

  // Texture options: the remap range and the clamp box.
  DragFirstField("Remap");
  ui_->Frame();
  EXPECT_NE(c->texture.remap_from, 0.0f);
  ASSERT_TRUE(ui_->Click("Clamp to [0,1]"));
  ui_->Frame();
  EXPECT_EQ(c->texture.clip_01, 1);
  EXPECT_EQ(c->changes[&c->texture], 4);
  c->texture.texture_options = false;
  ui_->Frame();
  EXPECT_EQ(ui_->Item("Remap"), nullptr);
}

TEST_F(InspectorTest, GradientListsPreviewEachGradient) {
  InspectedComponent* c = Add("grad");
  Cvar ramp;
  {
    ScopedCvarBranch branch(c->GetVariablesNode());
    CvarTreeRegisterResource(&ramp, "ramp", "", PinTypeGradient);
  }
  GradientData data;
  data.entries = {GradientEntry{1, 0, 0, 1, 0}, GradientEntry{0, 0, 1, 1, 1}};
  data.interpolation = 1;
  GradientResource gradient;
  gradient.type = PinTypeGradient;
  gradient.name = "sunset";
  gradient.gradient = &data;
  CurrentRegistry->Insert(gradient.name, &gradient);
  ShowTree(c);
  ASSERT_TRUE(ui_->Click("ramp"));
  ui_->Frames(2);
  EXPECT_NE(ui_->Item("sunset"), nullptr);
  EXPECT_EQ(ui_gradient_widget_for(&data).Evaluator(), &ui_gradient_lab_evaluator()) << "CIE Lab for interpolation 1";
  ASSERT_TRUE(ui_->Click("sunset"));
  ui_->Frame();
  EXPECT_EQ(ramp.text, "sunset");
  ui_gradient_widget_forget(&data);
}

// --- The window -----------------------------------------------------------------------------

TEST_F(InspectorTest, ShiftCopiesIntoSelectedComponentsOfTheSameTypeByBranchPath) {
  InspectedComponent* a = Add("a");
  InspectedComponent* b = Add("b");
  InspectedComponent* other_type = Add("c", nullptr, 115);
  for (EngineComponent* component : {static_cast<EngineComponent*>(a), static_cast<EngineComponent*>(b),
                                     static_cast<EngineComponent*>(other_type)})
    Select(component);
  ShowWindow();
  EXPECT_TRUE(a->selected && b->selected && other_type->selected) << "listed components are flagged selected";

  // A float in the sub-branch, Shift held: copied into b, not into the other type.
  ui_->KeyDown(GLFW_KEY_LEFT_SHIFT, kModShift);
  ASSERT_TRUE(ui_->Click("##depth"));  // a's, the first drawn
  ui_->Frame();
  ui_->KeyUp(GLFW_KEY_LEFT_SHIFT);
  ui_->Frame();
  EXPECT_GT(a->depth.value[0], 0.3f);
  EXPECT_EQ(b->depth.value[0], a->depth.value[0]);
  EXPECT_EQ(b->changes[&b->depth], 1);
  EXPECT_EQ(other_type->depth.value[0], 0.0f);
  EXPECT_EQ(other_type->TotalChanges(), 0);

  // A choice is not copied, but the other component is told.
  ui_->KeyDown(GLFW_KEY_LEFT_SHIFT, kModShift);
  Pick("mode", "second");
  ui_->KeyUp(GLFW_KEY_LEFT_SHIFT);
  ui_->Frame();
  EXPECT_EQ(a->mode.value[0], 1.0f);
  EXPECT_EQ(b->mode.value[0], 0.0f);
  EXPECT_EQ(b->changes[&b->mode], 1);

  // Without Shift nothing is copied.
  ASSERT_TRUE(ui_->Click("enabled"));
  ui_->Frame();
  EXPECT_EQ(a->enabled.value[0], 1.0f);
  EXPECT_EQ(b->enabled.value[0], 0.0f);
}

TEST_F(InspectorTest, PinnedItemsOfOtherProjectsGoneComponentsAndTheItemLimit) {
  ProjectContext* second = ProjectContext::Create("second");
  ProjectList.push_back(second);
  InspectedComponent* here = Add("here");
  InspectedComponent* there = Add("there", second);
  InspectedComponent* doomed = Add("doomed", second);
  ui_pinned_components().insert({second, there->uuid});
  ui_pinned_components().insert({second, doomed->uuid});
  Select(here);
  second->root->components.erase(
      std::find(second->root->components.begin(), second->root->components.end(), doomed));
  delete doomed;
  Keep([] {
    ImGui::SetNextWindowSize(ImVec2(900, 790), ImGuiCond_Always);
    ui_draw_node_configuration_editor();
  });
  ui_->Frames(2);
  EXPECT_EQ(ui_pinned_components().size(), 1u) << "the gone component's entry is dropped";
  EXPECT_EQ(CurrentProject, project_) << "the current project is restored";
  EXPECT_TRUE(there->pinned);

  const std::string text = ShownText();
  const size_t second_header = text.find("Project: second");
  const size_t first_header = text.find("Project: inspect");
  ASSERT_NE(second_header, std::string::npos) << text;
  ASSERT_NE(first_header, std::string::npos) << text;
  EXPECT_LT(second_header, first_header) << "pinned items first";

  // Unpinning with the pin button: one project again, no headers.
  ASSERT_TRUE(ui_->Click("##pin"));
  ui_->Frame();
  EXPECT_TRUE(ui_pinned_components().empty());
  EXPECT_FALSE(there->pinned);
  ui_->Frame();
  EXPECT_EQ(ShownText().find("Project: "), std::string::npos);

  // More than the limit: the first 64 are drawn.
  for (int i = 0; i < 70; ++i) Select(Add("many" + std::to_string(i)));
  ui_->Frame();
  int drawn = 0;
  for (const UiRecordedItem& item : ui_->Items().Items()) drawn += item.path.ends_with("/##pin");
  EXPECT_EQ(drawn, kInspectorMaxItems);
}

TEST_F(InspectorTest, NameFieldEnterAsksForTheResourceNameAndTheHeaderFollows) {
  InspectedComponent* c = Add("old");
  Select(c);
  ShowWindow();
  ASSERT_TRUE(ui_->Click("Name"));
  ui_->Key(GLFW_KEY_A, kModCtrl);
  ui_->Type("renamed");
  ui_->Key(GLFW_KEY_ENTER);
  ui_->Frame();
  EXPECT_EQ(c->name, "renamed");
  EXPECT_EQ(c->renames, 1);
  EXPECT_EQ(c->GetVariablesNode()->name, "renamed");
  // The node colour follows the category; alpha takes blue.
  float expected[3];
  ImGui::ColorConvertHSVtoRGB(ComponentTypeRegistry[c->type_index].category / 10.75f, 0.4f, 1.0f, expected[0], expected[1], expected[2]);
  const float* colour = c->GetVariablesNode()->color;
  EXPECT_FLOAT_EQ(colour[0], expected[0]);
  EXPECT_FLOAT_EQ(colour[2], expected[2]);
  EXPECT_EQ(colour[3], colour[2]);
}

// Tab from a value goes on among the values, round from the last to the first (and
// Shift+Tab the other way), never into the header's tag or name fields: digits typed
// after a Tab never rename or retag the component.
TEST_F(InspectorTest, TabFromAValueStaysAmongTheValues) {
  struct Row {
    const char* what;
    const char* start;  // a value field clicked first
    int tabs;
    int mods;
  };
  const Row rows[] = {
      {"Tab from the last value", "title", 1, 0},
      {"Shift+Tab past the first value", "plain", 2, kModShift},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    InspectedComponent* c = Add("cam");
    c->tags = {"solid"};
    Select(c);
    ShowWindow();
    ASSERT_TRUE(ui_->Click(row.start));
    ASSERT_TRUE(ui_->WantsTextInput());
    for (int i = 0; i < row.tabs; ++i) ui_->Key(GLFW_KEY_TAB, row.mods);
    ui_->Frame();
    ASSERT_TRUE(ui_->WantsTextInput()) << "a field has the keyboard";
    std::string active;
    for (const UiRecordedItem& item : ui_->Items().Items()) {
      if (item.active) active = item.path;
    }
    EXPECT_EQ(active.find("/Name"), std::string::npos) << active;
    EXPECT_EQ(active.find("/Tag"), std::string::npos) << active;
    ui_->Type("-6");
    ui_->Key(GLFW_KEY_ENTER);
    ui_->Frame();
    EXPECT_EQ(c->name, "cam");
    EXPECT_EQ(c->tags, std::vector<std::string>{"solid"});
    EXPECT_EQ(c->renames, 0);
    ui_node_editor()->selected_ids.clear();
    ui_->Frame();
  }
}

}  // namespace
