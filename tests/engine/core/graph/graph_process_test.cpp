/*
 * Checks one frame of the component graph: the order in which components run, how linked values
 * and resources reach exposed variables, which camera becomes active, and how cycles travel from
 * loading to drawing. The graph tests build recording components under the current project's root,
 * run process_graph_frame and compare the event list behind graph_events(). That list is shared,
 * so it is cleared right before the frame under test. In the cyclic test the call order matters:
 * graph_post_load comes before the first frame, and process_graph_frame fills the lists that
 * build_render_stage_list then turns into ordered stages.
 */
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>

#include "engine/core/graph/graph_load.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/value_output.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "../graph_fixture.h"
#include "system/app_state.h"

namespace {

// The search resumes one character after each match, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One project frame: components named by letters (lower case: on demand) and links
// "xy" from x's output to y's "many" input.
struct OrderCase {
  const char* what;
  std::string components;
  std::vector<std::string> links;
  std::string processed;  // letters in the order Process ran
};

// Components that are not on demand act as starting points in listing order, and each one's inputs
// run before it. In the row "Cba", C is the only starting point; it needs b, which needs a, so the
// result is "abC".
TEST_F(GraphTest, ProcessingOrder) {
  const std::vector<OrderCase> cases = {
      {"only on-demand components: nothing runs", "ab", {"ab"}, ""},
      {"no links: the listing order", "ABC", {}, "ABC"},
      {"inputs first, whatever the listing order", "Cba", {"ab", "bC"}, "abC"},
      {"a producer shared by two roots runs once, before the first", "XYs", {"sX", "sY"}, "sXY"},
      {"unconsumed on-demand component stays idle", "Ab", {}, "A"},
      {"cycle: the link back is not followed", "AB", {"AB", "BA"}, "BA"},
      {"component linked to itself", "A", {"AA"}, "A"},
  };
  for (const OrderCase& row : cases) {
    SCOPED_TRACE(row.what);
    // A separate project for each row gives it its own root, so components of earlier rows cannot
    // run in this frame. The row's text doubles as the project name.
    ProjectContext::MakeCurrent(ProjectContext::Create(row.what));
    for (char letter : row.components) {
      auto* c = static_cast<RecordingComponent*>(make_recording(std::string(1, letter)));
      // The cast matters because islower is undefined for negative char values other than EOF.
      c->on_demand = std::islower(static_cast<unsigned char>(letter));
      CurrentRoot->AddComponent(c);
    }
    auto named = [&](char letter) { return Named(std::string(1, letter)); };
    for (const std::string& link : row.links) {
      named(link[1])->FindInputPin("many")->connections.push_back(named(link[0])->out->id);
    }

    graph_events().clear();
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{});
    std::string processed;
    for (const std::string& event : graph_events()) {
      // rfind with position 0 can only match at the start, so this is a prefix test. "process:"
      // has eight characters, and substr(8) leaves the component's letter.
      if (event.rfind("process:", 0) == 0) processed += event.substr(8);
    }
    EXPECT_EQ(processed, row.processed);
  }
  // In the cycle row the walk starts at A, goes to its input B and there meets A again, still
  // unfinished. The link from A into B is therefore the one dropped and reported, and B runs
  // before A.
  EXPECT_TRUE(logged("Graph cycle: <A> feeds <B>"));
}

struct PullCase {
  const char* what;
  float before[3];
  std::vector<float> values;
  // One bit for each float that may be written: 1 lets only x through, 7 all three.
  int32_t mask;
  float after[3];
  int notifications;
};

// Each row sets a starting position, publishes values on a producer's pin and runs one frame. A
// notification is expected only if a masked float really changed, and just one however many floats
// did.
TEST_F(GraphTest, ExposedPinsPullValuesAndResourcesBeforeProcess) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const PullCase cases[] = {
      {"one float, mask x", {0, 0, 0}, {5}, 1, {5, 0, 0}, 1},
      {"two floats, mask x only", {0, 0, 0}, {1, 2}, 1, {1, 0, 0}, 1},
      {"three floats", {0, 0, 0}, {1, 2, 3}, 7, {1, 2, 3}, 1},
      {"four floats copy nothing", {0, 0, 0}, {1, 2, 3, 4}, 7, {0, 0, 0}, 0},
      {"the same value does not notify", {1, 2, 3}, {1, 2, 3}, 7, {1, 2, 3}, 0},
      {"only z changes", {1, 2, 3}, {1, 2, 9}, 7, {1, 2, 9}, 1},
      {"mask 0", {1, 2, 3}, {4, 5, 6}, 0, {1, 2, 3}, 0},
      {"NaN counts as different", {nan, 0, 0}, {nan}, 1, {nan, 0, 0}, 1},
  };
  for (const PullCase& row : cases) {
    SCOPED_TRACE(row.what);
    ProjectContext::MakeCurrent(ProjectContext::Create(row.what));
    auto* consumer = static_cast<RecordingComponent*>(make_recording("c"));
    auto* producer = static_cast<RecordingComponent*>(make_recording("p"));
    // On demand, the producer runs only because the consumer links to it. It is also listed after
    // the consumer, so its earlier run comes from the link and not from the listing.
    producer->on_demand = true;
    CurrentRoot->AddComponent(consumer);
    CurrentRoot->AddComponent(producer);
    ValueOutput value("p/internal/output");
    value.values = row.values;
    value.mask = row.mask;
    producer->AddOutputPin("value", PinTypeValue)->value = static_cast<Resource*>(&value);
    consumer->position.graph_exposed = true;
    // The "position" pin exists only once the flag is set and the exposure updated, so both must
    // precede the lookup below.
    consumer->UpdateVariableExposure(&consumer->position);
    InputPin* pin = consumer->FindInputPin("position");
    ASSERT_NE(pin, nullptr);
    // Index 1 is the value pin added above; the component's own output comes before it.
    pin->connections = {producer->all_outputs[1]->id};
    for (int i = 0; i < 3; ++i) consumer->position.value[i] = row.before[i];

    graph_events().clear();
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{});
    for (int i = 0; i < 3; ++i) {
      // NaN never equals itself, so EXPECT_EQ would fail even on the right result. The same
      // property makes the NaN row notify although the bits look unchanged.
      if (std::isnan(row.after[i])) {
        EXPECT_TRUE(std::isnan(consumer->position.value[i])) << i;
      } else {
        EXPECT_EQ(consumer->position.value[i], row.after[i]) << i;
      }
    }
    EXPECT_EQ(std::count(graph_events().begin(), graph_events().end(), "changed:c:position"), row.notifications);
    // The variable is in place when the component and its producer have run.
    EXPECT_EQ(graph_events().back(), "process:c");
  }

  // Several links: each is applied in turn, the last one wins; a link to an output of
  // another type is not read as a value.
  ProjectContext::MakeCurrent(ProjectContext::Create("several"));
  auto* consumer = static_cast<RecordingComponent*>(make_recording("c"));
  CurrentRoot->AddComponent(consumer);
  ValueOutput first("first"), second("second");
  first.values = {1, 1, 1};
  second.values = {2, 2, 2};
  TextureResource texture;
  texture.type = PinTypeTexture;
  texture.name = "T1";
  std::vector<int32_t> ids;
  // The casts give the braced list a single element type; with three different pointer types the
  // loop could not deduce one.
  for (Resource* published : {static_cast<Resource*>(&first), static_cast<Resource*>(&texture),
                              static_cast<Resource*>(&second)}) {
    auto* p = static_cast<RecordingComponent*>(make_recording("p"));
    p->on_demand = true;
    CurrentRoot->AddComponent(p);
    OutputPin* out = published->type == PinTypeValue ? p->AddOutputPin("value", PinTypeValue) : p->out;
    out->value = published;
    ids.push_back(out->id);
  }
  consumer->position.graph_exposed = true;
  consumer->UpdateVariableExposure(&consumer->position);
  consumer->FindInputPin("position")->connections = ids;
  graph_events().clear();
  FrameRenderLists lists;
  process_graph_frame(&lists, Timestep{});
  EXPECT_EQ(consumer->position.value[0], 2.0f);
  // One notification for the step to 1 and one for the step to 2; the texture link between them
  // adds none.
  EXPECT_EQ(std::count(graph_events().begin(), graph_events().end(), "changed:c:position"), 2);

  // A resource pin follows its first link only, and only when the name differs.
  consumer->texture.graph_exposed = true;
  consumer->UpdateVariableExposure(&consumer->texture);
  InputPin* resource_pin = consumer->FindInputPin("texture");
  ASSERT_NE(resource_pin, nullptr);
  EXPECT_EQ(resource_pin->accepted_types, std::vector<int32_t>{PinTypeTexture});
  TextureResource t2, t3;
  t2.type = t3.type = PinTypeTexture;
  t2.name = "T2";
  t3.name = "T3";
  std::vector<int32_t> texture_ids;
  for (TextureResource* published : {&texture, &t2, &t3}) {
    auto* p = static_cast<RecordingComponent*>(make_recording("tex"));
    p->on_demand = true;
    p->out->value = static_cast<Resource*>(published);
    CurrentRoot->AddComponent(p);
    texture_ids.push_back(p->out->id);
  }
  resource_pin->connections = texture_ids;
  CurrentRegistry->Insert("T1", &texture);
  // Hiding position again keeps its "changed" events out of the exact list compared below.
  consumer->position.graph_exposed = false;
  consumer->UpdateVariableExposure(&consumer->position);
  for (int frame = 0; frame < 2; ++frame) {
    graph_events().clear();
    process_graph_frame(&lists, Timestep{});
    std::vector<std::string> expected;
    // Frame 0 goes from an empty name to T1, so both events appear. In frame 1 the name already
    // matches and the list stays empty.
    if (frame == 0) expected = {"replaced:c:texture:->T1", "changed:c:texture"};
    std::vector<std::string> calls;
    for (const std::string& e : graph_events()) {
      if (e.rfind("process:", 0) != 0) calls.push_back(e);
    }
    EXPECT_EQ(calls, expected) << "frame " << frame;
  }
  EXPECT_EQ(consumer->texture.text, "T1");
  resource_pin->connections.front() = texture_ids[1];  // now T2: the old one is found by name
  graph_events().clear();
  process_graph_frame(&lists, Timestep{});
  // The frame ends with the replacement, the change notice and "process:c", which puts the
  // replacement third from the end.
  EXPECT_EQ(graph_events()[graph_events().size() - 3], "replaced:c:texture:T1>T2");
}

TEST_F(GraphTest, ActiveCameraOfTheSceneplayer) {
  scene_update_active_camera();  // no scene player yet: nothing happens

  std::unique_ptr<sceneplayerfx> player(static_cast<sceneplayerfx*>(sceneplayerfx::Create("player")));
  Camera* one = entCreateCamera(60.0f);
  Camera* two = entCreateCamera(60.0f);
  one->name = "one";
  two->name = "two";
  player->scene->cameras.push_back(one);
  player->scene->cameras.push_back(two);
  FrameRenderLists lists;
  player->Process(&lists, Timestep{});
  ASSERT_EQ(CurrentScenePlayer, player.get());

  // The float index is truncated and clamped to the three cameras, the player's own at 0 and the
  // two added ones: 2.7 gives 2, 0.99 gives 0, -1 gives 0 and 9 gives 2. NaN falls back to 0.
  const std::pair<float, size_t> cases[] = {{0.0f, 0}, {2.7f, 2},  {-1.0f, 0}, {9.0f, 2},
                                            {1.2f, 1}, {0.99f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  player->shadowsplit.value[0] = 0.3f;
  for (const auto& [index_value, expected] : cases) {
    SCOPED_TRACE(index_value);
    // Resetting every camera shows which one this call wrote to; otherwise the 33 from an earlier
    // row would remain.
    for (Camera* c : player->scene->cameras) c->fov = 60.0f;
    player->fov.value[0] = 33.0f;
    player->camera_idx.value[0] = index_value;
    scene_update_active_camera();
    Camera* chosen = player->scene->cameras[expected];
    EXPECT_EQ(player->controller->followed_camera, chosen);
    EXPECT_EQ(player->debug_string.text, "Camera:" + chosen->name);
    EXPECT_EQ(chosen->fov, expected == 0 ? 33.0f : 60.0f);  // only the player's own camera
    EXPECT_FLOAT_EQ(chosen->split_weight, 0.3f);
    // The scene renders through the controller's camera, which follows the chosen one; the chosen
    // camera itself is not made active.
    EXPECT_EQ(player->scene->active_camera, player->controller->camera);
  }

  player->camera_idx.value[0] = 0.0f;
  scene_update_active_camera();
  // The unjittered matrix has to be copied before the jitter settings change, as the later call
  // overwrites the projection in place.
  Matrix plain = player->controller->camera->projection;
  // A fixed jitter point: n = 4, range 2.
  player->taa.jitter_index.value[0] = 3.0f;
  player->taa.jitter_range.value[0] = 2.0f;
  scene_update_active_camera();
  const float width = static_cast<float>(RenderSize.width);
  // Index 3 means the fourth Halton point: 1/8 in base 2 and 4/9 in base 3. With range 2 the x
  // offset is 2 * 0.125 - 1 = -0.75 before scaling, and the y offset is 8/9 - 1 = -1/9.
  EXPECT_FLOAT_EQ(player->controller->camera->projection.m[2], plain.m[2] + (2.0f * 0.125f - 1.0f) / width * 2.0f);
  EXPECT_FLOAT_EQ(player->controller->camera->projection.m[6], plain.m[6] + (2.0f * 4.0f / 9.0f - 1.0f) / width * 2.0f);
  EXPECT_EQ(player->controller->camera->projection.m[0], plain.m[0]);
  // Only the player's own camera stays in the scene, so no pointer to the two deleted ones is left
  // when the player is destroyed at the end of the test.
  player->scene->cameras.resize(1);
  delete one;
  delete two;
}

TEST_F(GraphTest, CyclicGraphLoadsReportsAndRendersFrames) {
  // A and B feed each other through outputs 12 and 13, and S reads its own output 14, giving one
  // cycle of two components and one of a single component.
  constexpr const char* kCyclic = R"({"components": [
    {"type": "Sceneplayer", "name": "player", "id": 1},
    {"type": "Null", "name": "A", "id": 2, "outputs": [{"id": 12}], "inputs": [{"name": "many", "outputs": [13]}]},
    {"type": "Null", "name": "B", "id": 3, "outputs": [{"id": 13}], "inputs": [{"name": "many", "outputs": [12]}]},
    {"type": "Null", "name": "S", "id": 4, "outputs": [{"id": 14}], "inputs": [{"name": "in", "outputs": [14]}]}]})";
  GraphManagerLoadState state;
  ComponentGroup* loaded = DeserializeComponents(&state, kCyclic);
  ASSERT_NE(loaded, nullptr);
  Adopt(loaded);
  graph_post_load(&state, CurrentRoot);
  EXPECT_TRUE(logged("Dependency cycle"));

  // The items of A and B wait for each other as well.
  RecordingComponent *a = Named("A"), *b = Named("B");
  a->push_item = b->push_item = true;
  // A second, separate cycle: this one is between render items, so it is met when stages are
  // ordered and not when components are processed.
  a->item_dependencies = {{b, Renderer::Geometry}};
  b->item_dependencies = {{a, Renderer::Geometry}};
  int a_entries = 0, b_entries = 0;  // item entries the stage lists gave each component
  size_t stage_cycles_after_first_frame = 0;
  for (int frame = 0; frame < 3; ++frame) {
    graph_events().clear();
    // The graph's part of a project frame (the renderer's needs a device): process,
    // order the stages, draw the staged items.
    const Timestep timestep{frame / 60.0f, frame ? 1 / 60.0f : 0.0f, false};
    FrameRenderLists lists;
    process_graph_frame(&lists, timestep);
    scene_update_active_camera();
    std::vector<RenderStageEntry> stages;
    build_render_stage_list(stages, CurrentRoot, &lists);
    for (RenderStageEntry& stage : stages) {
      // Stages without an item have no callback to run.
      if (!stage.item) continue;
      stage.item->callback(stage.camera, stage.item->transform, stage.pass, timestep);
      a_entries += stage.item->owner == a;
      b_entries += stage.item->owner == b;
    }
    // A is reached first but pulls in B, so B runs before it; S follows despite its link to
    // itself. Drawing adds no events, or this exact comparison would fail.
    EXPECT_EQ(graph_events(), (std::vector<std::string>{"process:B", "process:A", "process:S"}));
    if (frame == 0) stage_cycles_after_first_frame = count_of(log_text(), "Render stage dependency cycle");
  }
  // Every frame staged both (the scene player stages each item once per pass it draws in).
  EXPECT_GE(a_entries, 3);
  // Each staged entry is drawn exactly once, so the cycle neither loses nor repeats a draw.
  EXPECT_EQ(a->draws, a_entries);
  EXPECT_EQ(b->draws, b_entries);
  EXPECT_EQ(a_entries, b_entries);
  ASSERT_NE(CurrentScenePlayer, nullptr);
  EXPECT_EQ(CurrentScenePlayer->name, "player");
  // Reported once for the run, not once per frame.
  EXPECT_EQ(count_of(log_text(), "Graph cycle: <A> feeds <B>"), 1u);
  EXPECT_EQ(count_of(log_text(), "Graph cycle: <S> feeds <S>"), 1u);
  // The stage cycle is met in each pass that stages the two items: reported where it
  // closes in the first frame, and never again.
  EXPECT_GE(stage_cycles_after_first_frame, 1u);
  // An equal count after three frames shows that the later two reported nothing new.
  EXPECT_EQ(count_of(log_text(), "Render stage dependency cycle"), stage_cycles_after_first_frame);
}

}  // namespace
