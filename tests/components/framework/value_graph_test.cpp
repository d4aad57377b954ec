#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "engine/core/graph/graph_load.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/graph/graph_save.h"
#include "engine/renderer/render_lists.h"
#include "graph_json_compare.h"
#include "system/file_load_status.h"
#include "value_fixture.h"
#include "value_graph_text.h"

namespace {

using nlohmann::json;

using ValueGraphTest = ValueTest;

// A linear value drives the exposed "position" of a component that runs every frame:
// the variable follows it frame after frame, on the axes its switches let through. A
// value component nothing consumes never runs.
TEST_F(ValueGraphTest, ALinkedValueDrivesAnExposedVariableEveryFrame) {
  Load(R"({"components": [
    {"type": "Null", "name": "consumer", "id": 1, "uuid": 2001,
     "inputs": [{"name": "position", "cvar_uuid": 8001, "outputs": [21]}],
     "variables": {"branch_name": "consumer", "variables": [
       {"name": "position", "type": 5, "graph_exposed": true, "uuid": 8001, "value": {"x": 9, "y": 9, "z": 9}}]}},
    {"type": "ValueLinear", "name": "ramp", "id": 2, "uuid": 2002, "outputs": [{"id": 21}],
     "variables": {"branch_name": "ramp", "variables": [
       {"name": "frequency", "type": 0, "value": {"v": 2}},
       {"name": "OutputY", "type": 9, "value": {"v": 0}},
       {"name": "Values", "type": 12, "value": {"text": "from the file"}}]}},
    {"type": "ValueWave", "name": "idle", "id": 3, "uuid": 2003, "outputs": [{"id": 22}]}]})");
  EXPECT_FALSE(fileLoadFailed("projects/p/graph.json")) << "every component was created: the graph loads whole";
  auto* consumer = Named<ConsumerComponent>("consumer");
  auto* ramp = Named<valuelinearfx>("ramp");
  auto* idle = Named<valuewavefx>("idle");
  ASSERT_TRUE(consumer && ramp && idle);

  // Before the first Process the output holds zeros, all axes applied.
  const auto* published =
      static_cast<const ValueOutput*>(graph_output_resource(CurrentRoot, ramp->all_outputs[0]->id, PinTypeValue));
  ASSERT_EQ(published, &ramp->output());
  EXPECT_EQ(published->values, (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(published->mask, 7);

  const struct {
    float time;
    std::vector<float> seen;
    const char* shown;
  } frames[] = {
      {0.5f, {1, 9, 1}, "X:      1 Y:      1 Z:      1"},
      {1.0f, {2, 9, 2}, "X:      2 Y:      2 Z:      2"},
      {1.25f, {2.5f, 9, 2.5f}, "X:    2.5 Y:    2.5 Z:    2.5"},
  };
  for (const auto& frame : frames) {
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{frame.time, 0.0f, false});
    ASSERT_FALSE(consumer->seen.empty());
    EXPECT_EQ(consumer->seen.back(), frame.seen) << "t " << frame.time;
    EXPECT_EQ(ramp->values.text, frame.shown) << "t " << frame.time;
    EXPECT_EQ(published->mask, 5);
  }
  EXPECT_EQ(consumer->seen.size(), 3u);
  EXPECT_EQ(idle->frame_stamp, 0) << "nothing consumes it";
  EXPECT_EQ(idle->values.text, "");
  EXPECT_EQ(idle->output().values, (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(idle->output().mask, 7);

  // "Values" is shown, never saved, even when a file held it; what the user set is.
  ASSERT_TRUE(SaveGraph((dir_ / "saved.json").string()));
  const json saved = json::parse(testsupport::read_file(dir_ / "saved.json"));
  std::vector<std::string> names;
  for (const json& component : saved["components"]) {
    if (component["name"] != "ramp") continue;
    for (const json& v : component["variables"]["variables"]) names.push_back(v["name"].get<std::string>());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"base", "frequency", "scale", "wrap ar", "OutputX", "OutputY",
                                             "OutputZ"}));
  EXPECT_EQ(testsupport::read_file(dir_ / "saved.json").find("\"Values\""), std::string::npos);
}

// Now that its components can be created, a graph of value components loads whole and
// so is saved over at exit: the save must hold everything the file held for them.
TEST_F(ValueGraphTest, ASavedGraphKeepsEverythingItsFileHeld) {
  Load(kSixValueGraph);
  EXPECT_FALSE(fileLoadFailed("projects/p/graph.json"));
  EXPECT_FALSE(logged("No pin")) << log_text();
  auto* swing = Named<valuewavefx>("swing");
  ASSERT_NE(swing, nullptr);
  EXPECT_EQ(swing->type.value[0], 7.0f) << "a stored choice beyond the options is kept as it is";

  const json saved = json::parse(serialize_component_group(CurrentRoot));
  EXPECT_TRUE(graph_compare::keeps_everything(json::parse(kSixValueGraph), saved));

  // Loaded again from what was saved, it saves the same (run ids aside).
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
}

}  // namespace
