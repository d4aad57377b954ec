// The "Graph Tree Manager" window as a person uses it, on the headless harness, over a
// project graph of nested groups: selection by pattern, row and group buttons, drags of
// components and groups over several frames, and the groups reaching graph.json at exit.
#include "editor/managers/graph_tree_manager.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/framework/value_components.h"
#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "editor/files/exit_saves.h"
#include "editor/properties/component_variables_window.h"
#include "editor/shell/ui.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "support/core_fixture.h"
#include "support/test_components.h"
#include "support/ui_harness.h"
#include "system/app_state.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kModCtrl;
using testsupport::kModShift;
using testsupport::UiHarness;

// Groups at any depth and component rows are recorded directly below this prefix, so the lookups
// need no names of parent groups.
constexpr const char* kTree = "Graph Tree Manager/Graph Tree/";

// Records announcements in the order they arrive. It keeps the uuid and not a pointer, so an entry
// stays readable after its component is gone.
class SelectionLog : public ComponentSelectionListener {
 public:
  void OnComponentSelection(uint64_t uuid, bool selected) override { calls.emplace_back(uuid, selected); }
  std::vector<std::pair<uint64_t, bool>> calls;
};

// Draws the real tree window over a project graph and drives it with simulated input. The helpers
// find what the last frame drew by its recorded path, act on it, and run one more frame; the tests
// then compare the component tree, the selection flags and the announcements in log_.
class GraphTreeManagerTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("tree");
    ProjectContext::MakeCurrent(project_);
    uiSetup();  // the editor's node editor, which deletions and the shell's windows use
    ASSERT_NE(ui_node_editor(), nullptr);
    // A new project may get the address of one from an earlier test, so an old canvas kept under
    // that address is removed before anything is drawn.
    ForgetCanvas();
    ui_ = std::make_unique<UiHarness>();
    NodeCanvas::Initialize();
    // The list holds a plain pointer to a member of the fixture, so TearDown must take it out
    // again.
    ComponentSelectionListeners.push_back(&log_);
    ui_->SetUi([this] {
      // At a place of its own, at its first-use size (the editor's first layout puts it
      // in the middle of the display, over the others).
      ImGui::SetNextWindowPos(ImVec2(0, 20), ImGuiCond_Always);
      ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Always);
      manager_.Draw();
    });
  }
  // The listener goes first, then this project's canvas while the canvas library is still running,
  // then the library, the harness and the projects.
  void TearDown() override {
    ComponentSelectionListeners.erase(
        std::find(ComponentSelectionListeners.begin(), ComponentSelectionListeners.end(), &log_));
    ForgetCanvas();
    NodeCanvas::Shutdown();
    ui_.reset();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  // The node editor of this process keeps a canvas per project address: this project's
  // is made afresh.
  void ForgetCanvas() {
    UI::NodeEditor* editor = ui_node_editor();
    // The selected ids belong to the editor, which outlives the test, and could match components
    // of the next one.
    editor->selected_ids.clear();
    auto found = editor->canvas_contexts.find(project_);
    if (found == editor->canvas_contexts.end()) return;
    // The map holds a pointer, so the context is destroyed first and its entry erased afterwards.
    NodeCanvas::DestroyContext(found->second);
    editor->canvas_contexts.erase(found);
  }

  // Root: Camera
  //   Scene: Light 1, Spotlight, Mesh
  //     Inner: LIGHTS, Fog
  //       Deep (empty)
  //     Extra (empty)
  //   Post: Glow, Tonemap
  void BuildFixture() {
    // SetUp made the project current, so CurrentRoot is the root of its graph.
    root_ = CurrentRoot;
    root_->name = "Root";
    camera_ = Add(root_, "Camera");
    scene_ = root_->AddGroup("Scene");
    light_ = Add(scene_, "Light 1");
    spot_ = Add(scene_, "Spotlight");
    mesh_ = Add(scene_, "Mesh");
    inner_ = scene_->AddGroup("Inner");
    lights_ = Add(inner_, "LIGHTS");
    fog_ = Add(inner_, "Fog");
    deep_ = inner_->AddGroup("Deep");
    extra_ = scene_->AddGroup("Extra");
    post_ = root_->AddGroup("Post");
    glow_ = Add(post_, "Glow");
    tonemap_ = Add(post_, "Tonemap");
    // The lookups read what a frame recorded, so the new tree has to be drawn before a test
    // searches it.
    ui_->Frames(2);
  }
  EngineComponent* Add(ComponentGroup* group, const std::string& name) {
    auto* component = new TestComponent(name);
    // Announcements and drops refer to components by uuid, so each one gets its own before it
    // joins the tree.
    component->uuid = uuid_generate();
    // The tree keeps the component from here; the returned pointer is for looking only and dangles
    // once the component is deleted.
    group->AddComponent(component);
    return component;
  }

  // The group's tree node as drawn in the last frame, found by its name.
  const UiRecordedItem* Node(const std::string& name) const {
    // The " [" ends the name, so "Scene" cannot match a longer name that starts the same way, and
    // the counts after it may change freely.
    const std::string prefix = std::string(kTree) + name + " [";
    for (const UiRecordedItem& item : ui_->Items().Items()) {
      if (item.path.rfind(prefix, 0) == 0) return &item;
    }
    return nullptr;
  }
  std::string NodeLabel(const std::string& name) const {
    const UiRecordedItem* node = Node(name);
    return node ? node->path.substr(std::string(kTree).size()) : std::string();
  }
  // One of the buttons drawn on the group's line; null when the line has no such button.
  const UiRecordedItem* ButtonOf(const std::string& group, const std::string& id) const {
    const auto& items = ui_->Items().Items();
    const UiRecordedItem* node = Node(group);
    if (!node) return nullptr;
    // The node pointer lies in the items' array, so subtracting its start gives an index. The
    // buttons of a line are recorded straight after its node, so the search starts one further.
    for (size_t i = static_cast<size_t>(node - items.data()) + 1; i < items.size(); ++i) {
      // The text after the last slash is the label. Without a slash, npos + 1 wraps to 0 and the
      // whole path is taken.
      const std::string label = items[i].path.substr(items[i].path.rfind('/') + 1);
      // Button labels start with "##"; the first label that does not belongs to the next row or
      // group, and stopping there keeps another group's button from being returned.
      if (label.rfind("##", 0) != 0) break;
      if (label == id) return &items[i];
    }
    return nullptr;
  }
  const UiRecordedItem* Row(const EngineComponent* component) const {
    // Component rows start with "- ", which keeps them apart from a group of the same name.
    const std::string start = std::string(kTree) + "- " + component->name + " [";
    for (const UiRecordedItem& item : ui_->Items().Items()) {
      if (item.path.rfind(start, 0) == 0) return &item;
    }
    return nullptr;
  }
  // The point lies 30 px in, beyond the arrow that opens and closes the node, so pressing there
  // grabs the label. A value has to be returned, which rules out ASSERT; a missing node is
  // reported and gives (0, 0).
  ImVec2 NodeGrip(const std::string& name) const {
    const UiRecordedItem* node = Node(name);
    EXPECT_NE(node, nullptr) << name;
    return node ? ImVec2(node->min.x + 30, (node->min.y + node->max.y) * 0.5f) : ImVec2(0, 0);
  }
  ImVec2 RowGrip(const EngineComponent* component) const {
    const UiRecordedItem* row = Row(component);
    EXPECT_NE(row, nullptr) << component->name;
    return row ? ImVec2(row->min.x + 20, (row->min.y + row->max.y) * 0.5f) : ImVec2(0, 0);
  }
  // Fails the test when the line has no such button, but the caller continues, as ASSERT leaves
  // this helper alone.
  void ClickButton(const std::string& group, const std::string& id, int mods = 0) {
    const UiRecordedItem* button = ButtonOf(group, id);
    ASSERT_NE(button, nullptr) << group << " " << id;
    Click(button->Center(), mods);
  }
  void Click(ImVec2 at, int mods = 0) {
    // Any nonzero mods holds the left Ctrl key around the click.
    if (mods) ui_->KeyDown(GLFW_KEY_LEFT_CONTROL, mods);
    ui_->Click(at);
    if (mods) ui_->KeyUp(GLFW_KEY_LEFT_CONTROL);
    // One frame more, so that the recorded items show the tree as the click left it.
    ui_->Frame();
  }
  // Press, several moves, release, with Shift held from before the press when asked.
  void Drag(ImVec2 from, ImVec2 to, bool shift = false) {
    // The key goes down before the press because the tree reads Shift as the drag begins.
    if (shift) ui_->KeyDown(GLFW_KEY_LEFT_SHIFT, kModShift);
    ui_->Drag(from, to, 5);
    if (shift) ui_->KeyUp(GLFW_KEY_LEFT_SHIFT);
    ui_->Frame();
  }
  static std::vector<std::string> Names(const ComponentGroup* group) {
    std::vector<std::string> names;
    for (const EngineComponent* c : group->components) names.push_back(c->name);
    return names;
  }
  static std::vector<std::string> Children(const ComponentGroup* group) {
    std::vector<std::string> names;
    for (const ComponentGroup* g : group->child_groups) names.push_back(g->name);
    return names;
  }
  // Names come in tree order: a group's own components and then those of its child groups. The
  // expected lists depend on it, so "Fog" in Inner follows "Mesh" in Scene.
  std::vector<std::string> Selected() const {
    std::vector<std::string> names;
    for (auto it = ComponentTreeIterator::begin(root_); it != ComponentTreeIterator::end(); ++it) {
      if ((*it)->selected) names.push_back((*it)->name);
    }
    return names;
  }
  // The announcements since the last call, as (name, selected).
  std::vector<std::pair<std::string, bool>> Announced() {
    std::vector<std::pair<std::string, bool>> named;
    for (const auto& [uuid, selected] : log_.calls) {
      const EngineComponent* c = find_component_by_uuid(root_, uuid);
      // A uuid that is no longer in the tree shows up as "?" instead of failing.
      named.emplace_back(c ? c->name : "?", selected);
    }
    // Emptying the log lets a test call this just to discard what its preparation caused.
    log_.calls.clear();
    return named;
  }

  ProjectContext* project_ = nullptr;
  std::unique_ptr<UiHarness> ui_;
  // Lives in the fixture and not in the draw function, because the pattern and the pending drop
  // must last over frames.
  UI::GraphTreeManager manager_;
  SelectionLog log_;
  // Plain views into the tree, set by BuildFixture; a test that deletes a group or component must
  // not use its pointer afterwards.
  ComponentGroup *root_ = nullptr, *scene_ = nullptr, *inner_ = nullptr, *deep_ = nullptr, *extra_ = nullptr,
                 *post_ = nullptr;
  EngineComponent *camera_ = nullptr, *light_ = nullptr, *spot_ = nullptr, *mesh_ = nullptr, *lights_ = nullptr,
                  *fog_ = nullptr, *glow_ = nullptr, *tonemap_ = nullptr;
};

using Announcements = std::vector<std::pair<std::string, bool>>;
using NameList = std::vector<std::string>;

TEST_F(GraphTreeManagerTest, TreeShowsEachGroupsCountsAndEachRowItsTypeIdAndNodePlace) {
  BuildFixture();
  // A canvas of the test's own starts without nodes, so the place given to the first unplaced
  // component can be predicted.
  NodeCanvasContext* canvas = NodeCanvas::CreateContext();
  NodeCanvas::SetCurrentContext(canvas);
  NodeCanvas::SetNodePos(light_->instance_id, 12.5f, -40.0f);
  // Selected directly and not by a click, so the counts are tested apart from the mouse handling.
  spot_->selected = true;
  ui_->Frames(2);

  struct Case {
    const char* group;
    const char* label;
  };
  // C counts the group's own components, SG its child groups, left out when there are none, and
  // SEL its own selected components. Spotlight therefore counts for Scene, while Root above it
  // still shows 0.
  const Case cases[] = {
      {"Root", "Root [C:1 SG:2 SEL:0]"},   {"Scene", "Scene [C:3 SG:2 SEL:1]"},
      {"Inner", "Inner [C:2 SG:1 SEL:0]"}, {"Deep", "Deep [C:0 SEL:0]"},
      {"Extra", "Extra [C:0 SEL:0]"},      {"Post", "Post [C:2 SEL:0]"},
  };
  for (const Case& c : cases) EXPECT_EQ(NodeLabel(c.group), c.label) << c.group;

  const UiRecordedItem* row = Row(light_);
  ASSERT_NE(row, nullptr);
  char expected[256];
  // Dear ImGui does not display what follows "##" but uses it for the item's id, so the uuid in
  // hex keeps rows with equal text apart.
  std::snprintf(expected, sizeof(expected), "%s- Light 1 [ModifierFactorInstanceID][ID:%d][12.50, -40.00]##%llx", kTree,
                light_->instance_id, static_cast<unsigned long long>(light_->uuid));
  EXPECT_EQ(row->path, expected);
  // A component without a node on the canvas gets one, at the canvas's first place.
  EXPECT_NE(canvas->nodes.Find(fog_->instance_id), -1);
  ASSERT_NE(Row(fog_), nullptr);
  EXPECT_NE(Row(fog_)->path.find("][100.00, 100.00]##"), std::string::npos) << Row(fog_)->path;
  NodeCanvas::DestroyContext(canvas);
}

TEST_F(GraphTreeManagerTest, PatternSelectsByPrefixEveryFrameWhileOpenAndStopsWhenCleared) {
  BuildFixture();
  // Two components that the pattern does not match start out selected, to show that it also
  // deselects.
  camera_->selected = true;
  spot_->selected = true;
  ui_->Frame();
  ASSERT_TRUE(ui_->Click("##Find"));
  ui_->Frame();
  ASSERT_NE(ui_->Item("Pattern"), nullptr) << "the field shows";
  // The click gives the field the keyboard, without which the typed text would go nowhere.
  ASSERT_TRUE(ui_->Click("Pattern"));
  ui_->Type("lig");
  ui_->Frame();
  EXPECT_EQ(Selected(), (NameList{"Light 1", "LIGHTS"})) << "prefix without regard to case, not substring";
  // The order shows two passes over the tree. Components already in the wanted state are not
  // announced, so Mesh or Fog does not appear.
  EXPECT_EQ(Announced(), (Announcements{{"Light 1", true}, {"LIGHTS", true}, {"Camera", false}, {"Spotlight", false}}))
      << "matches first, then the others";

  // Again every frame while the field is open.
  light_->selected = false;
  spot_->selected = true;
  ui_->Frame();
  EXPECT_EQ(Selected(), (NameList{"Light 1", "LIGHTS"}));
  EXPECT_EQ(Announced(), (Announcements{{"Light 1", true}, {"Spotlight", false}}));
  ui_->Frames(2);
  EXPECT_TRUE(Announced().empty()) << "nothing changed, nothing announced";

  // Cleared: the selection is the user's again.
  for (int i = 0; i < 3; ++i) ui_->Key(GLFW_KEY_BACKSPACE);
  ASSERT_EQ(std::string(manager_.pattern), "");
  spot_->selected = true;
  ui_->Frames(2);
  // An empty text is a prefix of every name, so it has to count as no pattern; otherwise the whole
  // tree would be selected here.
  EXPECT_EQ(Selected(), (NameList{"Light 1", "Spotlight", "LIGHTS"}));

  // At most 63 characters; Enter hides the field, which then selects nothing more.
  ui_->Type(std::string(70, 'x'));
  EXPECT_EQ(std::string(manager_.pattern), std::string(63, 'x'));
  // The seven presses beyond the 63 characters find an empty field and do nothing.
  for (int i = 0; i < 70; ++i) ui_->Key(GLFW_KEY_BACKSPACE);
  ui_->Type("fo");
  ui_->Key(GLFW_KEY_ENTER);
  ui_->Frame();
  EXPECT_EQ(ui_->Item("Pattern"), nullptr);
  EXPECT_EQ(Selected(), (NameList{"Fog"}));
  // Camera does not match "fo", so it stays selected only if the hidden field has stopped applying
  // its pattern.
  camera_->selected = true;
  ui_->Frames(2);
  EXPECT_EQ(Selected(), (NameList{"Camera", "Fog"}));

  // The top row's select buttons only hide the field.
  for (const char* button : {"##SelectAll", "##SelectNone"}) {
    ASSERT_TRUE(ui_->Click("##Find"));
    ui_->Frame();
    ASSERT_NE(ui_->Item("Pattern"), nullptr);
    // Called to empty the log; its result is not needed.
    Announced();
    ASSERT_TRUE(ui_->Click(button));
    ui_->Frame();
    EXPECT_EQ(ui_->Item("Pattern"), nullptr) << button;
    EXPECT_FALSE(manager_.pattern_shown) << button;
  }
}

TEST_F(GraphTreeManagerTest, RowClicksSelectAloneOrToggleWithCtrlAndGroupButtonsAnnounceEachChange) {
  BuildFixture();
  glow_->selected = true;
  lights_->selected = true;
  ui_->Frame();
  // Discards announcements made so far, so that the next list belongs to the click alone.
  Announced();

  Click(RowGrip(spot_));
  EXPECT_EQ(Selected(), (NameList{"Spotlight"}));
  const Announcements click = Announced();
  // Eight components are in the tree and each is announced as deselected, whatever its state was,
  // followed by one selection: 8 + 1 = 9. Spotlight is thus announced twice.
  ASSERT_EQ(click.size(), 9u) << "every component deselected, then this one selected";
  for (size_t i = 0; i < 8; ++i) EXPECT_FALSE(click[i].second) << click[i].first;
  EXPECT_EQ(click.back(), std::make_pair(std::string("Spotlight"), true));

  // With Ctrl the click flips the one row and leaves the others, so a single announcement is
  // expected.
  Click(RowGrip(fog_), kModCtrl);
  EXPECT_EQ(Selected(), (NameList{"Spotlight", "Fog"}));
  EXPECT_EQ(Announced(), (Announcements{{"Fog", true}}));
  Click(RowGrip(spot_), kModCtrl);
  EXPECT_EQ(Selected(), (NameList{"Fog"}));
  EXPECT_EQ(Announced(), (Announcements{{"Spotlight", false}}));

  // A group's own components only, the unselected ones announced.
  mesh_->selected = true;
  ui_->Frame();
  ClickButton("Scene", "##SelectAll");
  EXPECT_EQ(Selected(), (NameList{"Light 1", "Spotlight", "Mesh", "Fog"}));
  EXPECT_EQ(Announced(), (Announcements{{"Light 1", true}, {"Spotlight", true}}));
  ClickButton("Scene", "##SelectNone");
  // Fog sits in the nested group Inner and keeps its state through both buttons.
  EXPECT_EQ(Selected(), (NameList{"Fog"}));
  EXPECT_EQ(Announced(), (Announcements{{"Light 1", false}, {"Spotlight", false}, {"Mesh", false}}));
}

TEST_F(GraphTreeManagerTest, GroupButtonsDeleteOnlyEmptyGroupsRenameToggleAndCreate) {
  BuildFixture();
  struct Case {
    const char* group;
    bool deletable;
  };
  // The button needs a group without components and without child groups: Post has components
  // alone and is refused just as Scene is, which has both.
  const Case cases[] = {{"Root", false}, {"Scene", false}, {"Inner", false},
                        {"Deep", true},  {"Extra", true},  {"Post", false}};
  for (const Case& c : cases) {
    EXPECT_NE(ButtonOf(c.group, "##Rename"), nullptr) << c.group;
    EXPECT_EQ(ButtonOf(c.group, "##DeleteGroup") != nullptr, c.deletable) << c.group;
  }
  // The group is deleted by this click, so deep_ must not be used in the rest of the test.
  ClickButton("Deep", "##DeleteGroup");
  EXPECT_TRUE(inner_->child_groups.empty());
  EXPECT_EQ(ButtonOf("Inner", "##DeleteGroup"), nullptr) << "Inner holds components still";

  // Rename: the whole name is selected at first, so typing replaces it; Enter stores it.
  ClickButton("Post", "##Rename");
  EXPECT_EQ(ButtonOf("Post", "##Rename"), nullptr) << "no buttons while renaming";
  // The field needs a frame to appear and take the keyboard before text is typed into it.
  ui_->Frame();
  ui_->Type("Effects");
  ui_->Key(GLFW_KEY_ENTER);
  ui_->Frame();
  EXPECT_EQ(post_->name, "Effects");
  // Lines are found by name, so from here on the group has to be looked up as "Effects".
  EXPECT_NE(ButtonOf("Effects", "##Rename"), nullptr);

  ClickButton("Effects", "##Disable");
  EXPECT_FALSE(post_->enabled);
  ClickButton("Effects", "##GizmoDisable");
  EXPECT_FALSE(post_->gizmo);
  // The button's id follows the state: a disabled group offers "##Enable" where it offered
  // "##Disable" before.
  EXPECT_NE(ButtonOf("Effects", "##Enable"), nullptr);
  ClickButton("Effects", "##GizmoEnable");
  EXPECT_TRUE(post_->gizmo);

  ClickButton("Effects", "##CreateFolder");
  ASSERT_EQ(post_->child_groups.size(), 1u);
  const ComponentGroup* made = post_->child_groups[0];
  EXPECT_EQ(made->name, "New Group");
  // Drops and saved files refer to groups by uuid, so a new group must not be left with 0.
  EXPECT_NE(made->uuid, 0u);
  EXPECT_TRUE(made->enabled && made->open && made->gizmo);
  EXPECT_TRUE(made->components.empty() && made->child_groups.empty());
  EXPECT_NE(ButtonOf("New Group", "##DeleteGroup"), nullptr);
}

TEST_F(GraphTreeManagerTest, ComponentDropsMoveOneOrEverySelectedOfTheRowsGroupToTheEnd) {
  BuildFixture();
  light_->selected = true;
  mesh_->selected = true;
  lights_->selected = true;
  ui_->Frame();

  // Shift: every selected component of the dragged row's group, in list order.
  Drag(RowGrip(mesh_), NodeGrip("Post"), true);
  // Mesh is the row dragged, yet Light 1 comes first, since the moved components keep the order
  // they had in Scene.
  EXPECT_EQ(Names(post_), (NameList{"Glow", "Tonemap", "Light 1", "Mesh"}));
  EXPECT_EQ(Names(scene_), (NameList{"Spotlight"}));
  EXPECT_EQ(Names(inner_), (NameList{"LIGHTS", "Fog"})) << "other groups' selected components stay";
  // A source of 0 means that no drop is waiting; a drop left in place would be applied again in
  // the next frame.
  EXPECT_EQ(manager_.drop.source, 0u) << "the drop is cleared once applied";

  // Shift pressed only once the drag is under way counts for nothing.
  ui_->MoveTo(RowGrip(glow_));
  ui_->Press();
  // The move of 10 px each way starts the drag while Shift is still up, and that is the moment
  // that counts.
  ui_->MoveTo(ImVec2(RowGrip(glow_).x + 10, RowGrip(glow_).y + 10));
  ui_->KeyDown(GLFW_KEY_LEFT_SHIFT, kModShift);
  ui_->MoveTo(NodeGrip("Extra"));
  // The second move to the same place gives the target another frame under the pointer with the
  // drag in progress.
  ui_->MoveTo(NodeGrip("Extra"));
  ui_->Release();
  ui_->KeyUp(GLFW_KEY_LEFT_SHIFT);
  ui_->Frame();
  // Light 1 and Mesh are still selected in Post and would have come along had Shift counted.
  EXPECT_EQ(Names(extra_), (NameList{"Glow"}));
  EXPECT_EQ(Names(post_), (NameList{"Tonemap", "Light 1", "Mesh"}));

  // Onto its own group: to the end of it.
  Drag(RowGrip(lights_), NodeGrip("Inner"));
  // LIGHTS was first and ends up last: the component is taken out and appended, even when source
  // and target are the same group.
  EXPECT_EQ(Names(inner_), (NameList{"Fog", "LIGHTS"}));
  // Onto another row: no drop.
  Drag(RowGrip(fog_), RowGrip(tonemap_));
  EXPECT_EQ(Names(inner_), (NameList{"Fog", "LIGHTS"}));
  EXPECT_EQ(Names(post_), (NameList{"Tonemap", "Light 1", "Mesh"}));
}

TEST_F(GraphTreeManagerTest, GroupDropsMoveTheGroupUnlessOntoItsSubtreeItsParentOrFromTheRoot) {
  BuildFixture();
  // Each case gives the complete child lists expected after its drag, so a group that got lost or
  // doubled shows up as well.
  struct Case {
    const char* dragged;
    const char* target;
    NameList root, scene, inner, post;
  };
  // The cases share one tree and depend on their order: Inner already sits under Post when Deep is
  // dragged out of it to the root.
  const Case cases[] = {
      // Refused: the tree would lose the subtree.
      {"Scene", "Deep", {"Scene", "Post"}, {"Inner", "Extra"}, {"Deep"}, {}},
      {"Scene", "Inner", {"Scene", "Post"}, {"Inner", "Extra"}, {"Deep"}, {}},
      // Its current parent and the root: nothing.
      {"Inner", "Scene", {"Scene", "Post"}, {"Inner", "Extra"}, {"Deep"}, {}},
      {"Root", "Post", {"Scene", "Post"}, {"Inner", "Extra"}, {"Deep"}, {}},
      // Moves, to the end of the target's children.
      {"Inner", "Post", {"Scene", "Post"}, {"Extra"}, {"Deep"}, {"Inner"}},
      {"Deep", "Root", {"Scene", "Post", "Deep"}, {"Extra"}, {}, {"Inner"}},
  };
  for (const Case& c : cases) {
    // The grips are looked up for each case anew because the lines move when the tree changes.
    Drag(NodeGrip(c.dragged), NodeGrip(c.target));
    EXPECT_EQ(Children(root_), c.root) << c.dragged << " onto " << c.target;
    EXPECT_EQ(Children(scene_), c.scene) << c.dragged << " onto " << c.target;
    EXPECT_EQ(Children(inner_), c.inner) << c.dragged << " onto " << c.target;
    EXPECT_EQ(Children(post_), c.post) << c.dragged << " onto " << c.target;
  }
  // Every component is still in the tree.
  int count = 0;
  for (auto it = ComponentTreeIterator::begin(root_); it != ComponentTreeIterator::end(); ++it) ++count;
  // Moving groups must neither lose nor repeat a component, and the fixture has eight.
  EXPECT_EQ(count, 8);
}

TEST_F(GraphTreeManagerTest, DropsWhoseGroupsOrComponentWentAwayChangeNothing) {
  BuildFixture();
  // Fog moved out of Inner since a drag of its row there began.
  auto& list = inner_->components;
  // The pointer is taken out of the list without deleting the component, which then joins Post as
  // its third.
  list.erase(std::find(list.begin(), list.end(), fog_));
  post_->AddComponent(fog_);

  struct Case {
    const char* what;
    UI::GraphTreeManager::PendingDrop drop;
  };
  // A fresh uuid belongs to nothing in the tree, so it stands for a group or component deleted
  // during the drag.
  const uint64_t gone = uuid_generate();
  // The fields are the source group, the dragged component, the target group and whether Shift was
  // held. A component of 0 means that the group itself was dragged.
  const Case cases[] = {
      {"source group gone", {gone, glow_->uuid, extra_->uuid, false}},
      {"target group gone", {post_->uuid, glow_->uuid, gone, false}},
      {"component gone", {post_->uuid, gone, extra_->uuid, false}},
      {"shift, target gone", {post_->uuid, glow_->uuid, gone, true}},
      {"dragged group gone", {gone, 0, extra_->uuid, false}},
      {"group target gone", {inner_->uuid, 0, gone, false}},
      {"component no longer in the row's group", {inner_->uuid, fog_->uuid, extra_->uuid, false}},
      {"shift, component no longer in the row's group", {inner_->uuid, fog_->uuid, extra_->uuid, true}},
  };
  // With Glow selected, the Shift cases have something they could move, so an unchanged tree means
  // they were refused.
  glow_->selected = true;
  for (const Case& c : cases) {
    manager_.drop = c.drop;
    // Called directly, without a frame or mouse, because these states are hard to reach by
    // dragging. The drop holds uuids, which are looked up at this point, so a deleted object is
    // not found instead of being reached through a stale pointer.
    manager_.ApplyPendingDrop();
    EXPECT_EQ(Names(post_), (NameList{"Glow", "Tonemap", "Fog"})) << c.what;
    EXPECT_TRUE(extra_->components.empty()) << c.what;
    EXPECT_EQ(Children(scene_), (NameList{"Inner", "Extra"})) << c.what;
    // A refused drop is cleared too; otherwise it would be tried again on each later frame.
    EXPECT_EQ(manager_.drop.source, 0u) << c.what;
  }

  // Shift: a component without a uuid is logged and stays, selected or not.
  tonemap_->selected = true;
  // Both lose their uuid but just Tonemap is selected, so the two messages below show that the
  // check does not depend on selection.
  tonemap_->uuid = 0;
  fog_->uuid = 0;
  manager_.drop = {post_->uuid, glow_->uuid, extra_->uuid, true};
  manager_.ApplyPendingDrop();
  // Glow has a uuid and still moves: a component without one is passed over and does not stop the
  // rest.
  EXPECT_EQ(Names(extra_), (NameList{"Glow"}));
  EXPECT_EQ(Names(post_), (NameList{"Tonemap", "Fog"}));
  EXPECT_TRUE(logged("Component Tonemap does not have UUID assigned!")) << log_text();
  EXPECT_TRUE(logged("Component Fog does not have UUID assigned!")) << log_text();
}

TEST_F(GraphTreeManagerTest, DeleteSelectedRemovesTheSelectedComponentsAndTheirLinks) {
  BuildFixture();
  auto* consumer = static_cast<TestComponent*>(tonemap_);
  // An input stores the ids of the outputs it reads from, so this links Tonemap to Light 1 without
  // the canvas. The casts hold because Add makes nothing but TestComponent objects.
  consumer->all_inputs[0]->connections = {static_cast<TestComponent*>(light_)->out->id};
  light_->selected = true;
  lights_->selected = true;
  ui_->Frame();
  ASSERT_TRUE(ui_->Click("##DeleteSelected"));
  ui_->Frame();
  EXPECT_EQ(Names(scene_), (NameList{"Spotlight", "Mesh"}));
  EXPECT_EQ(Names(inner_), (NameList{"Fog"}));
  // The consumer was not selected and survives; an id left here would name an output that no
  // longer exists.
  EXPECT_TRUE(consumer->all_inputs[0]->connections.empty()) << "consumers lose their links";
  for (const UiRecordedItem& item : ui_->Items().Items()) {
    // The rows are searched by text because light_ and lights_ point to deleted components by now.
    EXPECT_EQ(item.path.find("- Light 1 ["), std::string::npos) << item.path;
    EXPECT_EQ(item.path.find("- LIGHTS ["), std::string::npos) << item.path;
  }
}

// Drawn after the node editor, as the shell draws them: the node editor's selection (and
// so every window that reads it) follows the tree's clicks and pattern from frame to frame.
TEST_F(GraphTreeManagerTest, TheNodeEditorFollowsTheTreesSelection) {
  BuildFixture();
  UI::NodeEditor* editor = ui_node_editor();
  ui_->SetUi([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(400, 400), ImGuiCond_Always);
    editor->Draw();
    ui_draw_node_configuration_editor();
    // The tree starts at x = 420, right of the 400 px editor, so the clicks below reach the tree
    // and not the canvas.
    ImGui::SetNextWindowPos(ImVec2(420, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Always);
    manager_.Draw();
  });
  ui_->Frames(2);
  auto selected_ids = [&] {
    // The ids are copied and sorted because the editor's set promises no useful order for
    // comparing.
    std::vector<int32_t> ids(editor->selected_ids.begin(), editor->selected_ids.end());
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  Click(RowGrip(spot_));
  // The tree is drawn after the editor, so the editor sees a click in the following frame at the
  // earliest.
  ui_->Frames(2);
  EXPECT_EQ(selected_ids(), (std::vector<int32_t>{spot_->instance_id}));
  EXPECT_EQ(Selected(), (NameList{"Spotlight"})) << "the flags stay as the tree set them";
  Click(RowGrip(glow_), kModCtrl);
  ui_->Frames(2);
  // The list is sorted, so this relies on Spotlight, created before Glow, having the smaller
  // instance id.
  EXPECT_EQ(selected_ids(), (std::vector<int32_t>{spot_->instance_id, glow_->instance_id}));
  EXPECT_EQ(Selected(), (NameList{"Spotlight", "Glow"}));

  ASSERT_TRUE(ui_->Click("##Find"));
  ASSERT_TRUE(ui_->Click("Pattern"));
  ui_->Type("f");
  ui_->Frames(3);
  EXPECT_EQ(selected_ids(), (std::vector<int32_t>{fog_->instance_id}));
  EXPECT_EQ(Selected(), (NameList{"Fog"}));
  Announced();
  ui_->Frames(2);
  // If the editor and the tree overwrote each other's selection, announcements would keep coming
  // while nobody touches anything.
  EXPECT_TRUE(Announced().empty()) << "the windows agree: nothing changes from frame to frame";
}

// As start-up loads it: groups with their flags, value components inside.
class GraphTreeSaveTest : public GraphTreeManagerTest {
 protected:
  void SetUp() override {
    GraphTreeManagerTest::SetUp();
    // Makes the value component types known, which the loader needs to build the "ValueLinear"
    // entries of the test graph.
    value_components_init();
    // The exit callbacks outlive a single test, so they are emptied both before and after to keep
    // one test's saves out of the next.
    exit_callback_list().clear();
    editor_exit_saves_reset_for_tests();
    GlobalProject = ProjectContext::Create("global");
    fs::create_directories(dir_ / "assets/projects/global");
    fs::create_directories(dir_ / "assets/projects/tree");
    // Another project was created in between, so the tree's own project is made current again
    // before a graph is loaded.
    ProjectContext::MakeCurrent(project_);
  }
  void TearDown() override {
    exit_callback_list().clear();
    editor_exit_saves_reset_for_tests();
    GraphTreeManagerTest::TearDown();
  }
  static nlohmann::json Component(const std::string& name, uint64_t uuid, int id) {
    return {{"type", "ValueLinear"}, {"name", name}, {"id", id}, {"uuid", uuid},
            {"visual", {{"position", {{"x", 0.0}, {"y", 0.0}}}}}};
  }
  static nlohmann::json Group(const std::string& name, uint64_t uuid, bool open, nlohmann::json components,
                              nlohmann::json groups = nullptr) {
    nlohmann::json group = {{"group_name", name},       {"group_uuid", uuid},       {"group_is_open", open},
                            {"group_is_enabled", true}, {"group_is_gizmo_enabled", true}, {"components", components}};
    // The "groups" key is left out when no groups are given, so a group without that key is loaded
    // as well as one with it.
    if (!groups.is_null()) group["groups"] = groups;
    return group;
  }
  // Goes through a file as start-up does: the graph is written, read, moved under the project's
  // root and finished by the post-load step. That step uses the same state as the read, so the
  // state is cleared after it.
  void Load(const nlohmann::json& graph) {
    testsupport::write_file(dir_ / "assets/projects/tree/graph.json", graph.dump(2));
    GraphManagerLoadState state;
    state.Init();
    ComponentGroup* loaded = LoadFile(&state, project_->GraphPath());
    ASSERT_NE(loaded, nullptr) << log_text();
    adopt_loaded_graph(project_->root.get(), loaded);
    graph_post_load(&state, project_->root.get());
    state.Clear();
    // Taken again after each load, because the second load runs in a newly created project with a
    // root of its own.
    root_ = CurrentRoot;
  }
  // Searches depth first and returns null when the name is missing. The result points into the
  // given document, which has to outlive it. An object without a name reads as an empty one, so
  // the unnamed top level does not stop the search.
  static const nlohmann::json* Find(const nlohmann::json& group, const std::string& name) {
    if (group.value("group_name", "") == name) return &group;
    if (!group.contains("groups")) return nullptr;
    for (const nlohmann::json& child : group["groups"]) {
      if (const nlohmann::json* found = Find(child, name)) return found;
    }
    return nullptr;
  }
  static NameList Members(const nlohmann::json& group) {
    NameList names;
    for (const nlohmann::json& c : group["components"]) names.push_back(c["name"]);
    return names;
  }
};

TEST_F(GraphTreeSaveTest, OpenStatesAndMovedComponentsReachGraphJsonAtExit) {
  // Shut is stored closed with two components, Wide open with one and the empty group Nest inside,
  // and "ramp" lies at the top level, so both open states can be flipped and one component moved.
  const nlohmann::json graph = {
      {"components", nlohmann::json::array({Component("ramp", 101, 1)})},
      {"groups", nlohmann::json::array(
                     {Group("Shut", 11, false, nlohmann::json::array({Component("a", 102, 3), Component("b", 103, 5)})),
                      Group("Wide", 12, true, nlohmann::json::array({Component("c", 104, 7)}),
                            nlohmann::json::array({Group("Nest", 13, true, nlohmann::json::array())}))})}};
  Load(graph);
  ui_->Frames(2);
  ASSERT_NE(Node("Shut"), nullptr);
  EXPECT_EQ(Row(find_component_by_uuid(root_, 102)), nullptr) << "a group stored closed opens closed";

  // Open "Shut" and close "Wide" by clicking their arrows; move "ramp" into "Nest".
  const UiRecordedItem* shut = Node("Shut");
  // 8 px from the left edge is on the arrow; the grips used for dragging start farther right.
  Click(ImVec2(shut->min.x + 8, (shut->min.y + shut->max.y) * 0.5f));
  // Looked up after the first click, because opening Shut pushed the lines below it down.
  const UiRecordedItem* wide = Node("Wide");
  Click(ImVec2(wide->min.x + 8, (wide->min.y + wide->max.y) * 0.5f));
  EXPECT_NE(Row(find_component_by_uuid(root_, 102)), nullptr);
  // Nest is inside Wide, so it is no longer drawn once Wide is closed.
  EXPECT_EQ(Node("Nest"), nullptr);
  ComponentGroup* shut_group = find_group_by_uuid(root_, 11);
  ASSERT_NE(shut_group, nullptr);
  // "ramp" is dropped on Shut, which is open by now, and lands after "a" and "b".
  Drag(RowGrip(find_component_by_uuid(root_, 101)), NodeGrip("Shut"));
  EXPECT_EQ(Names(shut_group), (NameList{"a", "b", "ramp"}));

  ui_save_graph_status();
  const nlohmann::json saved =
      nlohmann::json::parse(testsupport::read_file(dir_ / "assets/projects/tree/graph.json"));
  // The three groups must exist in the file before the checks below dereference what Find returns.
  ASSERT_NE(Find(saved, "Shut"), nullptr) << saved.dump(1);
  ASSERT_NE(Find(saved, "Wide"), nullptr);
  ASSERT_NE(Find(saved, "Nest"), nullptr);
  EXPECT_EQ((*Find(saved, "Shut"))["group_is_open"], true);
  EXPECT_EQ((*Find(saved, "Wide"))["group_is_open"], false);
  EXPECT_EQ(Members(*Find(saved, "Shut")), (NameList{"a", "b", "ramp"}));
  // The top level lost its one component; an empty list and a missing key are both accepted.
  EXPECT_TRUE(saved.value("components", nlohmann::json::array()).empty()) << saved.dump(1);

  // Loaded again, the tree shows as it was left.
  project_contexts_reset_for_tests();
  // The reset did away with the old project and its graph, so project_ is replaced here and Load
  // replaces root_; shut_group is not used again.
  project_ = ProjectContext::Create("tree");
  ProjectContext::MakeCurrent(project_);
  Load(saved);
  ui_->Frames(2);
  // The row of "ramp" is drawn only if Shut came back open with the moved component in it, so this
  // covers both changes at once.
  EXPECT_NE(Row(find_component_by_uuid(root_, 101)), nullptr);
  EXPECT_EQ(Node("Nest"), nullptr) << "Wide stays closed";
}

}  // namespace
