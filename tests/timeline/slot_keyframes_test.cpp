// Keyframes of a mesh renderer's material slot that the project's model grows only after
// the timeline loaded: sequencer.json names "Material 5" roughness, which the project
// file held while the renderer had four slots. The track waits on the variable the file
// reader made, and when the model comes during the session the slot's own variable
// takes it over: the keys play on the slot and the timeline file still holds them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/scene/meshrenderer.h"
#include "components/scene/scene_fixture.h"
#include "engine/core/graph/graph_load.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/material_table.h"
#include "support/test_dirs.h"
#include "support/timeline_hooks.h"
#include "timeline/keyframes.h"
#include "timeline/sequencer.h"
#include "timeline/sequencer_file.h"

namespace {

constexpr uint64_t kRendererUuid = 7340031005ull;
constexpr uint64_t kRoughnessUuid = 7340032001ull;  // past 32 bits

class SlotKeyframesTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    sequencer_reset_for_tests();
    ProjectList.push_back(project_);
  }
  void TearDown() override {
    sequencer_reset_for_tests();
    SceneTest::TearDown();
    for (Object* object : objects_) {
      geomDestroy(object->geometry);
      delete object;
    }
  }
  // A model of `surfaces` surfaces registered under the name the renderer asks for.
  void RegisterModel(uint32_t surfaces) {
    GeometryInformation* geometry = geomCreate(3, 1, 0, surfaces, {});
    ASSERT_NE(geometry, nullptr);
    objects_.push_back(entCreateObject(geometry));
    auto list = std::make_unique<ObjectListResource>();
    list->type = PinTypeObjects;
    list->name = "statue.glb/mesh/0";
    list->objects = {objects_.back()};
    CurrentRegistry->Insert(list->name, list.get());
    lists_.push_back(std::move(list));
  }
  // The frame driver's part of a frame: the keyframed values, then the graph.
  static void Frame(int frame) {
    frame_materials_begin_frame();
    ApplyKeyframes(frame);
    RunFrame(frame);
  }
  // The keys of the roughness track as the current project's timeline file holds them.
  static std::vector<std::pair<int, double>> StoredKeys() {
    std::vector<std::pair<int, double>> keys;
    const nlohmann::json file = nlohmann::json::parse(SequencerManager::Text());
    for (const nlohmann::json& component : file["components"]) {
      if (component["uuid"] != kRendererUuid) continue;
      for (const nlohmann::json& variable : component.value("cvars", nlohmann::json::array()))
        if (variable["uuid"] == kRoughnessUuid)
          for (const nlohmann::json& key : variable["keyframes"]) keys.emplace_back(key["frame"], key["v0"]);
    }
    return keys;
  }

  std::vector<Object*> objects_;
  std::vector<std::unique_ptr<ObjectListResource>> lists_;
  testsupport::TimelineHooksScope timeline_hooks_;  // as start-up fills the core's rows
};

TEST_F(SlotKeyframesTest, KeysOfAStoredSlotVariablePlayOnTheSlotGrownAfterTheTimelineLoaded) {
  const std::string graph = R"({"components": [
    {"type": "Sceneplayer", "name": "sp", "id": 1,
     "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}, {"id": 26}],
     "inputs": [{"name": "child", "outputs": [31]}]},
    {"type": "Meshrenderer", "name": "statue", "id": 5, "uuid": 7340031005, "outputs": [{"id": 31}],
     "variables": {"branch_name": "statue", "variables": [{"name": "object", "type": 10,
       "value": {"resource_name": "statue.glb/mesh/0", "resource_type": 5}}],
      "children": [{"branch_name": "materials", "children": [
        {"branch_name": "Material 5", "variables": [
          {"name": "roughness", "type": 0, "uuid": 7340032001, "value": {"v": 0.0625}}]}]}]}}]})";
  const std::string timeline = R"({"global": {"frame_end": 300, "frame_current": 0, "loop_start": 0,
      "loop_end": 0, "export_variables": true},
    "projects": [{"name": "p", "ranges": [{"frame_start": 0, "frame_end": 300}]}],
    "components": [{"uuid": 7340031005, "cvars": [{"uuid": 7340032001, "linear": true, "keyframes": [
      {"frame": 0, "v0": 0.25, "v1": 0, "v2": 0, "v3": 0, "ease_in": true},
      {"frame": 100, "v0": 0.75, "v1": 0, "v2": 0, "v3": 0}]}]}]})";

  // The session starts without the model: the project loads as the program loads it.
  GraphManagerLoadState state;
  ComponentGroup* loaded = DeserializeComponents(&state, graph);
  ASSERT_NE(loaded, nullptr);
  adopt_loaded_graph(CurrentRoot, loaded);
  graph_post_load(&state, CurrentRoot);
  meshrendererfx* r = nullptr;
  for (EngineComponent* c : CurrentRoot->components)
    if (auto* renderer = dynamic_cast<meshrendererfx*>(c)) r = renderer;
  ASSERT_NE(r, nullptr);
  testsupport::write_file(dir_ / "assets" / project_->SequencerPath(), timeline);
  ASSERT_TRUE(SequencerManager::Load(project_->SequencerPath()));
  ASSERT_EQ(r->slots.size(), 4u);
  const Cvar* stored = CvarTreeFindByUuid(kRoughnessUuid, r->GetVariablesNode());
  ASSERT_NE(stored, nullptr);
  ASSERT_TRUE(Sequencer::HasKeyframes(stored)) << "the track waits on the variable the file reader made";
  Frame(0);
  EXPECT_EQ(r->current_object, nullptr);

  // The model comes (loaded from the resource manager): the next frame grows the slots.
  RegisterModel(6);
  Frame(1);
  ASSERT_EQ(r->slots.size(), 6u);
  MaterialSlot& slot = r->slots[5];
  EXPECT_EQ(slot.roughness.uuid, kRoughnessUuid);
  EXPECT_TRUE(Sequencer::HasKeyframes(&slot.roughness));
  if (const KeyframeTrack* track = Sequencer::FindTrack(&slot.roughness)) {
    EXPECT_TRUE(track->linear) << "the track's flags and easing come along";
    EXPECT_EQ(track->ownerUuid, kRendererUuid);
  }
  EXPECT_EQ(Sequencer::Keyframes().size(), 1u) << "one track, the slot's";

  // The keys play on the slot's variable and reach the surface's material entry.
  struct At {
    int frame;
    float roughness;
  } ats[] = {{50, 0.375f}, {100, 0.75f}, {0, 0.25f}};  // eased in: 0.25 + 0.5 * 0.5^2 at frame 50
  for (const At& at : ats) {
    SCOPED_TRACE(at.frame);
    Frame(at.frame);
    EXPECT_FLOAT_EQ(slot.roughness.value[0], at.roughness);
    ASSERT_GT(r->frame_material_index[5], 0);
    EXPECT_FLOAT_EQ(FrameMaterials.slots[r->frame_material_index[5]].roughness, at.roughness);
  }

  // The timeline file the session writes at exit still holds the keys, under the uuid
  // the file and graph.json name the variable by.
  const std::vector<std::pair<int, double>> expected = {{0, 0.25}, {100, 0.75}};
  EXPECT_EQ(StoredKeys(), expected) << SequencerManager::Text();
}

}  // namespace
