// The scene player's stage list on the CPU: the entries it appends for items and lights
// (as "pass owner" lines), the excluded-tag split, each player's own stage records, and
// the fog and voxel-lighting record with and without a voxelizer.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "components/scene/sceneplayer.h"
#include "components/scene/voxelizer.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/frame/voxel_fog_settings.h"
#include "scene_fixture.h"

namespace {

// One line per entry: the pass, then the item's owner or the task's owner, and for a
// shadow entry the light it is drawn for.
std::vector<std::string> describe(const std::vector<RenderStageEntry>& stages) {
  std::vector<std::string> lines;
  for (const RenderStageEntry& e : stages) {
    std::string line = Renderer::GetPassName(e.pass);
    const EngineComponent* owner = e.item ? e.item->owner : (e.task ? e.task->owner : nullptr);
    line += " " + (owner ? owner->name : std::string("-"));
    if (e.pass == Renderer::Shadowmap && e.camera) line += " @" + e.camera->name;
    lines.push_back(line);
  }
  return lines;
}

// The player's stage lines from RenderBegin on, given the lines of the item entries.
std::vector<std::string> stage_list(const std::string& player, const std::vector<std::string>& geometry,
                                    const std::vector<std::string>& shadows, const std::vector<std::string>& deferred,
                                    const std::vector<std::string>& raytraced, bool background) {
  std::vector<std::string> out = {"RenderBegin " + player};
  for (const std::string& g : geometry) out.push_back("Geometry " + g);
  for (const std::string& s : shadows) out.push_back("Shadowmap " + s);
  for (const char* stage : {"ShadowmapFinalize", "GeometryPartition", "Voxelization"})
    out.push_back(std::string(stage) + " " + player);
  for (const std::string& d : deferred) out.push_back("Deferred " + d);
  out.push_back("ComponentPicking " + player);
  out.push_back("DownscaleShadowmaps " + player);
  for (const std::string& r : raytraced) out.push_back("Deferred " + r);
  for (const char* stage : {"RTShadowbuffer", "VolumetricFog", "VoxelLighting", "ScreenSpaceAmbientOcclusion"})
    out.push_back(std::string(stage) + " " + player);
  if (background) out.push_back("Background " + player);
  for (const char* stage : {"VoxelizationDebug", "Lighting", "RenderEnd", "RenderWireframe", "Composite",
                            "ShadowmapCleanup"})
    out.push_back(std::string(stage) + " " + player);
  return out;
}

class ScenePlayerStages : public SceneTest {
 protected:
  void TearDown() override {
    DeferredScreenSpaceReflections = false;
    SceneTest::TearDown();
  }

  // An item of the component, at the given translation.
  static void Item(FrameRenderLists& lists, EngineComponent* owner, float x = 0.0f) {
    RenderItem item;
    Matrix m = matIdentity();
    m.m[3] = x;
    render_item_init(item, [](Camera*, const Matrix&, int32_t, Timestep) {}, owner, m);
    lists.Push(item);
  }

  // A light publisher whose light belongs to it, in the player's lights.
  Light* AddLight(sceneplayerfx* player, PublisherComponent* publisher, const std::string& excluded = "") {
    Light* light = publisher->light();
    light->owner = publisher;
    light->intensity = 1.0f;
    light->shadow_exclusion_tags = excluded;
    player->scene->lights.push_back(light);
    return light;
  }
};

TEST_F(ScenePlayerStages, StageListForItemsAndLights) {
  sceneplayerfx* player = MakePlayer("sp");
  PublisherComponent* a = MakePublisher("a", PinTypeTexture);
  PublisherComponent* b = MakePublisher("b", PinTypeTexture);
  b->tags = {"floor", "glass"};
  PublisherComponent* l1 = MakePublisher("l1", PinTypeLight);
  PublisherComponent* l2 = MakePublisher("l2", PinTypeLight);
  PublisherComponent* l3 = MakePublisher("l3", PinTypeLight);  // registers no item
  AddLight(player, l1);
  Light* light2 = AddLight(player, l2, "metal\nglass");
  AddLight(player, l3, "glass");

  FrameRenderLists lists;
  Item(lists, player);
  Item(lists, a);
  Item(lists, l2, 1.0f);
  Item(lists, b);
  Item(lists, l1);
  Item(lists, l2, 5.0f);  // the light's own item is its component's last

  struct Row {
    const char* what;
    float type;  // "Background" "Type"
    bool background;
  } rows[] = {{"EnvMap", 1.0f, true}, {"Color", 0.0f, false}, {"EnvMap, a fraction", 1.7f, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    player->background_type.value[0] = row.type;
    std::vector<RenderStageEntry> stages;
    player->RegisterRenderTasks(&lists, stages);
    const std::vector<std::string> all = {"sp", "a", "l2", "b", "l1", "l2"};
    const std::vector<std::string> shadows = {"sp @l1", "a @l1", "l2 @l1", "b @l1", "l1 @l1", "l2 @l1",
                                              "sp @l2", "a @l2", "l2 @l2", "l1 @l2", "l2 @l2"};
    EXPECT_EQ(describe(stages), stage_list("sp", all, shadows, all, {}, row.background));

    // Stage entries: identity matrices and the active camera; shadow entries: the light,
    // the inverse of its own item's transform, its first cascade projection.
    for (const RenderStageEntry& e : stages) {
      if (e.task) {
        EXPECT_EQ(e.camera, player->scene->active_camera);
        const Matrix identity = matIdentity();
        EXPECT_EQ(std::memcmp(&e.view, &identity, sizeof(Matrix)), 0);
        EXPECT_EQ(e.task->owner, player);
      } else if (e.pass == Renderer::Shadowmap && e.camera == light2) {
        EXPECT_FLOAT_EQ(e.view.m[3], -5.0f);
        EXPECT_FLOAT_EQ(light2->world.m[3], 5.0f);
        EXPECT_EQ(std::memcmp(&e.projection, &light2->shadow_projections[0], sizeof(Matrix)), 0);
      } else if (e.pass == Renderer::Geometry || e.pass == Renderer::Deferred) {
        EXPECT_EQ(e.camera, player->scene->active_camera);
        EXPECT_EQ(std::memcmp(&e.view, &player->scene->active_camera->view, sizeof(Matrix)), 0);
      }
    }
  }
}

TEST_F(ScenePlayerStages, NoLightsStillFinalizeAndCleanUp) {
  sceneplayerfx* player = MakePlayer("sp");
  FrameRenderLists lists;
  Item(lists, player);
  std::vector<RenderStageEntry> stages;
  player->RegisterRenderTasks(&lists, stages);
  EXPECT_EQ(describe(stages), stage_list("sp", {"sp"}, {}, {"sp"}, {}, true));
}

// The ray tracer's items go into the G-buffer after the picking and downscaling stages.
TEST_F(ScenePlayerStages, RaytracerItemsAfterPickingAndDownscaling) {
  const int raytracer_row = component_type_find("Raytracer");
  component_type_set_factory_for_tests(raytracer_row, [](const std::string& name) -> EngineComponent* {
    return new PublisherComponent(name, component_type_find("Raytracer"), PinTypeTexture);
  });
  EngineComponent* rt = ComponentTypeRegistry[raytracer_row].factory("rt");
  CurrentRoot->AddComponent(rt);
  sceneplayerfx* player = MakePlayer("sp");
  ASSERT_EQ(player->raytracer, rt);
  PublisherComponent* a = MakePublisher("a", PinTypeTexture);
  FrameRenderLists lists;
  Item(lists, rt);
  Item(lists, a);
  Item(lists, rt);
  std::vector<RenderStageEntry> stages;
  player->RegisterRenderTasks(&lists, stages);
  EXPECT_EQ(describe(stages), stage_list("sp", {"rt", "a", "rt"}, {}, {"a"}, {"rt", "rt"}, true));
  component_type_set_factory_for_tests(raytracer_row, nullptr);
}

// Only the first 31 lines of a light's excluded tags stand alone; the 32nd holds the
// rest of the text. Empty lines name nothing.
TEST_F(ScenePlayerStages, ExcludedTagLines) {
  std::string forty;
  for (int i = 1; i <= 40; ++i) forty += "t" + std::to_string(i) + (i < 40 ? "\n" : "");
  std::string rest;
  for (int i = 32; i <= 40; ++i) rest += "t" + std::to_string(i) + (i < 40 ? "\n" : "");
  std::vector<std::string_view> lines;
  split_excluded_tags(forty, lines);
  ASSERT_EQ(lines.size(), 32u);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(lines[i], "t" + std::to_string(i + 1)) << i;
  EXPECT_EQ(lines[31], rest);

  struct Row {
    const char* text;
    std::vector<std::string> lines;
  } rows[] = {{"", {}}, {"a", {"a"}}, {"a\n\nb\n", {"a", "b"}}, {"\n", {}}};
  for (const Row& row : rows) {
    split_excluded_tags(row.text, lines);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), row.lines) << "text \"" << row.text << "\"";
  }

  // Through the stage list: a component tagged t5 is excluded, one tagged t35 is not
  // (that line is part of the 32nd), one tagged with the whole rest is.
  sceneplayerfx* player = MakePlayer("sp");
  PublisherComponent* five = MakePublisher("five", PinTypeTexture);
  PublisherComponent* late = MakePublisher("late", PinTypeTexture);
  PublisherComponent* whole = MakePublisher("whole", PinTypeTexture);
  five->tags = {"t5"};
  late->tags = {"t35"};
  whole->tags = {rest};
  PublisherComponent* l = MakePublisher("l", PinTypeLight);
  AddLight(player, l, forty);
  FrameRenderLists lists;
  Item(lists, l);
  Item(lists, five);
  Item(lists, late);
  Item(lists, whole);
  std::vector<RenderStageEntry> stages;
  player->RegisterRenderTasks(&lists, stages);
  EXPECT_EQ(describe(stages), stage_list("sp", {"l", "five", "late", "whole"}, {"l @l", "late @l"},
                                         {"l", "five", "late", "whole"}, {}, true));
}

// More distinct excluded tags than the per-item masks hold (3 lights of 31 lines): the
// lines are still matched one by one.
TEST_F(ScenePlayerStages, ManyDistinctExcludedTags) {
  sceneplayerfx* player = MakePlayer("sp");
  PublisherComponent* glass = MakePublisher("glass", PinTypeTexture);
  PublisherComponent* only2 = MakePublisher("only2", PinTypeTexture);
  glass->tags = {"glass"};
  only2->tags = {"x", "l2_17"};
  FrameRenderLists lists;
  std::vector<std::string> shadows;
  for (const char* name : {"l1", "l2", "l3"}) {
    std::string text = "glass";
    for (int i = 0; i < 30; ++i) text += "\n" + std::string(name) + "_" + std::to_string(i);
    PublisherComponent* l = MakePublisher(name, PinTypeLight);
    AddLight(player, l, text);
    Item(lists, l);
  }
  Item(lists, glass);
  Item(lists, only2);
  for (const char* light : {"l1", "l2", "l3"}) {
    for (const char* item : {"l1", "l2", "l3"}) shadows.push_back(std::string(item) + " @" + light);
    if (std::string(light) != "l2") shadows.push_back(std::string("only2 @") + light);
  }
  std::vector<RenderStageEntry> stages;
  player->RegisterRenderTasks(&lists, stages);
  const std::vector<std::string> all = {"l1", "l2", "l3", "glass", "only2"};
  EXPECT_EQ(describe(stages), stage_list("sp", all, shadows, all, {}, true));
}

// Each player's entries run that player's own stage records.
TEST_F(ScenePlayerStages, TwoPlayersRunTheirOwnStages) {
  sceneplayerfx* first = MakePlayer("first");
  sceneplayerfx* second = MakePlayer("second");
  first->ssr.value[0] = 1.0f;
  second->ssr.value[0] = 0.0f;
  FrameRenderLists lists;
  std::vector<RenderStageEntry> stages;
  first->RegisterRenderTasks(&lists, stages);
  const size_t first_count = stages.size();
  second->RegisterRenderTasks(&lists, stages);
  ASSERT_EQ(stages.size(), 2 * first_count);
  EXPECT_EQ(describe({stages.begin(), stages.begin() + first_count}), stage_list("first", {}, {}, {}, {}, true));
  EXPECT_EQ(describe({stages.begin() + first_count, stages.end()}), stage_list("second", {}, {}, {}, {}, true));

  // The voxel-lighting stage stores its player's reflection switch.
  for (const RenderStageEntry& e : stages) {
    if (e.pass != Renderer::VoxelLighting) continue;
    ASSERT_NE(e.task, nullptr);
    e.task->callback(e.camera, Timestep{});
    EXPECT_EQ(DeferredScreenSpaceReflections, e.task->owner == first) << e.task->owner->name;
  }
  EXPECT_NE(&first->StageTask(SceneStage::Lighting), &second->StageTask(SceneStage::Lighting));
}

// The voxelization stage reaches the player's voxelizer, only when the player has one
// and it is a voxelizer: a stand-in in the voxelizer's row is left alone. Without a
// ray tracer there is no scene, so the voxelizer's stage switches its lighting off.
TEST_F(ScenePlayerStages, VoxelizationStageReachesOnlyARealVoxelizer) {
  const int raytracer_row = component_type_find("Raytracer");
  const int voxelizer_row = component_type_find("Voxelizer");
  sceneplayerfx* player = MakePlayer("sp");
  auto run = [&] {
    for (SceneStage stage : {SceneStage::GeometryPartition, SceneStage::Voxelization})
      player->StageTask(stage).callback(player->scene->active_camera, Timestep{2.0f, 0.0f, false});
  };
  run();  // no ray tracer, no voxelizer: nothing to reach
  MakePublisher("rt", PinTypeTexture, raytracer_row);
  EngineComponent* stand_in = MakePublisher("vx", PinTypeTexture, voxelizer_row);
  player->ApplyVariables();
  ASSERT_EQ(player->voxelizer, stand_in);
  run();  // stand-ins in both rows are not a ray tracer or a voxelizer: left alone

  Destroy(stand_in);
  auto* voxelizer = new voxelizationfx("vx");  // made directly: no programs needed here
  CurrentRoot->AddComponent(voxelizer);
  player->ApplyVariables();
  ASSERT_EQ(player->voxelizer, voxelizer);
  voxelizer->block.enabled = 1;
  run();
  EXPECT_EQ(voxelizer->block.enabled, 0) << "the stage ran on the voxelizer, which has no scene";
}

struct FieldRow {
  const char* what;
  size_t offset;
  float without_voxelizer;  // the new voxelizer's block, switched off
  float with_voxelizer;     // the voxelizer's block
};

float field(const VoxelFogSettings& s, size_t offset, bool byte) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&s);
  if (byte) return bytes[offset];
  if (offset >= 116 && offset < 124) {
    int32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return static_cast<float>(v);
  }
  float v;
  std::memcpy(&v, bytes + offset, 4);
  return v;
}

// The record from a player's variables over the voxelizer's block; without a voxelizer
// over the block a new voxelizer starts with, its voxel lighting off.
TEST_F(ScenePlayerStages, VoxelFogParamsWithAndWithoutAVoxelizer) {
  sceneplayerfx* player = MakePlayer("sp");
  sceneplayerfx::VolumetricFog& f = player->volumetric_fog;
  f.temporal_accumulation.value[0] = 0.6f;
  f.scattering.value[0] = 12.0f;
  f.trace_step.value[0] = 70.0f;
  f.sampling_mip.value[0] = 2.5f;
  const float offset[3] = {0.5f, 1.5f, 2.5f}, tint[4] = {0.2f, 0.3f, 0.4f, 0.0f};
  std::memcpy(f.noise_offset.value, offset, sizeof(offset));
  std::memcpy(f.tint.value, tint, sizeof(tint));
  f.noise_base.value[0] = 0.25f;
  f.noise_strength.value[0] = 0.75f;
  f.absorption.value[0] = 1.25f;
  f.luminance_ceiling.value[0] = 4.0f;

  // A voxelizer block of distinct values: field i holds 100 + i (bytes hold 200 + i).
  static VoxelFogSettings block;
  for (int i = 0; i < 31; ++i) {
    const float v = 100.0f + static_cast<float>(i);
    std::memcpy(reinterpret_cast<uint8_t*>(&block) + i * 4, &v, 4);
  }
  auto* bytes = reinterpret_cast<uint8_t*>(&block);
  bytes[48] = 0;
  bytes[49] = 201, bytes[50] = 202, bytes[51] = 203;
  for (int i = 0; i < 8; ++i) bytes[92 + i] = static_cast<uint8_t>(210 + i);
  block.diffuse_samples = 7;
  block.specular_samples = 9;

  const FieldRow rows[] = {
      {"light smoothing position", 0, 5, 100},   {"light smoothing normal", 4, 1, 101},
      {"light smoothing colour", 8, 1, 102},     {"light falloff", 12, 1, 103},
      {"occlusion falloff", 16, 1, 104},         {"trace distance scale", 20, 1, 105},
      {"reprojection tolerance", 24, 20, 106},   {"temporal accumulation", 28, 0.6f, 0.6f},
      {"trace max range", 32, 4096, 108},        {"scattering", 36, 12, 12},
      {"trace step", 40, 70, 70},                {"sampling mip", 44, 2.5f, 2.5f},
      {"noise offset x", 52, 0.5f, 0.5f},        {"noise offset y", 56, 1.5f, 1.5f},
      {"noise offset z", 60, 2.5f, 2.5f},        {"tint red", 64, 0.2f, 0.2f},
      {"tint green", 68, 0.3f, 0.3f},            {"tint blue", 72, 0.4f, 0.4f},
      {"noise base", 76, 0.25f, 0.25f},          {"noise strength", 80, 0.75f, 0.75f},
      {"absorption", 84, 1.25f, 1.25f},          {"luminance ceiling", 88, 4, 4},
      {"illumination blend", 100, 1, 125},       {"illumination gamma", 104, 0.57f, 126},
      {"occlusion blend", 108, 0.125f, 127},     {"occlusion gamma", 112, 0.75f, 128},
      {"diffuse samples", 116, 3, 7},            {"specular samples", 120, 1, 9},
  };
  const FieldRow byte_rows[] = {
      {"fog on", 48, 1, 1},        {"fog byte 1", 49, 0, 201}, {"fog byte 2", 50, 0, 202},
      {"fog byte 3", 51, 0, 203},  {"enabled", 92, 0, 210},    {"diffuse", 93, 1, 211},
      {"specular", 94, 1, 212},    {"denoise diffuse", 95, 1, 213}, {"denoise specular occlusion", 98, 1, 216},
      {"unused byte", 99, 0, 217},
  };

  auto* voxelizer = new voxelizationfx("vx");  // made directly: no programs needed here
  CurrentRoot->AddComponent(voxelizer);
  voxelizer->block = block;
  for (bool with : {false, true}) {
    SCOPED_TRACE(with ? "with a voxelizer" : "without a voxelizer");
    player->voxelizer = with ? voxelizer : nullptr;
    VoxelFogSettings params;
    std::memset(&params, 0xAB, sizeof(params));
    player->FillVoxelFogParams(params);
    for (const FieldRow& row : rows)
      EXPECT_FLOAT_EQ(field(params, row.offset, false), with ? row.with_voxelizer : row.without_voxelizer) << row.what;
    for (const FieldRow& row : byte_rows)
      EXPECT_EQ(field(params, row.offset, true), with ? row.with_voxelizer : row.without_voxelizer) << row.what;
  }

  // The fog-on byte: "Enabled" on and "Strength" above 0.
  struct FogRow {
    float enabled, strength;
    uint8_t on;
  } fog_rows[] = {{1, 0.1f, 1}, {1, 0, 0}, {0, 0.1f, 0}, {0.4f, 3, 0}, {0.6f, 0.01f, 1}};
  for (const FogRow& row : fog_rows) {
    f.enabled.value[0] = row.enabled;
    f.strength.value[0] = row.strength;
    VoxelFogSettings params;
    player->FillVoxelFogParams(params);
    EXPECT_EQ(params.fog_enabled, row.on) << "enabled " << row.enabled << " strength " << row.strength;
  }
}

}  // namespace
