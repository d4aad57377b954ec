// The "Simple node editor" window as a person uses it, on the headless harness, over a
// graph of test components that count the calls the window makes on them.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "editor/canvas/graph_layout.h"
#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "editor/graph_helpers.h"
#include "engine/core/component_group.h"
#include "engine/core/frame_items.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"
#include "support/test_components.h"
#include "support/ui_harness.h"

namespace {

using testsupport::kModCtrl;
using testsupport::UiHarness;

// Inputs "in" (texture, one link) and "many" (value, several links); outputs "out"
// (texture) and "val" (value). Counts the window's calls.
class CountingComponent : public TestComponent {
 public:
  // The extra output is created after the base constructor has added its own pins, and the pointer
  // is kept so tests can name the pin directly.
  explicit CountingComponent(const std::string& name) : TestComponent(name) { val = AddOutputPin("val", PinTypeValue); }
  void OnInputConnected(int32_t id) override { connected.push_back(id); }
  void OnInputDisconnected(int32_t id) override { disconnected.push_back(id); }
  void InputsChanged() override { ++inputs_changed; }
  void SetEntityIndex(int index) override { entity_index = index; }
  bool IsOnDemand() override { return false; }

  // The inputs are found by position, so both accessors depend on TestComponent adding the texture
  // input first and the value input second.
  InputPin* in() const { return all_inputs[0]; }
  InputPin* many() const { return all_inputs[1]; }

  OutputPin* val;
  // Pin ids are stored in call order, so a list's length gives the number of calls and a repeated
  // id shows a repeated call.
  std::vector<int32_t> disconnected;
  int inputs_changed = 0;
  // Starts at -1, so a component whose flag was never set differs from one cleared (0) or selected
  // (1).
  int entity_index = -1;
};

// A component without a variables node.
class BareComponent : public CountingComponent {
 public:
  using CountingComponent::CountingComponent;
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
};

const ImVec2 kWindowSize(1400, 900);

// Producers a and b share x 40 and consumer c stands to their right. Node a (y 40) is above b (y
// 300), and the tests on connection order depend on that difference in height.
class NodeEditorTest : public CoreTest {
 protected:
  // The project has to be current before Add runs, because components go into CurrentRoot. The
  // three nodes are added before the first frame, so the editor's first draw already finds them
  // with their stored positions.
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("nodes");
    ProjectContext::MakeCurrent(project_);
    ui_ = std::make_unique<UiHarness>();
    NodeCanvas::Initialize();
    editor_ = std::make_unique<UI::NodeEditor>();
    a_ = Add("a", 40, 40);
    b_ = Add("b", 40, 300);
    c_ = Add("c", 500, 150);
    ui_->SetUi([this] {
      ImGui::SetNextWindowSize(kWindowSize, ImGuiCond_Always);
      editor_->Draw();
    });
    // Screen positions of pins and title bars come from drawn nodes, so the window has to be drawn
    // before a test can aim the mouse.
    ui_->Frames(3);
  }
  // The editor goes before the canvas library it draws with. The harness callback still refers to
  // editor_, so no frame may run once the editor is reset.
  void TearDown() override {
    editor_.reset();
    NodeCanvas::Shutdown();
    ui_.reset();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  // A null group means CurrentRoot. The canvas lookup is for project_, whichever project is
  // current, so a component added under another project reaches that project's canvas only through
  // node_position.
  template <class Component = CountingComponent>
  Component* Add(const std::string& name, float x, float y, ComponentGroup* group = nullptr) {
    auto* component = new Component(name);
    // Status messages and outside selection find a component by uuid, while the canvas uses
    // instance_id, so the tests need both.
    component->uuid = uuid_generate();
    component->node_position[0] = x;
    component->node_position[1] = y;
    (group ? group : CurrentRoot)->AddComponent(component);
    // Once the project has a canvas context, the position is also written there, for a node that
    // joins after the first draw. SetNodePos works on the current context, so that is set first.
    if (NodeCanvasContext* context = editor_ ? editor_->CanvasContext(project_) : nullptr) {
      NodeCanvas::SetCurrentContext(context);
      NodeCanvas::SetNodePos(component->instance_id, x, y);
    }
    return component;
  }

  // Uses EXPECT because ASSERT macros need a function returning void. A pin that was not drawn
  // records a failure and gives (-1, -1).
  ImVec2 Pin(int32_t id) const {
    ImVec2 p(-1, -1);
    EXPECT_TRUE(NodeCanvas::GetPinScreenPos(id, &p)) << "pin " << id;
    return p;
  }
  // Six pixels in from the top left corner lands on the title bar, away from the pins, so a press
  // here takes hold of the node itself.
  ImVec2 Title(const EngineComponent* c) const {
    ImVec2 min, max;
    EXPECT_TRUE(NodeCanvas::GetNodeScreenRect(c->instance_id, &min, &max)) << c->name;
    return ImVec2(min.x + 6, min.y + 6);
  }
  bool Drawn(const EngineComponent* c) const {
    std::vector<int> ids;
    NodeCanvas::GetDrawnNodeIds(&ids);
    return std::find(ids.begin(), ids.end(), c->instance_id) != ids.end();
  }
  NodeCanvasContext* Ctx() const { return editor_->CanvasContext(project_); }
  // Gives 0 when the canvas has no record of the pin. That value is fully transparent, so it
  // equals neither of the opaque colours the tests compare with.
  ImU32 PinColor(int32_t id) const {
    const int slot = Ctx()->pins.Find(id);
    return slot < 0 ? 0 : Ctx()->pins.records[slot].color;
  }
  ImU32 TitleColor(const EngineComponent* c) const {
    const int slot = Ctx()->nodes.Find(c->instance_id);
    return slot < 0 ? 0 : Ctx()->nodes.records[slot].title_bar;
  }
  // Finding a record is not enough: its slot must also be in use for the link to count as drawn.
  bool LinkDrawn(int32_t output_id, int32_t input_id) const {
    const int slot = Ctx()->links.Find(UI::NodeEditor::LinkId(output_id, input_id));
    return slot >= 0 && Ctx()->links.InUse(slot);
  }
  // Press at from, two moves, release at to.
  void Drag(ImVec2 from, ImVec2 to) {
    // The stop halfway gives the canvas a movement with the button held before the pointer reaches
    // its target. From (40, 300) to (500, 150) it is at (270, 225). The frame after the release
    // lets the window act on the drop before a test looks at the result.
    ui_->MoveTo(from);
    ui_->Press();
    ui_->MoveTo(ImVec2((from.x + to.x) * 0.5f, (from.y + to.y) * 0.5f));
    ui_->MoveTo(to);
    ui_->Release();
    ui_->Frame();
  }
  void Link(OutputPin* output, InputPin* input) { Drag(Pin(output->id), Pin(input->id)); }

  ProjectContext* project_ = nullptr;
  std::unique_ptr<UiHarness> ui_;
  std::unique_ptr<UI::NodeEditor> editor_;
  CountingComponent *a_ = nullptr, *b_ = nullptr, *c_ = nullptr;
};

using Ids = std::vector<int32_t>;

TEST_F(NodeEditorTest, DraggedLinksReplaceOrAppendInNodeOrderFromEitherEnd) {
  // One-link input: a new link replaces the old one.
  Link(a_->out, c_->in());
  EXPECT_EQ(c_->in()->connections, Ids{a_->out->id});
  Link(b_->out, c_->in());
  EXPECT_EQ(c_->in()->connections, Ids{b_->out->id});
  // From the input to an output: the same join, ids swapped.
  Drag(Pin(c_->in()->id), Pin(a_->out->id));
  EXPECT_EQ(c_->in()->connections, Ids{a_->out->id});
  // The consumer is told with its own input's id, also for the third link, which was dragged from
  // the input to the output.
  EXPECT_EQ(c_->connected, (Ids{c_->in()->id, c_->in()->id, c_->in()->id})) << "one call per link";

  // Several-link input: appended once, ordered by the nodes' heights (a above b).
  c_->connected.clear();
  // b is joined first on purpose: the expected order, a then b, can then come only from the
  // heights and not from the order of linking.
  Link(b_->val, c_->many());
  Link(a_->val, c_->many());
  EXPECT_EQ(c_->many()->connections, (Ids{a_->val->id, b_->val->id}));
  // From the input, a third producer placed between them.
  CountingComponent* d = Add("d", 40, 170);
  // d has no pin positions until it has been drawn once. Its y of 170 lies between 40 and 300, so
  // its link belongs in the middle of the list.
  ui_->Frame();
  Drag(Pin(c_->many()->id), Pin(d->val->id));
  EXPECT_EQ(c_->many()->connections, (Ids{a_->val->id, d->val->id, b_->val->id}));
  EXPECT_EQ(c_->connected, (Ids{c_->many()->id, c_->many()->id, c_->many()->id}));
  EXPECT_TRUE(LinkDrawn(a_->val->id, c_->many()->id));
  EXPECT_TRUE(a_->connected.empty() && b_->connected.empty());
}

TEST_F(NodeEditorTest, CtrlClickOnALinkDetachesItAtOnceEvenWhenTheNewDragIsDropped) {
  Link(a_->out, c_->in());
  Link(a_->val, c_->many());
  Link(b_->val, c_->many());
  ASSERT_EQ(c_->many()->connections, (Ids{a_->val->id, b_->val->id}));
  const ImVec2 from = Pin(b_->val->id), to = Pin(c_->many()->id);
  // A point 70% of the way from b's output to the input. With pins at x 100 and 500 it would be at
  // x 380.
  const ImVec2 on_link(from.x + (to.x - from.x) * 0.7f, from.y + (to.y - from.y) * 0.7f);
  ui_->KeyDown(GLFW_KEY_LEFT_CONTROL, kModCtrl);
  ui_->MoveTo(on_link);
  ui_->Press();
  // Checked while the button is still down, which tells removal on the press apart from removal on
  // the drop.
  EXPECT_EQ(c_->many()->connections, Ids{a_->val->id}) << "removed in the frame of the press";
  EXPECT_EQ(c_->disconnected, Ids{c_->many()->id});
  // Dropped away from the pins, so no new link is made and the detached one does not come back.
  ui_->MoveTo(ImVec2(700, 850));
  ui_->Release();
  ui_->KeyUp(GLFW_KEY_LEFT_CONTROL);
  ui_->Frame();
  EXPECT_EQ(c_->many()->connections, Ids{a_->val->id});
  EXPECT_EQ(c_->in()->connections, Ids{a_->out->id}) << "other links stay";
  // Still one call: dropping the loose end does not report the same disconnection again.
  EXPECT_EQ(c_->disconnected.size(), 1u);
  EXPECT_FALSE(LinkDrawn(b_->val->id, c_->many()->id));
}

TEST_F(NodeEditorTest, PinsThatCannotTakeTheDraggedLinkTurnRed) {
  const ImU32 red = ImGui::ColorConvertFloat4ToU32(ImVec4(0.9f, 0, 0, 1));
  const ImU32 free = ImGui::ColorConvertFloat4ToU32(ImVec4(0.9f, 0.9f, 0.9f, 1));
  struct Row {
    const char* what;
    bool from_output;
    int32_t start;
    std::vector<std::pair<int32_t, bool>> red;  // pin, expected red
  };
  // A pin stays free only if it is on the opposite side and has the dragged type. From a's texture
  // output, c's "in" qualifies, "many" fails on type, and other outputs fail on side, the starting
  // pin included. From c's value input, a's "many" has the right type but is an input too, so it
  // turns red.
  const Row rows[] = {
      {"from a texture output", true, a_->out->id,
       {{a_->out->id, true}, {b_->val->id, true}, {c_->out->id, true}, {c_->in()->id, false},
        {c_->many()->id, true}, {b_->in()->id, false}}},
      {"from a value input", false, c_->many()->id,
       {{c_->in()->id, true}, {a_->many()->id, true}, {a_->val->id, false}, {b_->val->id, false},
        {a_->out->id, true}, {c_->out->id, true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ImVec2 start = Pin(row.start);
    ui_->MoveTo(start);
    ui_->Press();
    // The colours are read in mid-drag, with the button held. The extra frame draws the pins once
    // more with the drag already under way.
    ui_->MoveTo(ImVec2(start.x + 30, start.y + 200));
    ui_->Frame();
    EXPECT_EQ(editor_->drag_from_output, row.from_output);
    for (const auto& [pin, expect_red] : row.red) {
      EXPECT_EQ(PinColor(pin) == red, expect_red) << "pin " << pin;
    }
    ui_->MoveTo(ImVec2(700, 850));
    ui_->Release();
    ui_->Frame();
    EXPECT_TRUE(editor_->drag_pin_types.empty());
    EXPECT_EQ(PinColor(a_->out->id), free) << "colours are back once the drag ends";
  }
}

TEST_F(NodeEditorTest, ComponentOfADisabledGroupHasNoNodeNorLinksAndComesBackWhereItWas) {
  ComponentGroup* group = CurrentRoot->AddGroup("side");
  CountingComponent* d = Add("d", 900, 500, group);
  ui_->Frame();
  // d takes part as a producer and as a consumer, so links in both directions have to vanish with
  // its node.
  Link(d->out, c_->in());
  Link(a_->val, d->many());
  ASSERT_TRUE(LinkDrawn(d->out->id, c_->in()->id));
  const ImVec2 before = NodeCanvas::GetNodePos(d->instance_id);

  // Disabling the group leaves the connections stored in the input pins alone, which is why the
  // links can be drawn again later without being remade.
  group->enabled = false;
  ui_->Frames(2);
  EXPECT_FALSE(Drawn(d));
  EXPECT_TRUE(Drawn(c_));
  EXPECT_FALSE(LinkDrawn(d->out->id, c_->in()->id));
  EXPECT_FALSE(LinkDrawn(a_->val->id, d->many()->id));
  EXPECT_EQ(c_->in()->connections, Ids{d->out->id}) << "the connection itself stays";

  group->enabled = true;
  ui_->Frames(2);
  EXPECT_TRUE(Drawn(d));
  EXPECT_TRUE(LinkDrawn(d->out->id, c_->in()->id));
  EXPECT_EQ(NodeCanvas::GetNodePos(d->instance_id).x, before.x);
  EXPECT_EQ(NodeCanvas::GetNodePos(d->instance_id).y, before.y);
}

TEST_F(NodeEditorTest, StatusMessagesTintTheTitleWhileTheyComeAndShowTheFirstElevenInATooltip) {
  BareComponent* bare = Add<BareComponent>("bare", 900, 40);
  ui_->Frame();
  const ImU32 normal = TitleColor(a_);
  // Truncation shows in the last channel: 0.1 * 255 = 25.5 becomes 25, where rounding would give
  // 26. Likewise 0.95 * 255 = 242.25 becomes 242.
  const ImU32 red = IM_COL32(242, 51, 25, 255);  // (0.95, 0.2, 0.1) truncated
  const ImU32 default_title = NodeCanvas::GetColor(NodeCanvasColor_TitleBar);
  // The pointer rests on the title before the messages arrive, since the tooltip has to appear in
  // the one draw that still has them.
  ui_->MoveTo(Title(a_));
  a_->break_request = true;  // the context menu's breakpoint lasts until the next draw
  for (int i = 0; i < 15; ++i) {
    a_->ReportMessage(2, "problem " + std::to_string(i));
    bare->ReportMessage(2, "bare problem");
  }
  // Of the fifteen reports, 0 to 10 are kept and the last four are dropped, so the list holds the
  // earliest messages and not the latest.
  ASSERT_EQ(editor_->status_messages[a_->uuid].size(), 11u);
  EXPECT_EQ(editor_->status_messages[a_->uuid].back().text, "problem 10");
  ui_->Frame();
  EXPECT_EQ(TitleColor(a_), red);
  EXPECT_EQ(TitleColor(bare), default_title) << "no variables node: never tinted";
  EXPECT_TRUE(editor_->status_messages.empty()) << "emptied after each draw";
  EXPECT_FALSE(a_->break_request);
  // The tooltip is "Component Error" and the eleven messages, one line each.
  ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tooltip, nullptr);
  EXPECT_TRUE(tooltip->Active);
  // Twelve lines are the heading plus eleven messages, with no spacing between them: a 13 pixel
  // font would give 156.
  EXPECT_FLOAT_EQ(tooltip->DC.CursorMaxPos.y - tooltip->DC.CursorStartPos.y, 12.0f * ImGui::GetFontSize());

  ui_->Frame();
  EXPECT_EQ(TitleColor(a_), normal) << "red only while messages come";
  EXPECT_FALSE(tooltip->Active);
}

TEST_F(NodeEditorTest, SelectionByClickBoxAndFromOutsideAndKeptWhileCollapsed) {
  ui_->Click(Title(a_));
  ui_->Frame();
  EXPECT_EQ(editor_->selected_ids, (std::unordered_set<int32_t>{a_->instance_id}));
  EXPECT_TRUE(editor_->IsSelected(a_));

  // A box from empty canvas over a and b.
  ImVec2 a_min, a_max, b_min, b_max;
  ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(a_->instance_id, &a_min, &a_max));
  ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(b_->instance_id, &b_min, &b_max));
  // The press starts 15 pixels outside a's corner, because a press on the node would drag it
  // instead of opening a box. The far corner lies 5 pixels beyond the wider node and below b.
  Drag(ImVec2(a_min.x - 15, a_min.y - 15), ImVec2(std::max(a_max.x, b_max.x) + 5, b_max.y + 5));
  EXPECT_EQ(editor_->selected_ids, (std::unordered_set<int32_t>{a_->instance_id, b_->instance_id}));

  // From outside (the timeline): select and deselect; unknown uuids are ignored.
  editor_->OnComponentSelection(c_->uuid, true);
  editor_->OnComponentSelection(987654321, true);
  ui_->Frame();
  // a and b from the box plus c; the unknown uuid adds nothing.
  EXPECT_EQ(editor_->selected_ids.size(), 3u);
  editor_->OnComponentSelection(a_->uuid, false);
  // The deselection already shows here, before another frame is drawn.
  EXPECT_FALSE(editor_->IsSelected(a_));
  ui_->Frame();
  EXPECT_EQ(editor_->selected_ids, (std::unordered_set<int32_t>{b_->instance_id, c_->instance_id}));
  EXPECT_EQ(b_->entity_index, 0) << "the visible window clears the flags; the inspector sets them";

  // Collapsed: the selection stays and its components are flagged selected. A selected
  // canvas id without a component is skipped.
  NodeCanvas::SelectNode(424242);
  ui_->Frame();
  ImGui::SetWindowCollapsed("Simple node editor", true);
  ui_->Frames(2);
  // b, c and the id 424242, which stays in the set although no component has it.
  EXPECT_EQ(editor_->selected_ids.size(), 3u);
  EXPECT_TRUE(b_->selected && c_->selected);
  EXPECT_FALSE(a_->selected);
  EXPECT_EQ(b_->entity_index, 1);
  EXPECT_EQ(a_->entity_index, 0);
}

TEST_F(NodeEditorTest, FinishedNodeDragPersistsTheLayoutAndResortsConsumers) {
  Link(a_->val, c_->many());
  Link(b_->val, c_->many());
  ASSERT_EQ(c_->many()->connections, (Ids{a_->val->id, b_->val->id}));
  const ImVec2 origin = NodeCanvas::GetNodePos(a_->instance_id);
  // Drag a below b.
  Drag(Title(a_), ImVec2(Title(a_).x + 10, Title(a_).y + 400));
  EXPECT_EQ(a_->node_position[0], NodeCanvas::GetNodePos(a_->instance_id).x);
  // The drag is 400 down, and the bound of 300 leaves room for movement lost at its start. a goes
  // from y 40 to below b at 300, which reverses their order at the consumer.
  EXPECT_GT(a_->node_position[1], origin.y + 300);
  EXPECT_EQ(c_->many()->connections, (Ids{b_->val->id, a_->val->id}));
  // The count runs from the start of the test, so making the two links did not raise it and the
  // reordering raised it once.
  EXPECT_EQ(c_->inputs_changed, 1);
  EXPECT_EQ(b_->inputs_changed, 0);
}

TEST_F(NodeEditorTest, LayoutPersistsPerProjectAndNewNodesLandNearTheVisibleTopLeft) {
  // Persist copies the canvas origins.
  NodeCanvas::SetCurrentContext(Ctx());
  // Moved through the canvas and not by a mouse drag, so the component's stored position changes
  // only when the layout is persisted explicitly.
  NodeCanvas::SetNodePos(c_->instance_id, 777, 333);
  editor_->PersistLayoutForGraph(project_);
  EXPECT_EQ(c_->node_position[0], 777.0f);
  EXPECT_EQ(c_->node_position[1], 333.0f);

  // A project never shown keeps its positions, with a warning.
  ProjectContext* other = ProjectContext::Create("other");
  {
    ScopedCurrentProject scope(other);
    CountingComponent* e = Add("e", 10, 20);
    // This project has not been drawn yet and so has no canvas to copy from; the stored 20 must
    // survive the call.
    editor_->PersistLayoutForGraph(other);
    EXPECT_EQ(e->node_position[1], 20.0f);
  }
  EXPECT_TRUE(logged("No NodeEditor for project <other>. Do not update graph layout"));

  // Each project keeps its own zoom and panning.
  Ctx()->zoom = 1.5f;
  Ctx()->panning = ImVec2(50, 30);
  ProjectContext::MakeCurrent(other);
  ui_->Frame();
  ASSERT_NE(editor_->CanvasContext(other), nullptr);
  EXPECT_NE(editor_->CanvasContext(other), Ctx());
  EXPECT_EQ(NodeCanvas::GetCurrentContext()->zoom, 1.0f);
  EXPECT_EQ(NodeCanvas::GetNodePos(CurrentRoot->components[0]->instance_id).y, 20.0f) << "stored positions applied";
  ProjectContext::MakeCurrent(project_);
  ui_->Frame();
  EXPECT_EQ(NodeCanvas::GetCurrentContext(), Ctx());
  EXPECT_EQ(Ctx()->zoom, 1.5f);
  EXPECT_EQ(Ctx()->panning.x, 50.0f);

  // New nodes: (400, 200) + offset - panning, in the canvas and in the component.
  auto* fresh = new CountingComponent("fresh");
  CurrentRoot->AddComponent(fresh);
  const float offset[2] = {10, 5};
  ui_place_component_node(fresh, offset);
  // x is 400 + 10 - 50 = 360 and y is 200 + 5 - 30 = 175. The zoom of 1.5 set above has no part in
  // the result.
  EXPECT_EQ(fresh->node_position[0], 360.0f);
  EXPECT_EQ(fresh->node_position[1], 175.0f);
  EXPECT_EQ(NodeCanvas::GetNodePos(fresh->instance_id).x, 360.0f);
  EXPECT_EQ(NodeCanvas::GetNodePos(fresh->instance_id).y, 175.0f);
}

TEST_F(NodeEditorTest, LinkOfMismatchedTypesIsMadeAndFramesRunWithoutHarm) {
  InputPin* amount = c_->AddVariablePin(&c_->amount);
  ui_->Frame();
  Link(a_->out, amount);  // texture output into a value input
  EXPECT_EQ(amount->connections, Ids{a_->out->id});
  // The joined output is a texture and supplies no number, so the value must be the same after
  // three rounds of processing and drawing.
  const float before = c_->amount.value[0];
  for (int frame = 0; frame < 3; ++frame) {
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{});
    ui_->Frame();
  }
  EXPECT_EQ(c_->amount.value[0], before);
}

TEST(NodeEditorLinkIds, OutputAndInputIdsRoundTripThroughTheLinkId) {
  const std::pair<int32_t, int32_t> rows[] = {{1, 2}, {70000, 65536}, {0x7FFFFFFF, 0x7FFFFFFE}, {3, 0x10000}};
  for (const auto& [output, input] : rows) {
    const int64_t id = UI::NodeEditor::LinkId(output, input);
    EXPECT_EQ(UI::NodeEditor::LinkOutput(id), output);
    EXPECT_EQ(UI::NodeEditor::LinkInput(id), input);
  }
  // If the two ids were added with a shift of only 16 bits, both pairs would give 0x20000: 0x10000
  // + 0x10000 and 0x20000 + 0.
  EXPECT_NE(UI::NodeEditor::LinkId(1, 0x10000), UI::NodeEditor::LinkId(2, 0)) << "no overlap above 16 bits";
}

TEST_F(CoreTest, GraphHelpersFindTheFirstOwnerInWalkOrder) {
  project_contexts_reset_for_tests();
  ProjectContext* project = ProjectContext::Create("helpers");
  ProjectContext::MakeCurrent(project);
  auto* top = new TestComponent("top");
  CurrentRoot->AddComponent(top);
  ComponentGroup* child = CurrentRoot->AddGroup("child");
  ComponentGroup* grandchild = child->AddGroup("grandchild");
  auto* deep = new TestComponent("deep");
  deep->uuid = 4242;
  grandchild->AddComponent(deep);

  // The component sits two groups below the root, so the search has to go down through nested
  // groups.
  EXPECT_EQ(find_component_by_output_id(CurrentRoot, deep->out->id), deep);
  EXPECT_EQ(find_component_by_output_id(CurrentRoot, deep->all_inputs[0]->id), nullptr) << "inputs do not count";
  EXPECT_TRUE(graph_has_input_id(deep->all_inputs[1]->id));
  EXPECT_FALSE(graph_has_input_id(deep->out->id));
  EXPECT_EQ(find_group_by_component_uuid(CurrentRoot, 4242), grandchild) << "the group that holds it, not its parent";
  EXPECT_EQ(find_group_by_component_uuid(CurrentRoot, 1), nullptr);

  struct Row {
    int32_t pin;
    std::vector<int32_t> types;
    bool compatible;
  };
  // One match in the list of types is enough, as {5, PinTypeValue} shows. Inputs and outputs are
  // both looked up, and an id that belongs to no pin is incompatible.
  const Row rows[] = {
      {top->all_inputs[0]->id, {PinTypeTexture}, true},  {top->all_inputs[0]->id, {PinTypeValue}, false},
      {top->all_inputs[1]->id, {5, PinTypeValue}, true}, {top->out->id, {PinTypeTexture}, true},
      {top->out->id, {PinTypeValue}, false},             {999999, {PinTypeTexture}, false},
  };
  GraphPinIndex index;
  // Built after the last component is added, so that it covers the whole graph. The loop then
  // holds the index and the direct lookup to the same answers.
  index.Build(CurrentRoot);
  for (const Row& row : rows) {
    EXPECT_EQ(ui_pins_compatible(row.pin, row.types), row.compatible) << row.pin;
    EXPECT_EQ(index.PinsCompatible(row.pin, row.types), row.compatible) << row.pin;
  }
  EXPECT_EQ(index.OutputOwner(deep->out->id), deep);
  EXPECT_EQ(index.Component(deep->instance_id), deep);
  project_contexts_reset_for_tests();
}

}  // namespace
