#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "components/scene/camera_jitter.h"
#include "engine/core/cvar_file.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/scene_render_settings.h"
#include "scene_fixture.h"

namespace {

struct VariableRow {
  const char* branch;  // "" for the player's own branch
  const char* name;
  int type;
  std::array<float, 4> initial;
  float min, max;
  bool keyframed;
};

// In registration order, branch by branch.
const std::vector<VariableRow>& variable_table() {
  static const std::vector<VariableRow> rows = {
      {"", "debug_string", CvarTypeText, {0, 0, 0, 0}, 0, 0, false},
      {"", "camera_idx", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, true},
      {"", "fov", CvarTypeFloat, {45, 0, 0, 0}, 5, 120, true},
      {"", "near", CvarTypeFloat, {0.01f, 0, 0, 0}, 0.01f, 10, false},
      {"", "far", CvarTypeFloat, {0.1f, 0, 0, 0}, 1, 1000, false},
      {"", "ambient", CvarTypeColor, {0.3f, 0.3f, 0.3f, 1}, 0, 0, false},
      {"", "fill", CvarTypeColor, {0.1f, 0.1f, 0.1f, 1}, 0, 0, false},
      {"", "fog color", CvarTypeColor, {0, 0, 0, 1}, 0, 0, false},
      {"", "fog color blend", CvarTypeFloat, {1, 0, 0, 0}, 0, 1, false},
      {"", "fog range", CvarTypeFloat, {1000, 0, 0, 0}, 10, 10000, true},
      {"", "fog height", CvarTypeFloat, {1000, 0, 0, 0}, 10, 10000, false},
      {"", "fog height density", CvarTypeFloat, {0.2f, 0, 0, 0}, 0, 1, false},
      {"", "envmap", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"", "envmap intensity", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, true},
      {"", "shadowsplit", CvarTypeFloat, {0.75f, 0, 0, 0}, 0.1f, 0.995f, false},
      {"", "Screen Space Reflections", CvarTypeBool, {0, 0, 0, 0}, 0, 1, false},
      {"", "SSR Depth Thickness", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 5, false},
      {"", "SSR Strength", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 5, false},
      {"", "Screen Space Ambient Occlusion", CvarTypeBool, {0, 0, 0, 0}, 0, 1, true},
      {"", "SSAO Intensity", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, true},
      {"", "SSAO Bias", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, false},
      {"", "SSAO Radius", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, true},
      {"", "SSAO Specular From Diffuse", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, false},
      {"", "VX Occlusion Strength", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 1, true},
      {"", "VX Illumination Strength", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 1, true},
      {"", "VX Illumination Base Strength", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, true},
      {"", "Occlusion Base Strength", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, false},
      {"", "RT Strength", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, true},
      {"Volumetric Fog", "Enabled", CvarTypeBool, {1, 0, 0, 0}, 0, 1, true},
      {"Volumetric Fog", "Merge Function", CvarTypeChoice, {0, 0, 0, 0}, 0, 1, false},
      {"Volumetric Fog", "Strength", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 3, true},
      {"Volumetric Fog", "Intensity", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 10, true},
      {"Volumetric Fog", "Scattering", CvarTypeFloat, {10, 0, 0, 0}, 0, 50, false},
      {"Volumetric Fog", "Sampling Mip", CvarTypeFloat, {3.5f, 0, 0, 0}, 0, 4, true},
      {"Volumetric Fog", "Trace Step", CvarTypeFloat, {50, 0, 0, 0}, 10, 500, true},
      {"Volumetric Fog", "Absopbtion Factor", CvarTypeFloat, {0.5f, 0, 0, 0}, 0, 5, true},
      {"Volumetric Fog", "Tint Color", CvarTypeColor, {1, 1, 1, 0}, 0, 0, false},
      {"Volumetric Fog", "Noise Base", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 1, true},
      {"Volumetric Fog", "Noise Strength", CvarTypeFloat, {1, 0, 0, 0}, 0, 1, true},
      {"Volumetric Fog", "Temporal Accumulation Factor", CvarTypeFloat, {0.75f, 0, 0, 0}, 0, 1, false},
      {"Volumetric Fog", "Luminance Ceiling", CvarTypeFloat, {3, 0, 0, 0}, 0, 10, false},
      {"Volumetric Fog", "Noise Offset", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"Volumetric Light", "Strength", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 3, true},
      {"Volumetric Light", "Density", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 3, true},
      {"Volumetric Light", "Max Height", CvarTypeFloat, {1000, 0, 0, 0}, 0, 10000, true},
      {"Background", "Type", CvarTypeChoice, {1, 0, 0, 0}, 0, 1, true},
      {"TAA", "New Frame Blend Factor", CvarTypeFloat, {0.25f, 0, 0, 0}, 0, 1, false},
      {"TAA", "Neighborhood Clamp Gamma", CvarTypeFloat, {0.75f, 0, 0, 0}, 0, 1, false},
      {"TAA", "Camera Jitter Range", CvarTypeFloat, {0, 0, 0, 0}, 0, 4, false},
      {"TAA", "Jitter Sequence Index", CvarTypeFloat, {-1, 0, 0, 0}, -1, 8, false},
      {"TAA", "Setup For Screenshots", CvarTypeBool, {0, 0, 0, 0}, 0, 1, false},
      {"Transparencies", "Blend Mode", CvarTypeChoice, {0, 0, 0, 0}, 0, 1, true},
  };
  return rows;
}

struct FoundVariable {
  std::string branch;
  Cvar* variable;
};

// The player's variables as the tree holds them, own branch first, then each child in
// order; the controller's branch is left out.
std::vector<FoundVariable> player_variables(CvarTreeNode* top) {
  std::vector<FoundVariable> found;
  for (Cvar* v : top->variables) found.push_back({"", v});
  for (CvarTreeNode* child : top->children) {
    if (child->name == "controller") continue;
    for (Cvar* v : child->variables) found.push_back({child->name, v});
  }
  return found;
}

std::vector<std::string> option_names(const Cvar& choice) {
  std::vector<std::string> names;
  for (const char* const* o = choice.options; o && *o; ++o) names.push_back(*o);
  return names;
}

using ScenePlayerTest = SceneTest;

TEST_F(ScenePlayerTest, VariablesFollowTheTable) {
  sceneplayerfx* player = MakePlayer("sp");
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(ComponentTypeRegistry[0].type_name, "Sceneplayer");
  EXPECT_EQ(player->type_index, 0);
  CvarTreeNode* top = player->GetVariablesNode();
  EXPECT_EQ(top->name, "sp");
  EXPECT_EQ(top->parent, nullptr);
  EXPECT_EQ(top->owner, player);

  std::vector<std::string> branches;
  for (CvarTreeNode* child : top->children) branches.push_back(child->name);
  EXPECT_EQ(branches, (std::vector<std::string>{"controller", "Volumetric Fog", "Volumetric Light", "Background",
                                                "TAA", "Transparencies"}));
  // The controller's own six, in its order.
  std::vector<std::string> controller;
  for (Cvar* v : top->children.front()->variables) controller.push_back(v->name);
  EXPECT_EQ(controller, (std::vector<std::string>{"sensitivity", "position", "direction", "up", "detached",
                                                  "follow detached"}));
  for (CvarTreeNode* child : top->children) {
    const bool owned = child->name == "Volumetric Fog" || child->name == "Background" ||
                       child->name == "Transparencies";
    EXPECT_EQ(child->owner, owned ? player : nullptr) << child->name;
  }

  const std::vector<FoundVariable> found = player_variables(top);
  const std::vector<VariableRow>& rows = variable_table();
  ASSERT_EQ(found.size(), rows.size());
  ASSERT_EQ(rows.size(), 52u);
  int keyframed = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const VariableRow& row = rows[i];
    const Cvar& v = *found[i].variable;
    SCOPED_TRACE(std::string("row ") + std::to_string(i + 1) + " " + row.branch + "/" + row.name);
    EXPECT_EQ(found[i].branch, row.branch);
    EXPECT_EQ(v.name, row.name);
    EXPECT_EQ(v.type, row.type);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(v.value[c], row.initial[c]) << "component " << c;
    EXPECT_FLOAT_EQ(v.min, row.min);
    EXPECT_FLOAT_EQ(v.max, row.max);
    EXPECT_EQ(v.keyframeable, row.keyframed);
    EXPECT_EQ(v.unsaved, std::string(row.name) == "debug_string");
    EXPECT_EQ(v.show_alpha, row.type != CvarTypeColor);  // alpha hidden on the four colours
    keyframed += row.keyframed;
  }
  EXPECT_EQ(keyframed, 25);
  EXPECT_EQ(player->envmap.text, "env_texture::default");
  EXPECT_EQ(player->envmap.resource_type, PinTypeEnvironmentMap);
  EXPECT_EQ(player->debug_string.text, "");
  EXPECT_EQ(option_names(player->volumetric_fog.merge_function),
            (std::vector<std::string>{"Blend Color via Density", "Inverse Blending"}));
  EXPECT_EQ(option_names(player->background_type), (std::vector<std::string>{"Color", "EnvMap"}));
  EXPECT_EQ(option_names(player->blend_mode), (std::vector<std::string>{"Additive", "Alpha Blend"}));

  // The camera index's range follows the cameras at each ApplyVariables.
  player->ApplyVariables();
  EXPECT_FLOAT_EQ(player->camera_idx.max, 0.0f);
}

TEST_F(ScenePlayerTest, VariablesRoundTripThroughVariablesJson) {
  sceneplayerfx* player = MakePlayer("sp");
  std::vector<FoundVariable> found = player_variables(player->GetVariablesNode());
  // Values no default has: row i gets i + 0.5 in every component.
  for (size_t i = 0; i < found.size(); ++i) {
    Cvar& v = *found[i].variable;
    for (float& c : v.value) c = static_cast<float>(i) + 0.5f;
    if (v.type == CvarTypeChoice || v.type == CvarTypeBool) v.value[0] = static_cast<float>(i % 2);
  }
  player->envmap.text = "env/other";
  player->debug_string.text = "Camera:shown only";
  const std::string path = (std::filesystem::current_path() / "variables.json").string();
  ASSERT_TRUE(CvarTreeSave(player->GetVariablesNode(), path));
  std::vector<std::array<float, 4>> saved;
  for (const FoundVariable& f : found) {
    saved.push_back({f.variable->value[0], f.variable->value[1], f.variable->value[2], f.variable->value[3]});
  }
  Destroy(player);

  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str().find("debug_string"), std::string::npos) << "display only: never written";

  sceneplayerfx* again = MakePlayer("sp");
  ASSERT_NE(CvarTreeLoadFromString(text.str(), CvarTreeTargetNode, again->GetVariablesNode(), "variables.json"),
            nullptr);
  found = player_variables(again->GetVariablesNode());
  ASSERT_EQ(found.size(), saved.size());
  for (size_t i = 0; i < found.size(); ++i) {
    const Cvar& v = *found[i].variable;
    SCOPED_TRACE(found[i].branch + "/" + v.name);
    if (v.type == CvarTypeText) {
      EXPECT_EQ(v.text, "");  // not stored
      continue;
    }
    if (v.type == CvarTypeResource) continue;
    const int components = v.type == CvarTypeColor ? 4 : v.type == CvarTypeVec3 ? 3 : 1;
    for (int c = 0; c < components; ++c) EXPECT_FLOAT_EQ(v.value[c], saved[i][c]) << "component " << c;
  }
  EXPECT_EQ(again->envmap.text, "env/other");
}

TEST_F(ScenePlayerTest, PinsAndPublishedResources) {
  sceneplayerfx* player = MakePlayer("sp");
  player->AddChildPin();  // as the graph loader and the node editor do
  player->AddEntityPin();

  struct InputRow {
    const char* name;
    std::vector<int32_t> accepted;
  };
  const InputRow inputs[] = {{"fx", {PinTypeObjects, PinTypeLight, PinTypeEffectEntity}},
                             {"cmr", {PinTypeCamera}},
                             {"child", {PinTypeEntity}}};
  ASSERT_EQ(player->all_inputs.size(), std::size(inputs));
  for (size_t i = 0; i < std::size(inputs); ++i) {
    SCOPED_TRACE(inputs[i].name);
    EXPECT_EQ(player->all_inputs[i]->name, inputs[i].name);
    EXPECT_EQ(player->all_inputs[i]->accepted_types, inputs[i].accepted);
    EXPECT_TRUE(player->all_inputs[i]->several_links);
  }

  struct OutputRow {
    const char* name;
    int32_t type;
    const char* resource;  // null: not a registered record
  };
  const OutputRow outputs[] = {{"img", PinTypeCameraImage, "Scene Output Color Depth"},
                               {"txt depth", PinTypeTexture, "Scene Output Depth"},
                               {"txt tags", PinTypeTexture, "Scene Output Tags"},
                               {"txt color", PinTypeTexture, "Scene Output Color"},
                               {"txt normal", PinTypeTexture, "Scene Output Normal"},
                               {"entity", PinTypeEntity, nullptr}};
  ASSERT_EQ(player->all_outputs.size(), std::size(outputs));
  for (size_t i = 0; i < std::size(outputs); ++i) {
    const OutputRow& row = outputs[i];
    SCOPED_TRACE(row.name);
    const OutputPin* pin = player->all_outputs[i];
    EXPECT_EQ(pin->name, row.name);
    EXPECT_EQ(pin->type, row.type);
    EXPECT_EQ(pin->flags, 0u);
    if (!row.resource) continue;
    auto* record = static_cast<Resource*>(pin->value);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, row.resource);
    EXPECT_EQ(record->type, row.type);
    EXPECT_EQ(CurrentRegistry->resources.at(row.resource), record);
    if (row.type == PinTypeTexture) EXPECT_EQ(static_cast<TextureResource*>(record)->texture, nullptr);
  }
  const CameraImageResource& image = *player->color_depth;
  EXPECT_TRUE(image.intermediate);  // never taken as the project's colour
  EXPECT_EQ(image.camera, nullptr);
  EXPECT_EQ(image.output_image, nullptr);
  EXPECT_EQ(image.second_target, nullptr);
  EXPECT_FLOAT_EQ(image.embedded_camera.fov, 90.0f);
  EXPECT_FLOAT_EQ(image.embedded_camera.near_plane, 0.1f);
  EXPECT_FLOAT_EQ(image.embedded_camera.far_plane, 10000.0f);
  EXPECT_FLOAT_EQ(image.embedded_camera.split_weight, 0.75f);

  EXPECT_FALSE(player->IsOnDemand());
  EXPECT_EQ(CurrentScenePlayer, player);
  ASSERT_EQ(player->scene->cameras.size(), 1u);
  EXPECT_EQ(player->scene->cameras[0], player->default_camera);
  EXPECT_EQ(player->default_camera->name, "Camera::Default");
  EXPECT_FLOAT_EQ(player->default_camera->aspect,
                  static_cast<float>(RenderSize.width) / static_cast<float>(RenderSize.height));
  EXPECT_EQ(player->controller->camera->name, "controller");
  EXPECT_EQ(player->controller->followed_camera, player->default_camera);
  EXPECT_EQ(player->picked_material_index, -1);
}

// The second player finds the five names taken; destroying it leaves the first one's
// entries; destroying the first takes them out, so no lookup reaches freed records.
TEST_F(ScenePlayerTest, SecondPlayerAndDestroyedPlayers) {
  const char* names[] = {kSceneOutputColorDepth, kSceneOutputDepth, kSceneOutputTags, kSceneOutputColor,
                         kSceneOutputNormal};
  sceneplayerfx* first = MakePlayer("first");
  std::vector<Resource*> first_records;
  for (const char* name : names) first_records.push_back(CurrentRegistry->resources.at(name));
  Resource* unrelated = add_texture_resource(CurrentRegistry, "unrelated", nullptr);

  sceneplayerfx* second = MakePlayer("second");
  EXPECT_EQ(CurrentScenePlayer, second);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(CurrentRegistry->resources.at(names[i]), first_records[i]);
    EXPECT_NE(second->all_outputs[i]->value, first_records[i]);  // its own record, unregistered
  }
  Destroy(second);
  EXPECT_EQ(CurrentScenePlayer, nullptr);
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(CurrentRegistry->resources.at(names[i]), first_records[i]);

  first->ApplyVariables();
  EXPECT_EQ(CurrentScenePlayer, first);
  Destroy(first);
  EXPECT_EQ(CurrentScenePlayer, nullptr);
  for (const char* name : names) {
    EXPECT_EQ(CurrentRegistry->resources.count(name), 0u) << name;
    EXPECT_EQ(get_by_name_type(name, PinTypeTexture), nullptr) << name;
  }
  EXPECT_EQ(CurrentRegistry->resources.at("unrelated"), unrelated);
  scene_update_active_camera();  // no scene player: nothing happens
  remove_resource(unrelated);
  delete unrelated;
}

TEST_F(ScenePlayerTest, FirstRaytracerAndVoxelizerOfTheRootGroupsOwnList) {
  ComponentGroup* child = CurrentRoot->AddGroup("child");
  auto* nested_raytracer = new PublisherComponent("nested rt", sceneplayerfx::kRaytracerTypeIndex, PinTypeTexture);
  child->AddComponent(nested_raytracer);
  sceneplayerfx* player = MakePlayer("sp");
  EXPECT_EQ(player->raytracer, nullptr) << "child groups are not searched";
  EXPECT_EQ(player->voxelizer, nullptr);

  PublisherComponent* voxelizer = MakePublisher("vx", PinTypeTexture, sceneplayerfx::kVoxelizerTypeIndex);
  PublisherComponent* raytracer = MakePublisher("rt", PinTypeTexture, sceneplayerfx::kRaytracerTypeIndex);
  MakePublisher("rt 2", PinTypeTexture, sceneplayerfx::kRaytracerTypeIndex);
  EXPECT_EQ(player->raytracer, nullptr) << "found again by ApplyVariables, not before";
  player->ApplyVariables();
  EXPECT_EQ(player->raytracer, raytracer);
  EXPECT_EQ(player->voxelizer, voxelizer);

  // A player made after them finds them at creation.
  sceneplayerfx* later = MakePlayer("later");
  EXPECT_EQ(later->raytracer, raytracer);
  EXPECT_EQ(later->voxelizer, voxelizer);

  Destroy(raytracer);
  player->ApplyVariables();
  ASSERT_NE(player->raytracer, nullptr);
  EXPECT_EQ(player->raytracer->name, "rt 2");
}

TEST_F(ScenePlayerTest, ProcessRegistersOneSilentItemEachFrame) {
  sceneplayerfx* player = MakePlayer("sp");
  sceneplayerfx* other = MakePlayer("other");
  EXPECT_EQ(CurrentScenePlayer, other);
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    FrameRenderLists lists;
    player->Process(&lists, Timestep{});
    EXPECT_EQ(CurrentScenePlayer, player);
    EXPECT_EQ(player->frame_count, frame);
    ASSERT_EQ(lists.items.size(), 1u);
    const RenderItem& item = lists.items.front();
    EXPECT_EQ(item.owner, player);
    EXPECT_EQ(item.kind, 1);
    EXPECT_TRUE(item.dependencies.empty());
    for (int c = 0; c < 16; ++c) EXPECT_EQ(item.transform.m[c], matIdentity().m[c]);
    ASSERT_TRUE(item.callback);
    item.callback(player->scene->active_camera, item.transform, Renderer::Deferred, Timestep{});  // does nothing
    EXPECT_TRUE(lists.tasks.empty());
    EXPECT_EQ(player->scene->active_camera, player->controller->camera);
    std::vector<RenderStageEntry> stages;
    player->RegisterRenderTasks(&lists, stages);
    EXPECT_TRUE(stages.empty());
  }
}

TEST_F(ScenePlayerTest, HaltonRadicalInverse) {
  struct Row {
    int index, base;
    float expected;
  };
  const Row rows[] = {{1, 2, 0.5f},        {2, 2, 0.25f},       {3, 2, 0.75f}, {4, 2, 0.125f},
                      {1, 3, 1.0f / 3.0f}, {2, 3, 2.0f / 3.0f}, {3, 3, 1.0f / 9.0f}, {4, 3, 4.0f / 9.0f},
                      {0, 2, 0.0f},        {-3, 3, 0.0f}};
  for (const Row& row : rows) {
    EXPECT_FLOAT_EQ(halton_radical_inverse(row.index, row.base), row.expected)
        << "index " << row.index << " base " << row.base;
  }
}

}  // namespace
