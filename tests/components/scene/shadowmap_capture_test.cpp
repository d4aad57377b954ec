// The shadow-map capture on the CPU (no device: its masks are handles without images):
// variables, pins and records, the rebuild rules and the resolution clamp, what its
// entity takes from the variables, its two transforms, and the place of its conversion
// task in a scene player's stage list.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "components/scene/shadowmap_capture.h"
#include "engine/api/texture.h"
#include "engine/core/frame_items.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/scene_driver.h"
#include "scene_fixture.h"
#include "support/test_components.h"

namespace {

constexpr const char* kDepthName = "shadowmapcapturefx/Texture/Depth";
constexpr const char* kMaskName = "shadowmapcapturefx/Texture/Mask";

class ShadowmapCaptureTest : public SceneComponentsTest {
 protected:
  void SetUp() override {
    SceneComponentsTest::SetUp();
    FrameItemList.clear();
  }
  void TearDown() override {
    FrameItemList.clear();
    SceneComponentsTest::TearDown();
  }
  shadowmapcapturefx* MakeCapture(const std::string& name) {
    auto* made = Make<shadowmapcapturefx>(shadowmapcapturefx::kTypeIndex, name);
    made->AddChildPin();
    made->AddEntityPin();
    return made;
  }
  static void Set(shadowmapcapturefx* capture, Cvar& variable, float value) {
    variable.value[0] = value;
    capture->VariableChanged(&variable);
  }
};

TEST_F(ShadowmapCaptureTest, VariablesPinsAndRecords) {
  const VariableRow rows[] = {
      {"type", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
      {"resolution", CvarTypeInt, {1024, 0, 0, 0}, 0, 0, false},
      {"culling", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
      {"position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"rotation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"dimensions", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"near", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 800, false},
      {"far", CvarTypeFloat, {200, 0, 0, 0}, 0, 800, false},
      {"fov", CvarTypeFloat, {90, 0, 0, 0}, 5, 90, false},
      {"excluded tags", CvarTypeText, {0, 0, 0, 0}, 0, 0, false},
  };
  shadowmapcapturefx* capture = MakeCapture("cap");
  ASSERT_NE(capture, nullptr) << "the type table makes a capture";
  EXPECT_EQ(capture->GetTypeName(), "ShadowmapCapture");
  CvarTreeNode* node = capture->GetVariablesNode();
  EXPECT_EQ(node->name, "cap");
  EXPECT_EQ(node->owner, capture);
  expect_variable_table(*node, rows);
  EXPECT_TRUE(capture->IsOnDemand());

  // Outputs in order, then the framework's "entity"; no declared inputs.
  struct PinRow {
    const char* name;
    int32_t type;
    uint32_t flags;
    const void* value;
  } pins[] = {
      {"light", PinTypeLight, 0, capture->light_resource()},
      {"smap", PinTypeTexture, 0, capture->depth_resource()},
      {"smask", PinTypeTexture, OutputPinFlagPreview | OutputPinFlagSquarePreview, capture->mask_resource()},
      {"entity", PinTypeEntity, 0, nullptr},
  };
  ASSERT_EQ(capture->all_outputs.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(pins[i].name);
    const OutputPin* pin = capture->all_outputs[i];
    EXPECT_EQ(pin->name, pins[i].name);
    EXPECT_EQ(pin->type, pins[i].type);
    EXPECT_EQ(pin->flags, pins[i].flags);
    if (pins[i].value) { EXPECT_EQ(pin->value, pins[i].value); }
  }
  ASSERT_EQ(capture->all_inputs.size(), 1u);
  EXPECT_EQ(capture->all_inputs[0]->name, "child");
  Cvar *position = nullptr, *rotation = nullptr, *scale = &capture->fov;
  EXPECT_TRUE(capture->GetTransformVariables(&position, &rotation, &scale));
  EXPECT_EQ(position, &capture->position);
  EXPECT_EQ(rotation, &capture->rotation);
  EXPECT_EQ(scale, nullptr);

  // The records: the light record holds the factory's entity; the texture records
  // are the project's under fixed names; the depth record holds nothing yet.
  EXPECT_EQ(capture->light_resource()->type, resource_type::kLight);
  EXPECT_EQ(capture->light_resource()->name, "cap/light");
  Light* light = capture->light();
  EXPECT_EQ(capture->light_resource()->light, light);
  EXPECT_EQ(light->owner, capture);
  EXPECT_EQ(light->light_type, kLightSpot);
  EXPECT_TRUE(light->shadowcasting);
  EXPECT_FLOAT_EQ(light->fov, 90.0f);
  EXPECT_EQ(light->shadow_map_width, 1024u);
  EXPECT_EQ(light->shadow_map_height, 1024u);
  EXPECT_EQ(get_by_name_type(kDepthName, PinTypeTexture), capture->depth_resource());
  EXPECT_EQ(get_by_name_type(kMaskName, PinTypeTexture), capture->mask_resource());
  EXPECT_EQ(capture->depth_resource()->texture, nullptr);
  ASSERT_NE(capture->mask(), nullptr);
  EXPECT_EQ(capture->mask_resource()->texture, capture->mask());
  EXPECT_EQ(capture->mask()->name, "cap/light/mask");
  EXPECT_EQ(capture->mask()->width, 1024u);
  EXPECT_EQ(capture->mask()->height, 1024u);
  EXPECT_EQ(capture->mask()->type, GFXAPI::IMG_R8);

  capture->SetEntityIndex(1);
  EXPECT_TRUE(light->selected);
  capture->SetEntityIndex(256);  // only the byte counts
  EXPECT_FALSE(light->selected);
}

// The first capture keeps the registry's names; each capture's outputs carry its own
// records. A capture that goes takes its entries out of the registry.
TEST_F(ShadowmapCaptureTest, TwoCapturesShareTheNamesNotTheRecords) {
  shadowmapcapturefx* first = MakeCapture("first");
  shadowmapcapturefx* second = MakeCapture("second");
  EXPECT_EQ(get_by_name_type(kDepthName, PinTypeTexture), first->depth_resource());
  EXPECT_EQ(get_by_name_type(kMaskName, PinTypeTexture), first->mask_resource());
  EXPECT_NE(second->depth_resource(), first->depth_resource());
  EXPECT_NE(second->mask_resource(), first->mask_resource());
  EXPECT_EQ(second->all_outputs[1]->value, second->depth_resource());
  EXPECT_EQ(second->all_outputs[2]->value, second->mask_resource());
  EXPECT_EQ(second->mask_resource()->texture, second->mask());
  EXPECT_NE(second->mask(), first->mask());
  Destroy(first);
  EXPECT_EQ(get_by_name_type(kDepthName, PinTypeTexture), nullptr);
  EXPECT_EQ(get_by_name_type(kMaskName, PinTypeTexture), nullptr);
}

// "resolution" and "type" make a new entity and a new mask (the old entity retired);
// every other variable updates the entity in place. Every change is announced on
// "light".
TEST_F(ShadowmapCaptureTest, RebuildRules) {
  shadowmapcapturefx* capture = MakeCapture("cap");
  auto* listener = new TestComponent("listener");
  CurrentRoot->AddComponent(listener);
  listener->declared_inputs[1]->connections.push_back(capture->all_outputs[0]->id);
  struct Row {
    const char* what;
    Cvar* variable;
    float value;
    bool rebuilds;
  } rows[] = {
      {"resolution", &capture->resolution, 256, true},
      {"type", &capture->type, 1, true},
      {"type back", &capture->type, 0, true},
      {"culling", &capture->culling, 2, false},
      {"position", &capture->position, 3, false},
      {"rotation", &capture->rotation, 30, false},
      {"dimensions", &capture->dimensions, 7, false},
      {"near", &capture->near_plane, 0.5f, false},
      {"far", &capture->far_plane, 50, false},
      {"fov", &capture->fov, 60, false},
      {"excluded tags", &capture->excluded_tags, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Light* before = capture->light();
    // Without a device the masks are bare handles, and a new one may take the freed
    // one's address: the old one is marked instead.
    capture->mask()->name += "#before";
    const size_t retired = entRetiredCount();
    listener->changed.clear();
    Set(capture, *row.variable, row.value);
    EXPECT_EQ(capture->light() != before, row.rebuilds);
    EXPECT_EQ(capture->mask()->name == "cap/light/mask", row.rebuilds);
    capture->mask()->name = "cap/light/mask";
    EXPECT_EQ(entRetiredCount(), retired + (row.rebuilds ? 1 : 0));
    EXPECT_EQ(capture->light_resource()->light, capture->light());
    EXPECT_EQ(capture->mask_resource()->texture, capture->mask());
    EXPECT_EQ(capture->light()->owner, capture);
    EXPECT_EQ(listener->changed, std::vector<int32_t>{listener->declared_inputs[1]->id});
  }
  // The in-place updates reached the entity.
  const Light* light = capture->light();
  EXPECT_EQ(light->shadow_map_width, 256u);
  EXPECT_FLOAT_EQ(light->position[0], 3.0f);
  EXPECT_FLOAT_EQ(light->rotation[0], 30.0f);
  EXPECT_FLOAT_EQ(light->dimensions[0], 7.0f);
  EXPECT_FLOAT_EQ(light->near_plane, 0.5f);
  EXPECT_FLOAT_EQ(light->far_plane, 50.0f);
  EXPECT_FLOAT_EQ(light->fov, 60.0f);
}

// "resolution" is truncated and clamped to 4..8192 wherever an entity and a mask are
// made: by a change, by ApplyVariables (after a load) and by the factory.
TEST_F(ShadowmapCaptureTest, ResolutionClamp) {
  struct Row {
    float value;
    uint32_t size;
  } rows[] = {{0, 4},     {-5, 4},        {3.9f, 4},         {4, 4},
              {12, 12},   {100.7f, 100},  {8192, 8192},      {100000, 8192},
              {std::numeric_limits<float>::quiet_NaN(), 4}};
  shadowmapcapturefx* capture = MakeCapture("cap");
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "resolution " << row.value);
    Set(capture, capture->resolution, row.value);
    EXPECT_EQ(capture->light()->shadow_map_width, row.size);
    EXPECT_EQ(capture->light()->shadow_map_height, row.size);
    EXPECT_FLOAT_EQ(capture->light()->aspect, 1.0f);
    EXPECT_EQ(capture->mask()->width, row.size);
    EXPECT_EQ(capture->mask()->height, row.size);
    capture->resolution.value[0] = row.value;
    capture->ApplyVariables();
    EXPECT_EQ(capture->light()->shadow_map_width, row.size) << "applied";
    EXPECT_EQ(capture->mask()->width, row.size) << "applied";
    EXPECT_EQ(capture->all_outputs[0]->value, capture->light_resource());
  }
}

// "type" 1 (truncated) gives a directional entity; any other value a spot. The entity
// gives no light, casts a shadow, and takes the culling choice as the shadow pass's
// cull mode.
TEST_F(ShadowmapCaptureTest, EntityFromTheVariables) {
  shadowmapcapturefx* capture = MakeCapture("cap");
  capture->dimensions.value[0] = 30.0f;
  capture->dimensions.value[1] = 20.0f;
  struct TypeRow {
    float value;
    int32_t kind;
  } types[] = {{0, kLightSpot}, {1, kLightDirectional}, {1.5f, kLightDirectional}, {2, kLightSpot},
               {-1, kLightSpot}, {0.9f, kLightSpot}};
  for (const TypeRow& row : types) {
    SCOPED_TRACE(testing::Message() << "type " << row.value);
    Set(capture, capture->type, row.value);
    const Light* light = capture->light();
    EXPECT_EQ(light->light_type, row.kind);
    EXPECT_TRUE(light->shadowcasting);
    EXPECT_FLOAT_EQ(light->intensity, 0.0f);
    for (float c : light->colour) EXPECT_FLOAT_EQ(c, 0.0f);
    EXPECT_FALSE(light->volumetric);
    EXPECT_FALSE(light->area);
    EXPECT_FLOAT_EQ(light->roughness_modifier, 0.0f);
    if (row.kind == kLightDirectional) {
      EXPECT_FLOAT_EQ(light->fov, 0.0f);
      EXPECT_FLOAT_EQ(light->directional_extents[0], 30.0f);
      EXPECT_FLOAT_EQ(light->directional_extents[1], 20.0f);
    } else {
      EXPECT_FLOAT_EQ(light->fov, 90.0f);
    }
  }

  struct CullRow {
    float value;
    GFXAPI::CullMode mode;
  } culls[] = {{0, GFXAPI::CullMode::None},
               {1, GFXAPI::CullMode::Front},
               {2, GFXAPI::CullMode::Back},
               {2.9f, GFXAPI::CullMode::Back},
               {-3, GFXAPI::CullMode::None}};
  for (const CullRow& row : culls) {
    SCOPED_TRACE(testing::Message() << "culling " << row.value);
    Set(capture, capture->culling, row.value);
    EXPECT_EQ(capture->light()->culling_mode, row.mode);
  }
  Set(capture, capture->culling, 7);  // past the choices: unchanged
  EXPECT_EQ(capture->light()->culling_mode, GFXAPI::CullMode::None);

  capture->excluded_tags.text = "floor\nglass";
  capture->VariableChanged(&capture->excluded_tags);
  EXPECT_EQ(capture->light()->shadow_exclusion_tags, "floor\nglass");
}

// The registered item carries T * R, from which the scene player takes the light's
// shadow view; the editor's item T * R * S (a spot's S = diag(w, w, f), w spanning the
// far plane). A point the CPU projects through the player's shadow view and the
// light's projection lands where the capture's frustum says it should.
TEST_F(ShadowmapCaptureTest, ItemTransformAndShadowView) {
  sceneplayerfx* player = MakePlayer("sp");
  shadowmapcapturefx* capture = MakeCapture("cap");
  Link(player, player->fx, capture->all_outputs[0]);
  ASSERT_EQ(player->scene->lights.size(), 1u);
  const float position[3] = {1, 2, -3}, rotation[3] = {0, 30, 0};
  for (int i = 0; i < 3; ++i) {
    capture->position.value[i] = position[i];
    capture->rotation.value[i] = rotation[i];
  }
  Set(capture, capture->fov, 60);
  Set(capture, capture->far_plane, 20);
  Set(capture, capture->near_plane, 0.5f);

  FrameRenderLists lists;
  process_graph_frame(&lists, Timestep{});
  const RenderItem* item = nullptr;
  for (const RenderItem& i : lists.items)
    if (i.owner == capture) item = &i;
  ASSERT_NE(item, nullptr);
  Matrix rigid;
  matFromEulerDegrees(rigid, rotation[0], rotation[1], rotation[2]);
  for (int r = 0; r < 3; ++r) rigid.at(r, 3) = position[r];
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(item->transform.m[i], rigid.m[i], 1e-5f) << "item element " << i;

  // The editor's item: each rotated axis scaled (w, w, f).
  item->callback(nullptr, item->transform, Renderer::Geometry, Timestep{});
  item->callback(nullptr, item->transform, Renderer::Deferred, Timestep{});
  ASSERT_EQ(FrameItemList.size(), 2u) << "whatever the pass";
  const FrameItem& gizmo = FrameItemList[0];
  EXPECT_EQ(gizmo.value, 2);
  const float w = 2.0f * 20.0f * std::tan(60.0f / 180.0f * static_cast<float>(M_PI) / 2.0f);
  const float scale[3] = {w, w, 20.0f};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(gizmo.local.at(r, c), rigid.at(r, c) * scale[c], 1e-4f) << r << c;
    EXPECT_FLOAT_EQ(gizmo.local.at(r, 3), position[r]);
  }

  // The player's shadow entry for the capture's light: view = inverse of T * R.
  scene_update_active_camera();
  std::vector<RenderStageEntry> stages;
  player->RegisterRenderTasks(&lists, stages);
  const RenderStageEntry* shadow = nullptr;
  for (const RenderStageEntry& e : stages)
    if (e.pass == Renderer::Shadowmap && e.camera == capture->light()) shadow = &e;
  ASSERT_NE(shadow, nullptr);
  // A point straight ahead of the capture at distance d, off the axis by (x, y).
  struct Row {
    float x, y, d;
  } points[] = {{0, 0, 10}, {2, -1, 5}, {-3, 2, 15}};
  const float t = std::tan(60.0f / 180.0f * static_cast<float>(M_PI) / 2.0f);
  for (const Row& row : points) {
    SCOPED_TRACE(testing::Message() << row.x << " " << row.y << " " << row.d);
    const float local[4] = {row.x, row.y, row.d, 1.0f};
    float world[4], in_view[4], clip[4];
    vecMulMatrix4(local, world, rigid);
    vecMulMatrix4(world, in_view, shadow->view);
    vecMulMatrix4(in_view, clip, shadow->projection);
    EXPECT_NEAR(in_view[2], row.d, 1e-4f) << "no scale in the view";
    EXPECT_NEAR(clip[0] / clip[3], row.x / (row.d * t), 1e-4f);
    EXPECT_NEAR(clip[1] / clip[3], row.y / (row.d * t), 1e-4f);
    const float n = 0.5f, f = 20.0f;
    EXPECT_NEAR(clip[2] / clip[3], f / (f - n) * (1.0f - n / row.d), 1e-4f);
  }
}

// The conversion task depends on the capture's own Deferred item stage, so the stage
// list puts it right after that stage, between ShadowmapFinalize and ShadowmapCleanup.
// Without a scene player there is no such stage and no conversion that frame.
TEST_F(ShadowmapCaptureTest, ConversionTaskBetweenFinalizeAndCleanup) {
  shadowmapcapturefx* capture = MakeCapture("cap");
  struct Row {
    const char* what;
    bool player;
  } rows[] = {{"no scene player", false}, {"with a scene player", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sceneplayerfx* player = nullptr;
    if (row.player) {
      player = MakePlayer("sp");
      Link(player, player->fx, capture->all_outputs[0]);
    }
    FrameRenderLists lists;
    if (!row.player) {
      // Pulled by something that is no scene player.
      process_component(&lists, capture, Timestep{}, 12345);
    } else {
      process_graph_frame(&lists, Timestep{});
      scene_update_active_camera();
    }
    ASSERT_EQ(lists.tasks.size(), 1u);
    EXPECT_EQ(lists.tasks[0].owner, capture);
    ASSERT_EQ(lists.tasks[0].dependencies.size(), 1u);
    EXPECT_EQ(lists.tasks[0].dependencies[0].owner, capture);
    EXPECT_EQ(lists.tasks[0].dependencies[0].pass, Renderer::Deferred);

    std::vector<RenderStageEntry> stages;
    build_render_stage_list(stages, CurrentRoot, &lists);
    auto find = [&](auto match) {
      for (size_t i = 0; i < stages.size(); ++i)
        if (match(stages[i])) return static_cast<int>(i);
      return -1;
    };
    const int task = find([&](const RenderStageEntry& e) { return e.task && e.task->owner == capture; });
    if (!row.player) {
      EXPECT_EQ(task, -1);
      capture->frame_stamp = 0;
      continue;
    }
    const int finalize = find([](const RenderStageEntry& e) { return e.pass == Renderer::ShadowmapFinalize; });
    const int cleanup = find([](const RenderStageEntry& e) { return e.pass == Renderer::ShadowmapCleanup; });
    const int deferred = find(
        [&](const RenderStageEntry& e) { return e.item && e.item->owner == capture && e.pass == Renderer::Deferred; });
    ASSERT_GE(task, 0);
    ASSERT_GE(finalize, 0);
    EXPECT_GT(task, finalize);
    EXPECT_LT(task, cleanup);
    EXPECT_EQ(task, deferred + 1) << "directly after the capture's Deferred stage";
    EXPECT_EQ(stages[static_cast<size_t>(task)].pass, Renderer::Function);
  }
}

}  // namespace
