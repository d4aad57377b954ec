#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/framework/multiplexer_component.h"
#include "engine/core/entity_resource.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/graph/graph_save.h"
#include "engine/renderer/render_lists.h"
#include "graph_json_compare.h"
#include "system/file_load_status.h"
#include "value_fixture.h"

namespace {

using nlohmann::json;

// A component publishing a record of its own on one output of a chosen pin type.
class SourceComponent : public TestComponent {
 public:
  SourceComponent(const std::string& name, int32_t pin_type, std::unique_ptr<Resource> record)
      : TestComponent(name), record_(std::move(record)) {
    pin = AddOutputPin("published", pin_type);
    pin->value = record_.get();
  }
  OutputPin* pin;

 private:
  std::unique_ptr<Resource> record_;
};

class MultiplexerTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    multiplexer_component_init();
  }
  void TearDown() override {
    component_type_set_factory_for_tests(multiplexercomponent::kTypeIndex, nullptr);
    ValueTest::TearDown();
  }

  // A manual value component publishing (v, v, v).
  valuemanualfx* MakeValue(const std::string& name, float v) {
    auto* value = Make<valuemanualfx>(name);
    value->value1.value[0] = v;
    return value;
  }
  static int32_t OutputOf(EngineComponent* c) { return c->all_outputs.front()->id; }
  // A component told of changes of the multiplexer's output through its "many" input.
  TestComponent* MakeWatcher(multiplexercomponent* mux) {
    auto* watcher = new TestComponent("watcher");
    CurrentRoot->AddComponent(watcher);
    watcher->declared_inputs[1]->connections.push_back(mux->output()->id);
    return watcher;
  }
  static int Notices(const TestComponent* watcher) {
    return static_cast<int>(std::count(watcher->changed.begin(), watcher->changed.end(), watcher->declared_inputs[1]->id));
  }
  static void Select(multiplexercomponent* mux, float selected) {
    mux->selected.value[0] = selected;
    CvarTreeNotifyChanged(mux->GetVariablesNode(), &mux->selected);
  }
  static void Run(multiplexercomponent* mux) { mux->Process(nullptr, Timestep{}); }
  // Takes the component out of the current root and destroys it, as deleting a node does.
  static void Destroy(EngineComponent* c) {
    auto& list = CurrentRoot->components;
    list.erase(std::find(list.begin(), list.end(), c));
    delete c;
  }
};

TEST_F(MultiplexerTest, TypeVariablesAndPins) {
  const ComponentTypeInfo& row = ComponentTypeRegistry[10];
  EXPECT_EQ(row.type_name, "Multiplexer");
  EXPECT_EQ(row.category, ComponentCategoryMisc);
  EXPECT_EQ(row.display_name, "Multiplexer");
  ASSERT_NE(row.factory, nullptr);

  auto* mux = Make<multiplexercomponent>("mux");
  ASSERT_NE(mux, nullptr);
  EXPECT_EQ(mux->GetTypeName(), "Multiplexer");
  EXPECT_TRUE(mux->IsOnDemand());

  CvarTreeNode* node = mux->GetVariablesNode();
  EXPECT_EQ(node->name, "mux");
  EXPECT_EQ(node->owner, mux);
  ASSERT_EQ(node->variables.size(), 2u);
  const Cvar* selected = node->variables[0];
  EXPECT_EQ(selected->name, "Selected");
  EXPECT_EQ(selected->type, CvarTypeInt);
  EXPECT_EQ(selected->value[0], 0.0f);
  EXPECT_TRUE(selected->keyframeable);
  EXPECT_FALSE(selected->unsaved);
  const Cvar* name = node->variables[1];
  EXPECT_EQ(name->name, "Selected Name");
  EXPECT_EQ(name->type, CvarTypeText);
  EXPECT_EQ(name->text, "");
  EXPECT_TRUE(name->unsaved);
  EXPECT_FALSE(name->keyframeable);

  ASSERT_EQ(mux->all_inputs.size(), 1u);
  EXPECT_EQ(mux->all_inputs[0], mux->input());
  EXPECT_EQ(mux->input()->name, "ec");
  EXPECT_EQ(mux->input()->accepted_types, std::vector<int32_t>{PinTypeUntyped});
  EXPECT_TRUE(mux->input()->several_links);
  ASSERT_EQ(mux->all_outputs.size(), 1u);
  EXPECT_EQ(mux->all_outputs[0], mux->output());
  EXPECT_EQ(mux->output()->name, "ec");
  EXPECT_EQ(mux->output()->type, PinTypeUntyped);
  EXPECT_EQ(mux->output()->value, nullptr);

  // Nothing linked: whatever "Selected" says, nothing is forwarded and the name stays.
  mux->selected_name.text = "shown before";
  for (float selected : {0.0f, 1.0f, -1.0f}) {
    Select(mux, selected);
    Run(mux);
    EXPECT_EQ(mux->output()->value, nullptr) << selected;
    EXPECT_EQ(mux->selected_name.text, "shown before") << selected;
  }
}

// "Selected" against three linked values, starting each row from the third one chosen:
// truncation toward zero, and every value that designates no link (NaN and values whose
// conversion to an integer is undefined among them) keeping what was forwarded.
TEST_F(MultiplexerTest, SelectedIsTruncatedAndOutOfRangeKeepsTheValue) {
  auto* mux = Make<multiplexercomponent>("mux");
  std::vector<valuemanualfx*> values = {MakeValue("a", 1), MakeValue("b", 2), MakeValue("c", 3)};
  for (auto* v : values) mux->input()->connections.push_back(OutputOf(v));
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float selected;
    int chosen;  // -1: keeps the third
  } rows[] = {
      {0.0f, 0},   {1.0f, 1},   {1.7f, 1},  {-0.5f, 0},  {-0.999f, 0},
      {2.0f, 2},   {2.99f, 2},  {3.0f, -1}, {-1.0f, -1}, {std::nanf(""), -1},
      {inf, -1},   {-inf, -1},  {1e30f, -1}, {-1e30f, -1}, {2147483648.0f, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "Selected " << row.selected);
    Select(mux, 2);
    Run(mux);
    ASSERT_EQ(mux->output()->value, &values[2]->output());

    Select(mux, row.selected);
    Run(mux);
    const int expected = row.chosen < 0 ? 2 : row.chosen;
    EXPECT_EQ(mux->output()->value, static_cast<const Resource*>(&values[expected]->output()));
    EXPECT_EQ(mux->forwarded_output_id(), OutputOf(values[expected]));
  }
}

// Which links set "Selected Name": only an "entity" output, decided by the pin type. A
// record that looks like an entity on another pin type, and a value, leave the name.
TEST_F(MultiplexerTest, AnEntityShowsItsComponentsName) {
  auto* mux = Make<multiplexercomponent>("mux");
  auto* camera = new TestComponent("camera A", component_type_find("Camera"), true);
  CurrentRoot->AddComponent(camera);
  ASSERT_NE(camera->AddEntityPin(), nullptr);
  auto* value = MakeValue("value", 4);
  auto lookalike = std::make_unique<EntityResource>();
  lookalike->type = PinTypeEntity;
  lookalike->component = value;  // would show "value" if its first field were trusted
  auto* impostor = new SourceComponent("impostor", PinTypeTexture, std::move(lookalike));
  CurrentRoot->AddComponent(impostor);
  auto untyped_lookalike = std::make_unique<EntityResource>();
  untyped_lookalike->type = PinTypeEntity;
  untyped_lookalike->component = value;
  auto* untyped = new SourceComponent("untyped", PinTypeUntyped, std::move(untyped_lookalike));
  CurrentRoot->AddComponent(untyped);
  for (EngineComponent* c : std::vector<EngineComponent*>{value, camera, impostor, untyped}) {
    mux->input()->connections.push_back(c->all_outputs.back()->id);
  }

  const struct {
    float selected;
    const void* forwarded;
    const char* name;
  } rows[] = {
      {0, &value->output(), "before"},                    // a value: forwarded, name untouched
      {1, camera->entity_pin->value, "camera A"},         // an entity
      {2, impostor->pin->value, "camera A"},              // entity-like record, texture pin
      {3, untyped->pin->value, "camera A"},               // entity-like record, untyped pin
      {0, &value->output(), "camera A"},                  // back to the value: the name stays
  };
  mux->selected_name.text = "before";
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "Selected " << row.selected);
    Select(mux, row.selected);
    Run(mux);
    EXPECT_EQ(mux->output()->value, row.forwarded);
    EXPECT_EQ(mux->selected_name.text, row.name);
  }
}

// Who is told that the output changed: its consumers, on every link made or removed on
// "ec", and on a change of "Selected" that designates another record than the one
// forwarded; not on one that designates the same or no link.
TEST_F(MultiplexerTest, LinksAndSelectionChangesNotifyTheConsumers) {
  auto* mux = Make<multiplexercomponent>("mux");
  auto* a = MakeValue("a", 1);
  auto* b = MakeValue("b", 2);
  TestComponent* watcher = MakeWatcher(mux);
  TestComponent* bystander = MakeWatcher(mux);
  bystander->declared_inputs[1]->connections.clear();  // linked to nothing

  mux->input()->connections.push_back(OutputOf(a));
  mux->OnInputConnected(mux->input()->id);
  EXPECT_EQ(Notices(watcher), 1) << "link made";
  mux->input()->connections.push_back(OutputOf(b));
  mux->OnInputConnected(mux->input()->id);
  EXPECT_EQ(Notices(watcher), 2) << "second link made";
  Run(mux);
  EXPECT_EQ(mux->output()->value, &a->output());
  EXPECT_EQ(Notices(watcher), 2) << "the first choice is made by Process without telling";

  const struct {
    float selected;
    int notices;  // after the row
    const char* why;
  } rows[] = {
      {0, 2, "the record forwarded already"},
      {1, 3, "another record"},
      {5, 3, "no link"},
      {std::nanf(""), 3, "not a number"},
      {0.4f, 3, "still the first record (Process has not switched yet)"},
  };
  for (const auto& row : rows) {
    Select(mux, row.selected);
    EXPECT_EQ(Notices(watcher), row.notices) << row.why;
  }
  EXPECT_EQ(mux->output()->value, &a->output()) << "only Process switches the record";

  mux->input()->connections.pop_back();
  mux->OnInputDisconnected(mux->input()->id);
  EXPECT_EQ(Notices(watcher), 4) << "link removed";
  EXPECT_EQ(mux->output()->value, &a->output()) << "a link that was not forwarded goes without effect";
  EXPECT_TRUE(bystander->changed.empty());
}

// The forwarded record never outlives its source: once its link is removed or its
// component destroyed, the output forwards null and the consumers are told, before
// anything processed after the multiplexer could read it (ASan would report a read of
// the destroyed record). Each row forwards "b" with "Selected" 1 first; the consumer
// reads the output every frame.
TEST_F(MultiplexerTest, AVanishedSourceLeavesNullNotADanglingRecord) {
  const struct {
    const char* what;
    bool unlink;      // "b"'s link removed from "ec"
    bool disconnect;  // ... and the multiplexer told, as the node editor tells it
    bool destroy;     // "b" destroyed
    bool null_at_once;
  } rows[] = {
      {"link removed", true, false, false, false},
      {"link removed, told", true, true, false, true},
      {"component destroyed, its link dead", false, false, true, false},
      {"component destroyed and unlinked", true, false, true, false},
      {"component destroyed, unlinked and told", true, true, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    auto* mux = Make<multiplexercomponent>("mux");
    auto* a = MakeValue("a", 1);
    auto* b = MakeValue("b", 2);
    auto* consumer = MakeConsumer("consumer");
    mux->input()->connections = {OutputOf(a), OutputOf(b)};
    consumer->position.graph_exposed = true;
    consumer->UpdateVariableExposure(&consumer->position);
    InputPin* position = consumer->FindInputPin("position");
    position->connections.push_back(mux->output()->id);
    Select(mux, 1);
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{0.1f, 0.0f, false});
    ASSERT_EQ(mux->output()->value, &b->output());
    ASSERT_EQ(consumer->seen.back(), (std::vector<float>{2, 2, 2}));
    consumer->changed.clear();

    const int32_t b_output = OutputOf(b);
    if (row.unlink) mux->input()->connections = {OutputOf(a)};
    if (row.destroy) Destroy(b);
    if (row.disconnect) mux->OnInputDisconnected(mux->input()->id);
    if (row.null_at_once) {
      EXPECT_EQ(mux->output()->value, nullptr);
      EXPECT_EQ(mux->forwarded_output_id(), 0);
      EXPECT_EQ(consumer->changed, std::vector<int32_t>{position->id});
    }

    process_graph_frame(&lists, Timestep{0.2f, 0.1f, false});
    EXPECT_EQ(mux->output()->value, nullptr);
    EXPECT_EQ(mux->forwarded_output_id(), 0);
    EXPECT_EQ(consumer->changed, std::vector<int32_t>{position->id}) << "told once";
    EXPECT_EQ(consumer->seen.back(), (std::vector<float>{2, 2, 2})) << "nothing to take: the variable stays";

    // The link still there (dead) or gone, "Selected" 0 forwards "a" again.
    EXPECT_EQ(std::count(mux->input()->connections.begin(), mux->input()->connections.end(), b_output),
              row.unlink ? 0 : 1);
    Select(mux, 0);
    process_graph_frame(&lists, Timestep{0.3f, 0.1f, false});
    EXPECT_EQ(mux->output()->value, &a->output());
    EXPECT_EQ(consumer->seen.back(), (std::vector<float>{1, 1, 1}));
  }
}

// A graph as a user builds it, loaded from its file: two value components linked to a
// multiplexer (stored out of node order), whose output drives the exposed "position" of
// a component processed every frame. The variable follows "Selected" frame by frame, as
// keyframes set it. Saved, the graph keeps "Selected" and the links, not "Selected Name".
constexpr const char* kMuxGraph = R"({"components": [
  {"type": "Null", "name": "consumer", "id": 1, "uuid": 3001,
   "visual": {"position": {"x": 400, "y": 0}},
   "inputs": [{"name": "position", "cvar_uuid": 9001, "outputs": [31]}],
   "variables": {"branch_name": "consumer", "variables": [
     {"name": "position", "type": 5, "graph_exposed": true, "uuid": 9001, "value": {"x": 9, "y": 9, "z": 9}}]}},
  {"type": "Multiplexer", "name": "mux", "id": 2, "uuid": 3002,
   "visual": {"position": {"x": 200, "y": 0}},
   "inputs": [{"name": "ec", "outputs": [33, 32]}],
   "outputs": [{"id": 31}],
   "variables": {"branch_name": "mux", "variables": [
     {"name": "Selected", "type": 1, "value": {"v": 1}},
     {"name": "Selected Name", "type": 12, "value": {"text": "from the file"}}]}},
  {"type": "ValueManual", "name": "low", "id": 3, "uuid": 3003,
   "visual": {"position": {"x": 0, "y": -50}},
   "outputs": [{"id": 32}],
   "variables": {"branch_name": "low", "variables": [{"name": "value 1", "type": 0, "value": {"v": 1}}]}},
  {"type": "ValueManual", "name": "high", "id": 4, "uuid": 3004,
   "visual": {"position": {"x": 0, "y": 50}},
   "outputs": [{"id": 33}],
   "variables": {"branch_name": "high", "variables": [{"name": "value 1", "type": 0, "value": {"v": 5}}]}}]})";

using MultiplexerGraphTest = MultiplexerTest;

TEST_F(MultiplexerGraphTest, AValueThroughTheMultiplexerFollowsSelectedFrameByFrame) {
  Load(kMuxGraph);
  EXPECT_FALSE(fileLoadFailed("projects/p/graph.json")) << log_text();
  auto* consumer = Named<ConsumerComponent>("consumer");
  auto* mux = Named<multiplexercomponent>("mux");
  auto* low = Named<valuemanualfx>("low");
  auto* high = Named<valuemanualfx>("high");
  ASSERT_TRUE(consumer && mux && low && high);
  EXPECT_EQ(mux->input()->connections, (std::vector<int32_t>{OutputOf(low), OutputOf(high)}))
      << "links in node order, top first";
  EXPECT_EQ(mux->selected.value[0], 1.0f);

  const InputPin* position = consumer->FindInputPin("position");
  ASSERT_NE(position, nullptr);
  const struct {
    float selected;
    std::vector<float> seen;
  } frames[] = {
      {1, {5, 5, 5}}, {0, {1, 1, 1}}, {0.9f, {1, 1, 1}}, {1.5f, {5, 5, 5}}, {7, {5, 5, 5}}, {-0.5f, {1, 1, 1}},
  };
  int frame_number = 0;
  for (const auto& frame : frames) {
    SCOPED_TRACE(testing::Message() << "frame " << frame_number << ", Selected " << frame.selected);
    const void* before = mux->output()->value;
    consumer->changed.clear();
    Select(mux, frame.selected);  // as a keyframe applies it
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{0.01f * static_cast<float>(++frame_number), 0.01f, false});
    EXPECT_EQ(consumer->seen.back(), frame.seen);
    const bool switched = mux->output()->value != before;
    EXPECT_EQ(consumer->changed, switched ? std::vector<int32_t>{position->id} : std::vector<int32_t>{})
        << "told of a switch, and only then";
  }
  EXPECT_EQ(consumer->seen.size(), 6u);
}

TEST_F(MultiplexerGraphTest, ASavedGraphKeepsSelectedAndTheLinksButNotTheName) {
  Load(kMuxGraph);
  auto* mux = Named<multiplexercomponent>("mux");
  ASSERT_NE(mux, nullptr);
  mux->selected_name.text = "shown";

  // Everything the file held but "Selected Name", with the links in node order.
  json kept = json::parse(kMuxGraph);
  for (json& c : kept["components"]) {
    if (c["name"] != "mux") continue;
    c["variables"]["variables"].erase(1);
    c["inputs"][0]["outputs"] = json::array({32, 33});
  }
  const json saved = json::parse(serialize_component_group(CurrentRoot));
  EXPECT_TRUE(graph_compare::keeps_everything(kept, saved));
  for (const json& c : saved["components"]) {
    if (c["name"] != "mux") continue;
    std::vector<std::string> names;
    for (const json& v : c["variables"]["variables"]) names.push_back(v["name"].get<std::string>());
    EXPECT_EQ(names, std::vector<std::string>{"Selected"});
  }
  EXPECT_EQ(saved.dump().find("Selected Name"), std::string::npos);

  // Loaded again from what was saved, it saves the same (run ids aside) and forwards the
  // same link.
  ProjectContext::MakeCurrent(ProjectContext::Create("again"));
  GraphManagerLoadState state;
  state.Init();
  ComponentGroup* loaded = DeserializeComponents(&state, saved.dump(1), "saved");
  ASSERT_NE(loaded, nullptr);
  adopt_loaded_graph(CurrentRoot, loaded);
  graph_post_load(&state, CurrentRoot);
  state.Clear();
  EXPECT_EQ(graph_compare::canonical(json::parse(serialize_component_group(CurrentRoot))).dump(1),
            graph_compare::canonical(saved).dump(1));
  auto* again = Named<ConsumerComponent>("consumer");
  ASSERT_NE(again, nullptr);
  FrameRenderLists lists;
  process_graph_frame(&lists, Timestep{1.0f, 0.0f, false});
  EXPECT_EQ(again->seen.back(), (std::vector<float>{5, 5, 5}));
}

}  // namespace
