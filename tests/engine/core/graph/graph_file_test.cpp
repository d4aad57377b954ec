#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/core/graph/graph_load.h"
#include "engine/core/graph/graph_manager.h"
#include "engine/core/graph/graph_save.h"
#include "../graph_fixture.h"
#include "system/file_load_status.h"

namespace {

using nlohmann::json;

// C lists its links out of node order and with a link nothing declares; B carries
// stored variables, an exposed pin and a pin whose variable is gone; A sits in a
// nested group without a name and declares more outputs than it has.
constexpr const char* kLoadFixture = R"({
  "group_name": "ignored",
  "components": [
    {"type": "Null", "name": "C", "id": 3, "uuid": 0, "visual": {"position": {"x": 0, "y": 300}},
     "inputs": [
       {"name": "many", "outputs": [902, 901, 999]},
       {"name": "in", "output": 901, "outputs": [901]},
       {"name": "nope", "outputs": [901]},
       {"name": "texture", "cvar_uuid": 779}],
     "outputs": [{"id": 903}],
     "variables": {"branch_name": "C", "variables": [
       {"name": "texture", "type": 10, "uuid": 779, "value": {"resource_name": "", "resource_type": 15}}]}},
    {"type": "null", "name": "lower case", "id": 7},
    {"type": "DestroyModifier", "name": "no factory", "id": 8},
    {"type": "Null", "name": "B", "id": 2.9, "uuid": 5000,
     "visual": {"position": {"x": 0, "y": 200}, "selected": true},
     "inputs": [{"name": "many", "outputs": [901]}, {"name": "x", "cvar_uuid": 777},
                {"name": "ghost", "cvar_uuid": 778}],
     "outputs": [{"id": 902}],
     "tags": [{"tag": "t1"}, {"tag": "t1"}, {"tag": "t2"}],
     "variables": {"branch_name": "B", "variables": [
       {"name": "amount", "type": 0, "uuid": 777, "value": {"v": 0.25}}]}}
  ],
  "groups": [
    {"components": [
      {"type": "Null", "name": "A", "id": 1, "visual": {"position": {"x": 0, "y": 100}},
       "outputs": [{"id": 901}, {"id": 950}]}]}
  ]
})";

TEST_F(GraphTest, LoadedGraphHasRemappedOrderedLinksResolvedInDependencyOrder) {
  testsupport::write_file(dir_ / "assets" / project_->GraphPath(), kLoadFixture);
  GraphManagerLoadState state;
  state.Init();
  ComponentGroup* loaded = LoadFile(&state, project_->GraphPath());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->name, "ignored");  // the project loader keeps only what is under it
  EXPECT_NE(loaded->uuid, 0u);
  ASSERT_EQ(loaded->components.size(), 2u);  // the lower-case and factory-less types are skipped
  ASSERT_EQ(loaded->child_groups.size(), 1u);
  EXPECT_EQ(loaded->child_groups[0]->name, "(Unnamed)");
  EXPECT_NE(loaded->child_groups[0]->uuid, 0u);
  Adopt(loaded);

  RecordingComponent *a = Named("A"), *b = Named("B"), *c = Named("C");
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(c->uuid, 0u);  // 0 in the file
  EXPECT_EQ(b->uuid, 5000u);
  EXPECT_TRUE(b->selected);
  EXPECT_FALSE(c->selected);
  EXPECT_EQ(b->node_position[1], 200.0f);
  EXPECT_EQ(b->tags, (std::vector<std::string>{"t1", "t2"}));
  // This run's ids, ordered by the producers' node y (A 100, B 200), the undeclared
  // link dead and last; "output" and "outputs" naming the same id give one link.
  EXPECT_EQ(c->FindInputPin("many")->connections, (std::vector<int32_t>{a->out->id, b->out->id, 0}));
  EXPECT_EQ(c->FindInputPin("in")->connections, (std::vector<int32_t>{a->out->id}));
  EXPECT_EQ(b->FindInputPin("many")->connections, (std::vector<int32_t>{a->out->id}));
  EXPECT_TRUE(logged("No pin nope found in component C"));
  EXPECT_TRUE(logged("Created component"));
  EXPECT_TRUE(graph_events().empty());  // nothing configured before graph_post_load

  graph_post_load(&state, CurrentRoot);
  EXPECT_EQ(graph_events(), (std::vector<std::string>{"inputs:A", "apply:A", "inputs:B", "apply:B",
                                                        "inputs:C", "apply:C"}));
  EXPECT_FLOAT_EQ(b->applied_amount, 0.25f);  // stored value in place before ApplyVariables
  EXPECT_FLOAT_EQ(c->applied_amount, 0.5f);   // registered default
  for (RecordingComponent* r : {a, b, c}) EXPECT_EQ(r->load_state, EngineComponent::Resolved);
  EXPECT_TRUE(logged("    Missing dependency component"));
  EXPECT_TRUE(logged("  Input <many> required. ID:0"));
  EXPECT_TRUE(state.loaded);

  // Exposed pins: bound and renamed after their variable; the one whose variable is
  // gone stays as the file named it, bound to nothing.
  InputPin* exposed = b->FindInputPin("amount");
  ASSERT_NE(exposed, nullptr);
  EXPECT_EQ(exposed->variable, &b->amount);
  EXPECT_TRUE(b->amount.graph_exposed);
  EXPECT_EQ(exposed->accepted_types, std::vector<int32_t>{PinTypeValue});
  InputPin* ghost = b->FindInputPin("ghost");
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->variable, nullptr);
  EXPECT_EQ(ghost->accepted_types, std::vector<int32_t>{PinTypeValue});
  InputPin* texture = c->FindInputPin("texture");
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->variable, &c->texture);
  EXPECT_EQ(texture->accepted_types, std::vector<int32_t>{PinTypeTexture});
  EXPECT_TRUE(texture->several_links);

  // Written back: the bound pin with its uuid, the orphaned one without.
  json written = json::parse(serialize_component(b));
  for (const json& input : written["inputs"]) {
    if (input["name"] == "amount") {
      EXPECT_EQ(input["cvar_uuid"], 777u);
    }
    if (input["name"] == "ghost") {
      EXPECT_FALSE(input.contains("cvar_uuid"));
    }
  }

  // The graph manager listens to the project's registry once, however often a graph
  // is post-loaded.
  graph_post_load(&state, CurrentRoot);
  const auto& modified = CurrentRegistry->modified_listeners;
  const auto& replaced = CurrentRegistry->replaced_listeners;
  EXPECT_EQ(std::count(modified.begin(), modified.end(), &GlobalGraphManager), 1);
  EXPECT_EQ(std::count(replaced.begin(), replaced.end(), &GlobalGraphManager), 1);
}

TEST_F(GraphTest, LinkOrderIsStrictWithUnresolvedProducers) {
  // Forty links: producers at y 3, 2, 1, 0 repeated, every other link pointing at an id
  // the file never declared. A comparator that calls those equal to everything is not
  // a strict weak ordering; the loader keys them last and sorts stably.
  json graph = json::object();
  json components = json::array();
  std::vector<uint32_t> links;
  for (int i = 0; i < 4; ++i) {
    components.push_back({{"type", "Null"}, {"name", "P" + std::to_string(i)}, {"id", i + 1},
                          {"visual", {{"position", {{"x", 0}, {"y", 3 - i}}}}},
                          {"outputs", json::array({{{"id", 100 + i}}})}});
  }
  for (int i = 0; i < 40; ++i) links.push_back(i % 2 ? 5000 + i : 100 + (i / 2) % 4);
  components.push_back({{"type", "Null"}, {"name", "sink"}, {"id", 9},
                        {"inputs", json::array({{{"name", "many"}, {"outputs", links}}})}});
  graph["components"] = components;

  GraphManagerLoadState state;
  ComponentGroup* loaded = DeserializeComponents(&state, graph.dump());
  ASSERT_NE(loaded, nullptr);
  Adopt(loaded);
  std::vector<int32_t> expected;
  for (int producer = 3; producer >= 0; --producer) {
    expected.push_back(Named("P" + std::to_string(producer))->out->id);  // y 0, 1, 2, 3
  }
  expected.insert(expected.end(), 20, 0);
  EXPECT_EQ(Named("sink")->FindInputPin("many")->connections, expected);
}

TEST_F(GraphTest, CyclicLinksLoadEachComponentResolvedOnceAndReported) {
  constexpr const char* kCycle = R"({"components": [
    {"type": "Null", "name": "A", "id": 1, "outputs": [{"id": 11}], "inputs": [{"name": "many", "outputs": [12]}]},
    {"type": "Null", "name": "B", "id": 2, "outputs": [{"id": 12}], "inputs": [{"name": "many", "outputs": [11]}]},
    {"type": "Null", "name": "S", "id": 3, "outputs": [{"id": 13}], "inputs": [{"name": "many", "outputs": [13]}]}]})";
  GraphManagerLoadState state;
  ComponentGroup* loaded = DeserializeComponents(&state, kCycle);
  ASSERT_NE(loaded, nullptr);
  Adopt(loaded);
  graph_post_load(&state, CurrentRoot);
  EXPECT_EQ(graph_events(), (std::vector<std::string>{"inputs:B", "apply:B", "inputs:A", "apply:A",
                                                        "inputs:S", "apply:S"}));
  EXPECT_TRUE(logged("Dependency cycle: <A> feeds <B>"));
  EXPECT_TRUE(logged("Dependency cycle: <S> feeds <S>"));  // a component linked to itself
}

// What a file can say that the editor never writes: two components naming the same
// output id, and an input that takes one link given several. Each is one warning; the
// id goes to the output read last (here making a component feed itself), and the input
// keeps every link, in node order.
TEST_F(GraphTest, AnOutputIdDeclaredTwiceAndAOneLinkInputGivenSeveralAreReportedAndKept) {
  constexpr const char* kFile = R"({"components": [
    {"type": "Null", "name": "first", "id": 1, "visual": {"position": {"x": 0, "y": 10}}, "outputs": [{"id": 700}]},
    {"type": "Null", "name": "second", "id": 2, "visual": {"position": {"x": 0, "y": 20}}, "outputs": [{"id": 700}],
     "inputs": [{"name": "many", "outputs": [700]}]},
    {"type": "Null", "name": "third", "id": 3, "visual": {"position": {"x": 0, "y": 5}}, "outputs": [{"id": 701}]},
    {"type": "Camera", "name": "sink", "id": 4, "outputs": [{"id": 702}, {"id": 702}],
     "inputs": [{"name": "in", "outputs": [700, 701, 999]}, {"name": "many", "outputs": [700, 701]}]},
    {"type": "Null", "name": "single", "id": 5, "inputs": [{"name": "in", "outputs": [701, 999]}]}]})";
  GraphManagerLoadState state;
  ComponentGroup* loaded = DeserializeComponents(&state, kFile);
  ASSERT_NE(loaded, nullptr);
  Adopt(loaded);
  graph_post_load(&state, CurrentRoot);
  RecordingComponent *second = Named("second"), *third = Named("third"), *sink = Named("sink");
  ASSERT_TRUE(second && third && sink);
  EXPECT_EQ(second->FindInputPin("many")->connections, std::vector<int32_t>{second->out->id});
  EXPECT_EQ(sink->FindInputPin("in")->connections, (std::vector<int32_t>{third->out->id, second->out->id, 0}));

  const std::string log = log_text();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Components <first> and <second> both declare output id 700; its links go to <second>"), 1u);
  EXPECT_EQ(count("both declare output id"), 1u);  // not for one component listing an id twice
  EXPECT_EQ(count("Input <in> of component <sink> takes one link, but the file gives it 2; all are kept, in node "
                  "order"),
            1u);
  EXPECT_EQ(count("takes one link"), 1u);  // not for "many", nor for a dead link beside a live one
}

struct MalformedCase {
  const char* what;
  const char* text;
  const char* expected;  // part of the error line
};

TEST_F(GraphTest, MalformedTextsAreReportedAndBuildNothing) {
  const MalformedCase cases[] = {
      {"not json", "{\"components\": [", "Failed to parse json content. <case: "},
      {"top level array", "[]", "at <top level>: a group must be an object"},
      {"components object", R"({"components": {}})", "\"components\" must be an array"},
      {"name missing", R"({"components": [{"type": "Null", "id": 1}]})",
       "at <components[0] (Null)>: \"name\" must be a string"},
      {"id text", R"({"components": [{"type": "Null", "name": "a", "id": "1"}]})", "\"id\" must be"},
      {"id negative", R"({"components": [{"type": "Null", "name": "a", "id": -1}]})", "\"id\" must be"},
      {"type number", R"({"components": [{"type": 3}]})", "\"type\" must be a string"},
      {"position without y", R"({"components": [{"type": "Null", "name": "a", "id": 1,
          "visual": {"position": {"x": 1}}}]})", "\"position\" needs numbers"},
      {"position past float range", R"({"components": [{"type": "Null", "name": "a", "id": 1,
          "visual": {"position": {"x": 1, "y": -1e39}}}]})", "\"position\" \"y\" is out of range: -1e+39"},
      {"flag not boolean", R"({"group_is_open": 1})", "\"group_is_open\" must be a boolean"},
      {"nested flag", R"({"groups": [{}, {"group_is_enabled": "yes"}]})",
       "at <groups[1]/>: \"group_is_enabled\" must be a boolean"},
      {"input without name", R"({"components": [{"type": "Null", "name": "a", "id": 1,
          "inputs": [{"outputs": [1]}]}]})", "an input's \"name\" must be a string"},
      {"output id too large", R"({"components": [{"type": "Null", "name": "a", "id": 1,
          "outputs": [{"id": 4294967296}]}]})", "unsigned 32-bit \"id\""},
      {"link not a number", R"({"components": [{"type": "Null", "name": "a", "id": 1,
          "inputs": [{"name": "many", "outputs": ["7"]}]}]})", "a linked output id must be"},
      {"cvar_uuid text", R"({"components": [{"type": "Null", "name": "a", "id": 1,
          "inputs": [{"name": "x", "cvar_uuid": "7"}]}]})", "\"cvar_uuid\" must be"},
      // The first component is fine: the second one's broken variables stop the whole
      // file before anything is made.
      {"variables of a later component", R"({"components": [
          {"type": "Null", "name": "a", "id": 1},
          {"type": "Null", "name": "b", "id": 2, "variables": {"variables": []}}]})",
       "at <components[1] (Null)>: \"variables\" \"branch_name\" must be a string, at <>"},
  };
  for (const MalformedCase& row : cases) {
    SCOPED_TRACE(row.what);
    log_reset_for_tests();
    GraphManagerLoadState state;
    int32_t ids_before = InstanceIdCounter;
    EXPECT_EQ(DeserializeComponents(&state, row.text, std::string("case: ") + row.what), nullptr);
    EXPECT_EQ(InstanceIdCounter, ids_before);  // no component was made
    EXPECT_TRUE(state.output_ids.empty() && state.variables_by_component.empty() &&
                state.variable_pins.empty());
    EXPECT_TRUE(logged(row.expected)) << log_text();
  }

  // Groups nested past any real graph are refused rather than followed.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "{\"groups\": [";
  deep += "{}";
  for (int i = 0; i < 300; ++i) deep += "]}";
  GraphManagerLoadState state;
  EXPECT_EQ(DeserializeComponents(&state, deep), nullptr);
  EXPECT_TRUE(logged("groups nested too deeply"));

  // Through the file loader the error names the file; a missing file gives null too.
  testsupport::write_file(dir_ / "assets" / project_->GraphPath(), R"({"components": [{"type": "Null"}]})");
  EXPECT_EQ(LoadFile(&state, project_->GraphPath()), nullptr);
  EXPECT_TRUE(logged("Malformed graph file <projects/p/graph.json> at <components[0] (Null)>"));
  EXPECT_TRUE(fileLoadFailed(project_->GraphPath()));
  EXPECT_EQ(LoadFile(&state, "projects/none/graph.json"), nullptr);
  EXPECT_FALSE(fileLoadFailed("projects/none/graph.json"));  // nothing there to keep

  // An empty object is an empty graph.
  ComponentGroup* empty = DeserializeComponents(&state, "{}");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->components.empty() && empty->child_groups.empty());
  delete empty;
}

// A graph read with components left out is held only in part: the file is marked with
// what was left out, so that no unattended save writes the rest over it.
TEST_F(GraphTest, AGraphReadInPartIsMarkedAndAWholeOneIsNot) {
  struct Row {
    const char* label;
    const char* text;
    const char* reason;  // null: not marked
  } rows[] = {
      {"whole", R"({"components": [{"type": "Null", "name": "a", "id": 1}], "groups": [{}]})", nullptr},
      {"unknown type", R"({"components": [{"type": "Null", "name": "a", "id": 1},
          {"type": "NoSuchType", "name": "Stranger", "id": 2}]})",
       "component <Stranger> of unknown type <NoSuchType> skipped"},
      {"type without a factory", R"({"groups": [{"components": [{"type": "DestroyModifier", "name": "m", "id": 1}]}]})",
       "component <m> of type <DestroyModifier>, which cannot be created, skipped"},
      {"several left out", R"({"components": [{"type": "null", "name": "x", "id": 1},
          {"type": "Nope", "name": "y", "id": 2}, {"type": "Nope", "name": "z", "id": 3}]})",
       "component <x> of unknown type <null> skipped and 2 more"},
  };
  for (const Row& row : rows) {
    fileLoadStatusResetForTests();
    testsupport::write_file(dir_ / "assets" / project_->GraphPath(), row.text);
    GraphManagerLoadState state;
    state.Init();
    ComponentGroup* loaded = LoadFile(&state, project_->GraphPath());
    ASSERT_NE(loaded, nullptr) << row.label;
    std::string reason;
    EXPECT_EQ(fileLoadFailed(project_->GraphPath(), &reason), row.reason != nullptr) << row.label;
    if (row.reason) { EXPECT_EQ(reason, row.reason) << row.label; }
    Adopt(loaded);
    state.Clear();
  }
}

// A graph whose links are in node order: what is saved, loaded and saved again is the
// same text when the run hands out the same ids.
constexpr const char* kRoundTripFixture = R"({"components": [
  {"type": "Null", "name": "source", "id": 1, "visual": {"position": {"x": 10.5, "y": 0.1}},
   "outputs": [{"id": 21}], "tags": [{"tag": "lit"}]},
  {"type": "Camera", "name": "cam", "id": 2, "visual": {"position": {"x": -4, "y": 50}, "selected": true},
   "outputs": [{"id": 22}, {"id": 23}],
   "inputs": [{"name": "many", "outputs": [21]}, {"name": "amount", "cvar_uuid": 31}],
   "variables": {"branch_name": "cam", "open": true, "color": "#00000000", "variables": [
     {"name": "amount", "type": 0, "uuid": 31, "graph_exposed": true, "value": {"v": 0.75}}]}}],
  "groups": [{"group_name": "inner", "group_is_open": false, "components": [
    {"type": "Camera", "name": "child", "id": 3, "visual": {"position": {"x": 0, "y": 80}},
     "outputs": [{"id": 24}, {"id": 25}], "inputs": [{"name": "child", "outputs": [23]}]},
    {"type": "Light", "name": "bare", "id": 4}]},
    {"group_name": "empty", "group_uuid": 99}]})";

TEST_F(GraphTest, SaveLoadSaveGivesTheSameText) {
  auto load_and_save = [&](ProjectContext* project, const std::string& text, const std::string& file) {
    ProjectContext::MakeCurrent(project);
    InstanceIdCounter = 500000;  // the same ids in both runs
    GraphManagerLoadState state;
    ComponentGroup* loaded = DeserializeComponents(&state, text);
    EXPECT_NE(loaded, nullptr);
    if (!loaded) return std::string();
    Adopt(loaded, project);
    project->root->uuid = 42;  // adopting hands the root the next uuid: the same one in both runs
    graph_post_load(&state, CurrentRoot);
    EXPECT_TRUE(SaveGraph(file));
    return testsupport::read_file(dir_ / file);
  };
  std::string first = load_and_save(project_, kRoundTripFixture, "first.json");
  std::string second = load_and_save(ProjectContext::Create("q"), first, "second.json");
  EXPECT_EQ(first, second);

  // One space per level, keys in byte order, floats as doubles; the child's link to
  // the camera's entity output and the exposed pin survive.
  EXPECT_EQ(first.rfind("{\n \"components\": [\n  {\n   \"id\": ", 0), 0u) << first;
  EXPECT_NE(first.find("\"y\": 0.10000000149011612"), std::string::npos);
  json doc = json::parse(first);
  const json& cam = doc["components"][1];
  EXPECT_EQ(cam["inputs"][2]["cvar_uuid"], 31u);
  EXPECT_EQ(cam["visual"]["selected"], true);
  const json& child = doc["groups"][0]["components"][0];
  EXPECT_EQ(child["inputs"].back()["name"], "child");
  EXPECT_EQ(child["inputs"].back()["outputs"][0], cam["outputs"][1]["id"]);
  EXPECT_EQ(doc["groups"][1], (json{{"group_uuid", 99}, {"group_name", "empty"}, {"group_is_enabled", true},
                                    {"group_is_open", true}, {"group_is_gizmo_enabled", true}}));
}

TEST_F(GraphTest, WriterLeavesOutWhatIsEmptyAndReportsFailedSaves) {
  BareComponent bare("bare");
  json j = json::parse(serialize_component(&bare));
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "type", "uuid", "visual"}));
  EXPECT_EQ(j["visual"], (json{{"position", {{"x", 0.0}, {"y", 0.0}}}}));
  EXPECT_EQ(j["type"], "Light");

  EXPECT_EQ(SerializeComponents({}), "null");
  std::string copied = SerializeComponents({&bare});
  GraphManagerLoadState state;
  ComponentGroup* pasted = DeserializeComponents(&state, copied);
  ASSERT_NE(pasted, nullptr);
  ASSERT_EQ(pasted->components.size(), 1u);
  EXPECT_EQ(pasted->components[0]->name, "bare");
  EXPECT_EQ(pasted->components[0]->uuid, bare.uuid);
  delete pasted;

  // An unsaved variable branch is left out rather than written as an empty string.
  auto* r = static_cast<RecordingComponent*>(make_recording("r"));
  r->GetVariablesNode()->saved = false;
  EXPECT_FALSE(json::parse(serialize_component(r)).contains("variables"));
  delete r;

  EXPECT_FALSE(SaveGraph("no_such_folder/graph.json"));
  EXPECT_TRUE(logged("Failed to write graph file <no_such_folder/graph.json>"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no_such_folder"));
}

TEST_F(GraphTest, ResourceChangesReachTheVariablesAndInputsThatUseThem) {
  auto* producer = static_cast<RecordingComponent*>(make_recording("producer"));
  auto* consumer = static_cast<RecordingComponent*>(make_recording("consumer"));
  CurrentRoot->AddComponent(producer);
  CurrentRoot->AddComponent(consumer);
  TextureResource r;
  r.type = PinTypeTexture;
  r.name = "R";
  TextureResource other;
  other.type = PinTypeTexture;
  other.name = "other";
  producer->out->value = static_cast<Resource*>(&r);
  consumer->texture.text = "R";
  consumer->FindInputPin("in")->connections = {producer->out->id};

  GraphManagerLoadState state;
  graph_post_load(&state, CurrentRoot);
  graph_events().clear();
  CurrentRegistry->NotifyModified(&r);
  EXPECT_EQ(graph_events(), (std::vector<std::string>{"changed:consumer:texture"}));
  EXPECT_EQ(consumer->changed, std::vector<int32_t>{consumer->FindInputPin("in")->id});

  graph_events().clear();
  consumer->changed.clear();
  CurrentRegistry->NotifyModified(&other);  // used by nobody
  EXPECT_TRUE(graph_events().empty());
  EXPECT_TRUE(consumer->changed.empty());

  CurrentRegistry->NotifyReplaced(&r, &other);
  EXPECT_EQ(graph_events(), (std::vector<std::string>{"replaced:consumer:texture:R>other"}));
  EXPECT_EQ(consumer->texture.text, "R");  // the name is not changed here
}

}  // namespace
