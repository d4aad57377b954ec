// The node editor's commands as a person uses them (toolbar, Ctrl+R, the node menu) on
// the headless harness, over graphs of test components made through the type table.
#include "editor/canvas/node_commands.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "components/scene/sceneplayer.h"
#include "editor/canvas/graph_layout.h"
#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "editor/canvas/snippet_store.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/project_context.h"
#include "support/core_fixture.h"
#include "support/test_components.h"
#include "support/ui_harness.h"
#include "system/debugger.h"
#include "system/event_log.h"
#include "system/file_load_status.h"
#include "timeline/sequence.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kModCtrl;
using testsupport::UiHarness;
using Ids = std::vector<int32_t>;

// SetUp installs the probe factory on this row and TearDown takes it out again, so components that
// the commands create by type come out as probes.
constexpr int kCommandTestRow = 114;  // the test components' row

// Records the disconnections the commands report.
class CommandProbe : public TestComponent {
 public:
  // The base class brings two inputs of its own; the extra value output gives tests a pin to link
  // into `many()`, while `in()` is fed from the base's `out`.
  explicit CommandProbe(const std::string& name) : TestComponent(name, kCommandTestRow) { val = AddOutputPin("val", PinTypeValue); }
  // Appends without filtering, so tests can check the order of the reports as well as how many
  // came in per input.
  void OnInputDisconnected(int32_t id) override { disconnected.push_back(id); }
  int32_t val_id() const { return val->id; }
  // Relies on the base registering its inputs in this order: index 0 here and index 1 for
  // `many()`. Variable pins added later come after them.
  InputPin* in() const { return all_inputs[0]; }
  InputPin* many() const { return all_inputs[1]; }
  OutputPin* val;
  std::vector<int32_t> disconnected;
};

// Matches the factory signature of the type table. Because clones and pasted components are made
// through it, the tests may cast them to `CommandProbe`.
EngineComponent* make_command_probe(const std::string& name) { return new CommandProbe(name); }

class NodeCommandsTest : public CoreTest {
 protected:
  // The first project is made only after the old contexts are reset, and the canvas is initialized
  // before the editor that draws on it. The log is cleared so that a test finds only its own
  // messages.
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    component_type_set_factory_for_tests(kCommandTestRow, make_command_probe);
    EventLog::Clear();
    GlobalProject = ProjectContext::Create("global");
    project_ = AddProject("a");
    ui_ = std::make_unique<UiHarness>();
    NodeCanvas::Initialize();
    editor_ = std::make_unique<UI::NodeEditor>();
    // The editor works on the fixture's store through a plain pointer, which lets tests fill and
    // inspect it directly. The store has to outlive the editor.
    editor_->snippet_store = &store_;
    ui_->SetUi([this] {
      // Position and size are forced in each frame, so fixed screen points stay valid: the window
      // covers x 0 to 1800 and y 20 to 920, which includes the point (1700, 850) clicked in the
      // Ctrl+R test.
      ImGui::SetNextWindowPos(ImVec2(0, 20), ImGuiCond_Always);
      ImGui::SetNextWindowSize(ImVec2(1800, 900), ImGuiCond_Always);
      editor_->Draw();
    });
  }
  // Takes things down in reverse: the editor goes while the canvas still exists, and the harness
  // last. The draw callback dereferences `editor_`, so no frame may run after the first reset.
  void TearDown() override {
    editor_.reset();
    NodeCanvas::Shutdown();
    ui_.reset();
    component_type_set_factory_for_tests(kCommandTestRow, nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  // Makes the new project current, so a later `Add` or `Components` works on its root and no
  // longer on that of the project before it. The asset folder is created for tests that write or
  // read project files.
  ProjectContext* AddProject(const std::string& name) {
    ProjectContext* project = ProjectContext::Create(name);
    ProjectList.push_back(project);
    ProjectContext::MakeCurrent(project);
    fs::create_directories(dir_ / "assets" / project->path);
    return project;
  }
  // Places a probe in the given group, or in the current root when none is given. The position
  // goes into the component and, if the editor already has a canvas context for the project, into
  // the canvas too; without a context only the stored position is set.
  CommandProbe* Add(const std::string& name, float x, float y, ComponentGroup* group = nullptr, bool with_uuid = true) {
    auto* component = new CommandProbe(name);
    if (!with_uuid) component->uuid = 0;  // as a component from an old file may be
    component->node_position[0] = x;
    component->node_position[1] = y;
    (group ? group : CurrentRoot)->AddComponent(component);
    if (NodeCanvasContext* context = editor_->CanvasContext(CurrentProject)) {
      NodeCanvas::SetCurrentContext(context);
      NodeCanvas::SetNodePos(component->instance_id, x, y);
    }
    return component;
  }
  // Selects exactly these on the canvas; the next frame makes them the selection.
  void Select(const std::vector<EngineComponent*>& components) {
    // The canvas calls act on whichever context is current, so it is set before the selection is
    // touched.
    NodeCanvas::SetCurrentContext(editor_->CanvasContext(CurrentProject));
    NodeCanvas::ClearSelection();
    for (EngineComponent* c : components) NodeCanvas::SelectNode(c->instance_id);
    ui_->Frames(2);
  }
  // Runs one more frame after the click so that its effects are in place before the test looks.
  // The result tells whether the label was found; tests assert it, so a missing button fails there
  // and not in a later check.
  bool Click(const char* label) {
    const bool found = ui_->Click(label);
    ui_->Frame();
    return found;
  }
  // A point 6 pixels inside the node's top left corner, used to open the node menu with a click on
  // the node itself.
  ImVec2 Title(const EngineComponent* c) const {
    ImVec2 min, max;
    EXPECT_TRUE(NodeCanvas::GetNodeScreenRect(c->instance_id, &min, &max)) << c->name;
    return ImVec2(min.x + 6, min.y + 6);
  }
  // Lists the current root's components in walk order, which several tests compare exactly.
  std::vector<EngineComponent*> Components() const {
    std::vector<EngineComponent*> list;
    for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
      list.push_back(*it);
    }
    return list;
  }
  // Returns the first match in walk order, or null if no component has the name.
  EngineComponent* Named(const std::string& name) const {
    for (EngineComponent* c : Components()) {
      if (c->name == name) return c;
    }
    return nullptr;
  }

  // Stays on project "a" even when a test adds another project and makes that one current.
  ProjectContext* project_ = nullptr;
  SnippetStore store_;
  std::unique_ptr<UiHarness> ui_;
  std::unique_ptr<UI::NodeEditor> editor_;
};

TEST_F(NodeCommandsTest, DeleteWithInputsTakesTheWholeChainAndSurvivorsAreToldOncePerInput) {
  // p -> q -> r (r selected); p also feeds the survivor s twice, q and r feed it too.
  CommandProbe* p = Add("p", 40, 40);
  CommandProbe* q = Add("q", 300, 40);
  CommandProbe* r = Add("r", 560, 40);
  CommandProbe* s = Add("s", 560, 400);
  CommandProbe* t = Add("t", 40, 400);
  q->in()->connections = {p->out->id};
  // `p` is reachable from `r` both directly and through `q`, so the collection meets it twice and
  // must still delete it once.
  r->many()->connections = {q->val_id(), p->val_id()};
  s->in()->connections = {p->out->id};
  // With `p`, `q` and `r` gone, `s` loses one link on its first input and two on this one. That
  // makes three links but two reports, and the link from `t` remains.
  s->many()->connections = {t->val_id(), q->val_id(), r->val_id()};
  auto* player = static_cast<sceneplayerfx*>(sceneplayerfx::Create("player"));
  CurrentRoot->AddComponent(player);
  // `q` is not selected itself but is deleted as an input of `r`. The pick is a raw pointer, so it
  // would dangle if it were not cleared.
  player->picked_component = q;
  ui_->Frames(2);
  Select({r});
  ASSERT_EQ(editor_->selected_ids, (std::unordered_set<int32_t>{r->instance_id}));

  const int32_t s_in = s->in()->id, s_many = s->many()->id;
  ASSERT_TRUE(Click("Delete With Inputs"));
  std::vector<std::string> names;
  // Names are collected from the survivors because the pointers `p`, `q` and `r` must not be
  // followed after the delete.
  for (EngineComponent* c : Components()) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"s", "t", "player"}));
  EXPECT_TRUE(s->in()->connections.empty());
  EXPECT_EQ(s->many()->connections, Ids{t->val_id()}) << "links from survivors stay";
  EXPECT_EQ(s->disconnected, (Ids{s_in, s_many})) << "once per input, however many links it lost";
  EXPECT_TRUE(t->disconnected.empty());
  EXPECT_EQ(player->picked_component, nullptr) << "the viewport's pick named a removed component";
  EXPECT_TRUE(editor_->selected_ids.empty());
  EXPECT_EQ(NodeCanvas::NumSelectedNodes(), 0);
}

TEST_F(NodeCommandsTest, DeleteOfComponentsWithoutUuidRemovesExactlyThem) {
  // An unselected component without uuid comes first in walk order: looking the
  // selected ones up by their (missing) uuid would find it instead.
  CommandProbe* bystander = Add("bystander", 40, 40, nullptr, false);
  CommandProbe* a = Add("a", 300, 40, nullptr, false);
  CommandProbe* b = Add("b", 300, 300, nullptr, false);
  CommandProbe* consumer = Add("consumer", 600, 40);
  // The unselected producer sits between the two deleted ones, so removing links must pick them by
  // pin and not by position. Two links go, with one report for the input.
  consumer->many()->connections = {a->val_id(), bystander->val_id(), b->val_id()};
  ui_->Frames(2);
  Select({a, b});
  ASSERT_EQ(bystander->uuid, 0u);
  ASSERT_TRUE(Click("Delete"));
  std::vector<EngineComponent*> left = Components();
  EXPECT_EQ(left, (std::vector<EngineComponent*>{bystander, consumer}));
  EXPECT_EQ(bystander->uuid, 0u) << "only the deleted ones were given a uuid";
  EXPECT_EQ(consumer->many()->connections, Ids{bystander->val_id()});
  EXPECT_EQ(consumer->disconnected, Ids{consumer->many()->id});
}

TEST_F(NodeCommandsTest, RemovalFunctionsOnTheirOwn) {
  ComponentGroup* side = CurrentRoot->AddGroup("side");
  CommandProbe* a = Add("a", 0, 0);
  CommandProbe* b = Add("b", 0, 0, side);
  CommandProbe* c = Add("c", 0, 0);
  // `a` feeds `c` directly and also through `b`, which makes it the shared producer.
  c->many()->connections = {b->val_id(), a->val_id()};
  b->many()->connections = {a->val_id()};
  // Collecting from c gets both producers; a shared producer is collected once.
  std::unordered_set<uint64_t> uuids;
  ui_collect_with_inputs(c, &uuids);
  // The starting component is part of the set, so a caller can delete the whole result without
  // adding it.
  EXPECT_EQ(uuids, (std::unordered_set<uint64_t>{a->uuid, b->uuid, c->uuid}));

  EngineComponent* removed = remove_component_from_graph(CurrentRoot, b->uuid);
  ASSERT_EQ(removed, b);
  EXPECT_TRUE(side->components.empty()) << "taken from the group that held it";
  EXPECT_EQ(c->many()->connections, Ids{a->val_id()});
  // A uuid that no component in the graph has yields null.
  EXPECT_EQ(remove_component_from_graph(CurrentRoot, 424242), nullptr);
  // Removal hands the component to the caller, who has to delete it.
  delete removed;
}

TEST_F(NodeCommandsTest, OrganizeChildStacksEachNodesProducersToItsLeft) {
  CommandProbe* n = Add("n", 600, 300);
  CommandProbe* x = Add("x", 10, 10);
  CommandProbe* y = Add("y", 20, 600);
  CommandProbe* z = Add("z", 900, 900);
  // Producers are stacked in the order of inputs and then of links: `x` and `y` from this input,
  // then `z` from the next one.
  n->in()->connections = {x->out->id, y->out->id};  // the first input with two links
  n->many()->connections = {z->val_id()};
  ui_->Frames(2);
  Select({n});
  ASSERT_TRUE(Click("Organize Child"));
  // With `n` at (600, 300), the column stands 150 to the left at x = 450, and rows follow 75
  // apart: 300, 375, 450. Where the producers stood before has no influence.
  const struct {
    CommandProbe* producer;
    float x, y;
  } rows[] = {{x, 450, 300}, {y, 450, 375}, {z, 450, 450}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.producer->name);
    // Both the canvas position and the stored one must have moved, unlike with Ctrl+R, which
    // leaves the stored one alone.
    const ImVec2 origin = NodeCanvas::GetNodePos(row.producer->instance_id);
    EXPECT_EQ(origin.x, row.x);
    EXPECT_EQ(origin.y, row.y);
    EXPECT_EQ(row.producer->node_position[0], row.x);
    EXPECT_EQ(row.producer->node_position[1], row.y);
  }
  EXPECT_EQ(NodeCanvas::GetNodePos(n->instance_id).x, 600.0f) << "the node itself stays";
}

TEST_F(NodeCommandsTest, AddInputsSelectsDirectProducersOnly) {
  CommandProbe* far = Add("far", 10, 10);
  CommandProbe* near = Add("near", 300, 10);
  CommandProbe* n = Add("n", 600, 10);
  // `far` is two steps away from `n`. Selecting inputs goes one step, whereas Delete With Inputs
  // follows the chain to its end.
  near->many()->connections = {far->val_id()};
  n->many()->connections = {near->val_id()};
  ui_->Frames(2);
  Select({n});
  ASSERT_TRUE(Click("Add Inputs To Selection"));
  EXPECT_EQ(editor_->selected_ids, (std::unordered_set<int32_t>{n->instance_id, near->instance_id}));
}

TEST_F(NodeCommandsTest, CloneCopiesVariablesWithFreshUuidsAndOnlyForOneSelected) {
  CommandProbe* a = Add("a", 40, 40);
  CommandProbe* b = Add("b", 300, 40);
  a->amount.value[0] = 0.25f;
  // A fixed uuid makes it possible to tell a copied one from a fresh one, and to see that the
  // source keeps its own.
  a->amount.uuid = 777;
  a->many()->connections = {b->val_id()};
  ui_->Frames(2);
  Select({a, b});
  // The button is there and can be clicked with two selected; the command itself does nothing.
  ASSERT_TRUE(Click("Clone"));
  EXPECT_EQ(Components().size(), 2u) << "two selected: nothing cloned";

  Select({a});
  ASSERT_TRUE(Click("Clone"));
  auto* clone = static_cast<CommandProbe*>(Named("a Clone"));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->amount.value[0], 0.25f);
  EXPECT_NE(clone->amount.uuid, 0u);
  EXPECT_NE(clone->amount.uuid, 777u);
  EXPECT_EQ(a->amount.uuid, 777u);
  EXPECT_EQ(clone->GetVariablesNode()->name, "a Clone");
  EXPECT_TRUE(clone->many()->connections.empty()) << "connections are not cloned";
  // The clone lands at the fixed new-node spot (400, 200), regardless of the source being at (40,
  // 40).
  EXPECT_EQ(clone->node_position[0], 400.0f);
  EXPECT_EQ(clone->node_position[1], 200.0f);
  // Gives the canvas a frame in which a selection change would show up before the check.
  ui_->Frame();
  EXPECT_EQ(editor_->selected_ids, (std::unordered_set<int32_t>{a->instance_id})) << "the clone is not selected";
}

TEST_F(NodeCommandsTest, CopyInOneProjectPasteTwiceInAnother) {
  CommandProbe* a = Add("a", 100, 100);
  // Offset from `a` by (50, 80), the distance that every pasted pair is checked against.
  CommandProbe* b = Add("b", 150, 180);
  a->amount.value[0] = 0.9f;
  b->many()->connections = {a->val_id()};
  ui_->Frames(2);
  Select({a, b});
  ASSERT_TRUE(Click("Copy"));
  ASSERT_EQ(editor_->clipboard.size(), 2u);

  // The new project becomes current, so both pastes and the `Components` call below work on its
  // root while the clipboard still holds entries from project "a".
  AddProject("b");
  ui_->Frames(2);
  ASSERT_TRUE(Click("Paste"));
  ASSERT_TRUE(Click("Paste"));
  const std::vector<EngineComponent*> pasted = Components();
  ASSERT_EQ(pasted.size(), 4u);
  EXPECT_EQ(editor_->clipboard.size(), 2u) << "the clipboard stays filled";
  for (size_t pair = 0; pair < 2; ++pair) {
    SCOPED_TRACE(pair);
    auto* pa = static_cast<CommandProbe*>(pasted[pair * 2]);
    auto* pb = static_cast<CommandProbe*>(pasted[pair * 2 + 1]);
    // Selected ids are kept in an unordered set, so the order inside a pair is left open. If `a`
    // comes first it lands at (400, 200) and `b` at (450, 280); if `b` comes first, `a` lands at
    // (350, 120).
    const bool a_first = pa->name == "a Clone";
    CommandProbe* ca = a_first ? pa : pb;
    CommandProbe* cb = a_first ? pb : pa;
    EXPECT_EQ(ca->name, "a Clone");
    EXPECT_EQ(cb->name, "b Clone");
    EXPECT_EQ(ca->amount.value[0], 0.9f);
    EXPECT_EQ(cb->node_position[0] - ca->node_position[0], 50.0f) << "the layout between them is kept";
    EXPECT_EQ(cb->node_position[1] - ca->node_position[1], 80.0f);
    // Holds for both pairs: the second paste goes to the same spot as the first and is not
    // shifted.
    EXPECT_EQ(pasted[pair * 2]->node_position[0], 400.0f) << "the first entry lands at the new-node spot";
    EXPECT_EQ(pasted[pair * 2]->node_position[1], 200.0f);
    EXPECT_TRUE(cb->many()->connections.empty()) << "connections are not pasted";
  }
}

TEST_F(NodeCommandsTest, PruneUnbindsMissingOrStaleVariablesAndDropsEmptyDynamicInputs) {
  CommandProbe* c = Add("c", 40, 40);
  c->amount.uuid = 11;
  InputPin* kept = c->AddVariablePin(&c->amount);
  // A stored variable nobody registered: stale.
  nlohmann::json stored = nlohmann::json::parse(CvarTreeNodeToText(c->GetVariablesNode()));
  nlohmann::json ghost_entry;
  for (const nlohmann::json& v : stored["variables"]) {
    if (v["name"] == "amount") ghost_entry = v;
  }
  ghost_entry["name"] = "ghost";
  ghost_entry["uuid"] = 22;
  stored["variables"] = nlohmann::json::array({ghost_entry});
  ASSERT_NE(CvarTreeLoadFromString(stored.dump(), CvarTreeTargetNode, c->GetVariablesNode()), nullptr);
  Cvar* ghost = CvarTreeFindByUuid(22, c->GetVariablesNode());
  ASSERT_TRUE(ghost && ghost->stale);
  c->AddVariablePin(ghost);
  // A local, so it has to live until the prune is done, since a pin points at it.
  Cvar elsewhere;  // not in the component's tree
  elsewhere.name = "elsewhere";
  elsewhere.uuid = 33;
  c->AddVariablePin(&elsewhere);
  c->AddVariablePin(nullptr);
  // One pin for each case: a live variable, a stale one, one outside the tree and a null one. Only
  // the first may survive.
  ASSERT_EQ(c->dynamic_inputs.size(), 4u);

  ui_->Frames(2);
  // The command reports what it unbinds on standard output, so capturing must begin before the
  // menu is used.
  testing::internal::CaptureStdout();
  // Mouse button 1 is the right one, which opens the node menu.
  ui_->Click(Title(c), 1);
  ui_->Frame();
  ASSERT_TRUE(Click("Prune dangling cvars"));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("ghost is invalid\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("elsewhere is invalid\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("amount is invalid"), std::string::npos);
  EXPECT_EQ(c->dynamic_inputs, std::vector<InputPin*>{kept});
  EXPECT_EQ(kept->variable, &c->amount);
  // The two fixed inputs plus the one kept variable pin; dropped pins must leave this list as well
  // as `dynamic_inputs`.
  EXPECT_EQ(c->all_inputs.size(), 3u);
  // `ghost` is compared as an address and not followed, because the variable may no longer exist
  // after the prune.
  const auto& variables = c->GetVariablesNode()->variables;
  EXPECT_EQ(std::find(variables.begin(), variables.end(), ghost), variables.end()) << "stale variables pruned";
}

TEST_F(NodeCommandsTest, SaveAsSnippetProposesADescriptionOnlyForOneComponent) {
  CommandProbe* a = Add("a", 40, 40);
  CommandProbe* b = Add("b", 300, 40);
  // Puts the description "a" into list 1, which the dialog shows as "Misc". The same description
  // therefore stays free in "Material", list 0.
  store_.Add(1, {"a", "{}"});
  ui_->Frames(2);

  // Save is offered when the description is non-empty and not yet used in the chosen category; the
  // rows cover one allowed case and each of the two refusals.
  struct Row {
    const char* what;
    std::vector<EngineComponent*> selection;
    const char* category;
    std::string description;
    bool save_offered;
  };
  const Row rows[] = {
      {"one component, a free description", {a}, "Material", "a", true},
      {"one component, its name used in that category", {a}, "Misc", "a", false},
      {"two components: empty", {a, b}, "Material", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Select(row.selection);
    ASSERT_TRUE(Click("Save As Snippet"));
    // The category stays open until one is clicked, while description and json are prepared at
    // once.
    EXPECT_EQ(store_.pending_category, kSnippetNoCategory);
    EXPECT_EQ(store_.pending_description, row.description);
    const nlohmann::json json = nlohmann::json::parse(store_.pending_json);
    EXPECT_EQ(json["components"].size(), row.selection.size());
    ASSERT_TRUE(Click(row.category));
    ui_->Frame();
    EXPECT_EQ(ui_->Item("Description") != nullptr, true) << "the description dialog is open";
    EXPECT_EQ(ui_->Item("Save") != nullptr, row.save_offered);
    // Closes the dialog so that the next row starts afresh, and lets the check after the loop show
    // that cancelling stores nothing.
    ASSERT_TRUE(Click("Cancel"));
  }
  EXPECT_EQ(store_.lists[0].size(), 0u) << "cancelled";

  Select({a});
  ASSERT_TRUE(Click("Save As Snippet"));
  ASSERT_TRUE(Click("Material"));
  ui_->Frame();
  ASSERT_TRUE(Click("Save"));
  ASSERT_EQ(store_.lists[0].size(), 1u);
  EXPECT_EQ(store_.lists[0][0].description, "a");
  EXPECT_EQ(store_.lists[0][0].json, store_.pending_json);
  EXPECT_EQ(ui_->Item("Description"), nullptr) << "closed";
}

TEST_F(NodeCommandsTest, CtrlRPutsEveryNodeOnTheDiagonalAndKeepsStoredPositions) {
  CommandProbe* a = Add("a", 500, 40);
  CommandProbe* b = Add("b", 100, 500);
  ComponentGroup* side = CurrentRoot->AddGroup("side");
  CommandProbe* c = Add("c", 900, 40, side);
  ui_->Frames(2);
  // A non-zero panning makes the reset to the origin visible.
  editor_->CanvasContext(project_)->panning = ImVec2(50, 30);
  // The shortcut needs the window focused. The point lies inside the window and away from the
  // nodes.
  ui_->Click(ImVec2(1700, 850));  // empty canvas: the window has the focus
  ui_->Key(GLFW_KEY_R, kModCtrl);
  ui_->Frame();
  EXPECT_EQ(editor_->CanvasContext(project_)->panning.x, 0.0f);
  EXPECT_EQ(editor_->CanvasContext(project_)->panning.y, 0.0f);
  // Nodes advance by 10 on both axes: (10, 10), (20, 20), (30, 30). `c` takes part although it
  // sits in a group.
  const std::pair<CommandProbe*, float> rows[] = {{a, 10}, {b, 20}, {c, 30}};
  for (const auto& [component, at] : rows) {
    EXPECT_EQ(NodeCanvas::GetNodePos(component->instance_id).x, at) << component->name;
    EXPECT_EQ(NodeCanvas::GetNodePos(component->instance_id).y, at) << component->name;
  }
  EXPECT_EQ(b->node_position[0], 100.0f) << "stored positions change only when persisted";
}

TEST_F(NodeCommandsTest, TriggeredBreakpointLastsUntilTheNextDrawAndNeedsATracer) {
  CommandProbe* a = Add("a", 40, 40);
  ui_->Frames(2);
  ui_->Click(Title(a), 1);
  ui_->Frame();
  ASSERT_NE(ui_->Item("Trigger breakpoint"), nullptr);
  // Uses the harness click and not the fixture's `Click`, whose extra frame would draw again and
  // clear the request before it can be checked.
  ui_->Click("Trigger breakpoint");
  EXPECT_TRUE(a->break_request) << "set for the frame after the click";
  ui_->Frame();
  EXPECT_FALSE(a->break_request);
  // What a component does with it: no tracer here, so the run goes on.
  EXPECT_FALSE(debugger_break_if_attached());
}

TEST_F(NodeCommandsTest, SaveGraphLayoutWritesBothFilesAndSparesOneThatDidNotLoadWhole) {
  CommandProbe* a = Add("a", 40, 40);
  CommandProbe* gone = Add("gone", 300, 40);
  a->many()->connections = {gone->val_id()};
  Sequencer::GetSequence();
  const fs::path folder = dir_ / "assets" / project_->path;
  const std::string held = "{\"not\": \"what this run holds\"}";
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // save runs.
  std::ofstream(folder / "sequencer.json", std::ios::binary) << held;
  // Marks the file as not fully loaded. The save must then leave it alone and write the current
  // state to `sequencer.edited.json` beside it.
  fileLoadMarkFailed(project_->SequencerPath(), "test");
  ui_->Frames(2);
  // Moves the node on the canvas only; finding 123 in the saved file shows that saving takes over
  // canvas positions.
  NodeCanvas::SetNodePos(a->instance_id, 123, 45);
  Select({gone});
  ASSERT_TRUE(Click("Delete"));
  ASSERT_TRUE(Click("SaveGraphLayout"));

  const nlohmann::json graph = nlohmann::json::parse(testsupport::read_file(folder / "graph.json"));
  ASSERT_EQ(graph["components"].size(), 1u) << graph.dump(1);
  EXPECT_EQ(graph["components"][0]["name"], "a");
  EXPECT_EQ(graph["components"][0]["visual"]["position"]["x"], 123.0);
  // Missing keys fall back to an empty array, so an input saved without links passes too.
  for (const nlohmann::json& input : graph["components"][0].value("inputs", nlohmann::json::array())) {
    EXPECT_TRUE(input.value("outputs", nlohmann::json::array()).empty()) << "the link to the deleted one is gone";
  }
  EXPECT_EQ(testsupport::read_file(folder / "sequencer.json"), held) << "byte for byte";
  EXPECT_TRUE(fs::exists(folder / "sequencer.edited.json"));
  EXPECT_NE(EventLog::Text().find("Not saving " + project_->SequencerPath()), std::string::npos) << EventLog::Text();
}

}  // namespace
