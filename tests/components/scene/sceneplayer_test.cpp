/*
 * Drives a scene player through creation, linking, saving, frames and destruction, and compares
 * the outcome with tables of expected values. A typical test makes a player on the SceneTest
 * fixture, sets variables or links publishers to its pins, runs a frame or fills the settings
 * record, and reads the result back. Linked cameras join the default one; a frame chooses one of
 * them and renders through the controller's camera with that lens. The player also writes shared
 * globals such as CurrentScenePlayer and the resource registry, so several tests check what
 * creation, a frame and destruction leave there.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "components/framework/instancing_modifier_program.h"
#include "components/scene/camera_jitter.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/scene_render_settings.h"
#include "scene_fixture.h"

namespace {

// The rows of one branch of the player's variables ("" for its own).
struct BranchRows {
  const char* branch;
  // A row reads: name, type, four initial components, minimum, maximum, keyframeable. Row order
  // matters as well as content, because the test pairs rows with variables by position.
  std::vector<VariableRow> rows;
};

// In registration order, branch by branch; the controller's branch is left out.
const std::vector<BranchRows>& variable_table() {
  // Static, so the table is built once and outlives its callers; VariablesFollowTheTable keeps
  // pointers to rows and to branch names inside it.
  static const std::vector<BranchRows> branches = {
      {"",
       {
           {"debug_string", CvarTypeText, {0, 0, 0, 0}, 0, 0, false},
           {"camera_idx", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, true},
           {"fov", CvarTypeFloat, {45, 0, 0, 0}, 5, 120, true},
           {"near", CvarTypeFloat, {0.01f, 0, 0, 0}, 0.01f, 10, false},
           {"far", CvarTypeFloat, {0.1f, 0, 0, 0}, 1, 1000, false},
           {"ambient", CvarTypeColor, {0.3f, 0.3f, 0.3f, 1}, 0, 0, false},
           {"fill", CvarTypeColor, {0.1f, 0.1f, 0.1f, 1}, 0, 0, false},
           {"fog color", CvarTypeColor, {0, 0, 0, 1}, 0, 0, false},
           {"fog color blend", CvarTypeFloat, {1, 0, 0, 0}, 0, 1, false},
           {"fog range", CvarTypeFloat, {1000, 0, 0, 0}, 10, 10000, true},
           {"fog height", CvarTypeFloat, {1000, 0, 0, 0}, 10, 10000, false},
           {"fog height density", CvarTypeFloat, {0.2f, 0, 0, 0}, 0, 1, false},
           {"envmap", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
           {"envmap intensity", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, true},
           {"shadowsplit", CvarTypeFloat, {0.75f, 0, 0, 0}, 0.1f, 0.995f, false},
           {"Screen Space Reflections", CvarTypeBool, {0, 0, 0, 0}, 0, 1, false},
           {"SSR Depth Thickness", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 5, false},
           {"SSR Strength", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 5, false},
           {"Screen Space Ambient Occlusion", CvarTypeBool, {0, 0, 0, 0}, 0, 1, true},
           {"SSAO Intensity", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, true},
           {"SSAO Bias", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, false},
           {"SSAO Radius", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, true},
           {"SSAO Specular From Diffuse", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, false},
           {"VX Occlusion Strength", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 1, true},
           {"VX Illumination Strength", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 1, true},
           {"VX Illumination Base Strength", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, true},
           {"Occlusion Base Strength", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, false},
           {"RT Strength", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, true},
       }},
      {"Volumetric Fog",
       {
           {"Enabled", CvarTypeBool, {1, 0, 0, 0}, 0, 1, true},
           {"Merge Function", CvarTypeChoice, {0, 0, 0, 0}, 0, 1, false},
           {"Strength", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 3, true},
           {"Intensity", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 10, true},
           {"Scattering", CvarTypeFloat, {10, 0, 0, 0}, 0, 50, false},
           {"Sampling Mip", CvarTypeFloat, {3.5f, 0, 0, 0}, 0, 4, true},
           {"Trace Step", CvarTypeFloat, {50, 0, 0, 0}, 10, 500, true},
           {"Absopbtion Factor", CvarTypeFloat, {0.5f, 0, 0, 0}, 0, 5, true},
           {"Tint Color", CvarTypeColor, {1, 1, 1, 0}, 0, 0, false},
           {"Noise Base", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 1, true},
           {"Noise Strength", CvarTypeFloat, {1, 0, 0, 0}, 0, 1, true},
           {"Temporal Accumulation Factor", CvarTypeFloat, {0.75f, 0, 0, 0}, 0, 1, false},
           {"Luminance Ceiling", CvarTypeFloat, {3, 0, 0, 0}, 0, 10, false},
           {"Noise Offset", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
       }},
      {"Volumetric Light",
       {
           {"Strength", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 3, true},
           {"Density", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 3, true},
           {"Max Height", CvarTypeFloat, {1000, 0, 0, 0}, 0, 10000, true},
       }},
      {"Background",
       {
           {"Type", CvarTypeChoice, {1, 0, 0, 0}, 0, 1, true},
       }},
      {"TAA",
       {
           {"New Frame Blend Factor", CvarTypeFloat, {0.25f, 0, 0, 0}, 0, 1, false},
           {"Neighborhood Clamp Gamma", CvarTypeFloat, {0.75f, 0, 0, 0}, 0, 1, false},
           {"Camera Jitter Range", CvarTypeFloat, {0, 0, 0, 0}, 0, 4, false},
           {"Jitter Sequence Index", CvarTypeFloat, {-1, 0, 0, 0}, -1, 8, false},
           {"Setup For Screenshots", CvarTypeBool, {0, 0, 0, 0}, 0, 1, false},
       }},
      {"Transparencies",
       {
           {"Blend Mode", CvarTypeChoice, {0, 0, 0, 0}, 0, 1, true},
       }},
  };
  return branches;
}

// A variable together with the name of the branch it was found in. The pointer is borrowed from
// the player's tree, so it must not be used once that player is destroyed.
struct FoundVariable {
  std::string branch;
  Cvar* variable;
};

// The player's variables as the tree holds them, own branch first, then each child in
// order; the controller's branch is left out.
std::vector<FoundVariable> player_variables(CvarTreeNode* top) {
  std::vector<FoundVariable> found;
  for (Cvar* v : top->variables) found.push_back({"", v});
  // Goes one level down only: variables of a child's own children would not be collected, and the
  // row count in the tests would then have to be met some other way.
  for (CvarTreeNode* child : top->children) {
    if (child->name == "controller") continue;
    for (Cvar* v : child->variables) found.push_back({child->name, v});
  }
  return found;
}

std::vector<std::string> option_names(const Cvar& choice) {
  std::vector<std::string> names;
  // The options are a null-terminated array of C strings. A variable without options has a null
  // array, which gives an empty list instead of a read through null.
  for (const char* const* o = choice.options; o && *o; ++o) names.push_back(*o);
  return names;
}

using ScenePlayerTest = SceneTest;

TEST_F(ScenePlayerTest, VariablesFollowTheTable) {
  sceneplayerfx* player = MakePlayer("sp");
  ASSERT_NE(player, nullptr);
  // The scene player sits in row 0 of the component type registry, and an instance must report
  // that same row as its type index.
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
    // Three branches name the player as their owner; the controller's, "Volumetric Light" and
    // "TAA" have none. The branch name is printed on failure because the loop covers all of them.
    EXPECT_EQ(child->owner, owned ? player : nullptr) << child->name;
  }

  const std::vector<FoundVariable> found = player_variables(top);
  // The table's rows in the order the tree holds them, each with its branch.
  std::vector<std::pair<const char*, const VariableRow*>> rows;
  // Flattens the table into one list in the same order as player_variables: own rows first, then
  // branch by branch. The row addresses stay valid because the table is static.
  for (const BranchRows& branch : variable_table())
    for (const VariableRow& row : branch.rows) rows.push_back({branch.branch, &row});
  // Stops the test on a mismatch, since the loop below indexes both lists with the same i and
  // would otherwise run past the end of the shorter one.
  ASSERT_EQ(found.size(), rows.size());
  // 28 own variables, 14 for the volumetric fog, 3 for the volumetric light, 1 for the background,
  // 5 for TAA and 1 for transparencies make 52. Adding a variable means changing the table and
  // this number.
  ASSERT_EQ(rows.size(), 52u);
  int keyframed = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const char* branch = rows[i].first;
    const VariableRow& row = *rows[i].second;
    const Cvar& v = *found[i].variable;
    SCOPED_TRACE(std::string("row ") + std::to_string(i + 1) + " " + branch + "/" + row.name);
    EXPECT_EQ(found[i].branch, branch);
    EXPECT_EQ(v.name, row.name);
    EXPECT_EQ(v.type, row.type);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(v.value[c], row.initial[c]) << "component " << c;
    EXPECT_FLOAT_EQ(v.min, row.min);
    EXPECT_FLOAT_EQ(v.max, row.max);
    EXPECT_EQ(v.keyframeable, row.keyframed);
    // Exactly one variable is left out of saved files: the display text that a frame rewrites with
    // the active camera's name.
    EXPECT_EQ(v.unsaved, std::string(row.name) == "debug_string");
    EXPECT_EQ(v.show_alpha, row.type != CvarTypeColor);  // alpha hidden on the four colours
    keyframed += row.keyframed;
  }
  // A total over the whole table: 11 own rows, 9 fog, 3 light, 1 background and 1 transparency
  // row. It catches a flag flipped in both the table and the player by mistake.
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
  // The maximum is the last valid index, the camera count less one. With just the default camera
  // that is 0.
  EXPECT_FLOAT_EQ(player->camera_idx.max, 0.0f);
}

// Saves a player's variables, destroys it, loads the text into a new player and compares. Going
// through a second player shows that the values come from the file and not from memory left over.
TEST_F(ScenePlayerTest, VariablesRoundTripThroughVariablesJson) {
  sceneplayerfx* player = MakePlayer("sp");
  std::vector<FoundVariable> found = player_variables(player->GetVariablesNode());
  // Values no default has: row i gets i + 0.5 in every component.
  for (size_t i = 0; i < found.size(); ++i) {
    Cvar& v = *found[i].variable;
    // Many of these values lie outside the variable's range: "fog color blend" is entry 8 and gets
    // 8.5 although its maximum is 1. The round trip therefore also requires that neither saving
    // nor loading clamps.
    for (float& c : v.value) c = static_cast<float>(i) + 0.5f;
    // Choices and switches get 0 or 1 instead, a value they can really hold; 8.5 would name no
    // option.
    if (v.type == CvarTypeChoice || v.type == CvarTypeBool) v.value[0] = static_cast<float>(i % 2);
  }
  player->envmap.text = "env/other";
  player->debug_string.text = "Camera:shown only";
  const std::string path = (std::filesystem::current_path() / "variables.json").string();
  ASSERT_TRUE(CvarTreeSave(player->GetVariablesNode(), path));
  // Plain copies of the numbers, taken while the first player still exists, because the variables
  // go away with it.
  std::vector<std::array<float, 4>> saved;
  for (const FoundVariable& f : found) {
    saved.push_back({f.variable->value[0], f.variable->value[1], f.variable->value[2], f.variable->value[3]});
  }
  // From here until the list is collected again, the pointers in found refer to a destroyed
  // player.
  Destroy(player);

  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str().find("debug_string"), std::string::npos) << "display only: never written";

  // Same name as the first player, so the top node of the new tree is called "sp" like the one
  // that was saved.
  sceneplayerfx* again = MakePlayer("sp");
  ASSERT_NE(CvarTreeLoadFromString(text.str(), CvarTreeTargetNode, again->GetVariablesNode(), "variables.json"),
            nullptr);
  // Collected afresh from the new player. The order is the same for both players, so entry i still
  // matches saved[i].
  found = player_variables(again->GetVariablesNode());
  ASSERT_EQ(found.size(), saved.size());
  for (size_t i = 0; i < found.size(); ++i) {
    const Cvar& v = *found[i].variable;
    SCOPED_TRACE(found[i].branch + "/" + v.name);
    if (v.type == CvarTypeText) {
      EXPECT_EQ(v.text, "");  // not stored
      continue;
    }
    // A resource variable's value is its text, not its numbers; the one such variable, envmap, is
    // checked after the loop.
    if (v.type == CvarTypeResource) continue;
    // Compares just the components the type uses: 4 for a colour, 3 for a vector, 1 otherwise.
    // What the file does with the remaining ones is left open.
    const int components = v.type == CvarTypeColor ? 4 : v.type == CvarTypeVec3 ? 3 : 1;
    for (int c = 0; c < components; ++c) EXPECT_FLOAT_EQ(v.value[c], saved[i][c]) << "component " << c;
  }
  EXPECT_EQ(again->envmap.text, "env/other");
}

// Checks the pins in their order of creation and the record behind each output. The child and
// entity pins stand last in their lists because they are added after the player is made.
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
  // Must hold before the loop, which indexes the player's pins by the table's length.
  ASSERT_EQ(player->all_inputs.size(), std::size(inputs));
  for (size_t i = 0; i < std::size(inputs); ++i) {
    SCOPED_TRACE(inputs[i].name);
    EXPECT_EQ(player->all_inputs[i]->name, inputs[i].name);
    EXPECT_EQ(player->all_inputs[i]->accepted_types, inputs[i].accepted);
    // Several links per input are what lets one player take many lights and cameras.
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
    // The entity output has no registered resource, so its value must not be read as a Resource
    // below.
    if (!row.resource) continue;
    auto* record = static_cast<Resource*>(pin->value);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, row.resource);
    EXPECT_EQ(record->type, row.type);
    // The registry and the pin must hold the same record, not two equal ones: a lookup by name has
    // to see whatever is later stored through the pin.
    EXPECT_EQ(CurrentRegistry->resources.at(row.resource), record);
    // The textures are not there yet at creation; a reader of these records has to expect null.
    if (row.type == PinTypeTexture) { EXPECT_EQ(static_cast<TextureResource*>(record)->texture, nullptr); }
  }
  const CameraImageResource& image = *player->color_depth;
  EXPECT_TRUE(image.intermediate);  // never taken as the project's colour
  EXPECT_EQ(image.camera, nullptr);
  EXPECT_EQ(image.output_image, nullptr);
  EXPECT_EQ(image.second_target, nullptr);
  // This camera is embedded in the record and keeps its own lens; its field of view of 90 is not
  // the player's "fov" variable, which starts at 45.
  EXPECT_FLOAT_EQ(image.embedded_camera.fov, 90.0f);
  EXPECT_FLOAT_EQ(image.embedded_camera.near_plane, 0.1f);
  EXPECT_FLOAT_EQ(image.embedded_camera.far_plane, 10000.0f);
  EXPECT_FLOAT_EQ(image.embedded_camera.split_weight, 0.75f);

  EXPECT_FALSE(player->IsOnDemand());
  EXPECT_EQ(CurrentScenePlayer, player);
  // The default camera is entry 0 from the start, so camera index 0 is valid even with nothing
  // linked.
  ASSERT_EQ(player->scene->cameras.size(), 1u);
  EXPECT_EQ(player->scene->cameras[0], player->default_camera);
  EXPECT_EQ(player->default_camera->name, "Camera::Default");
  // Both sides are converted before dividing; as integers, 1920 / 1080 would give 1.
  EXPECT_FLOAT_EQ(player->default_camera->aspect,
                  static_cast<float>(RenderSize.width) / static_cast<float>(RenderSize.height));
  EXPECT_EQ(player->controller->camera->name, "controller");
  EXPECT_EQ(player->controller->followed_camera, player->default_camera);
  EXPECT_EQ(player->picked_material_index, -1);
}

// The second player finds the five names taken; destroying it leaves the first one's
// entries; destroying the first takes them out, so no lookup reaches freed records.
TEST_F(ScenePlayerTest, SecondPlayerAndDestroyedPlayers) {
  // In the order of the player's first five outputs, since the loop below uses one index for the
  // names and for second->all_outputs.
  const char* names[] = {kSceneOutputColorDepth, kSceneOutputDepth, kSceneOutputTags, kSceneOutputColor,
                         kSceneOutputNormal};
  sceneplayerfx* first = MakePlayer("first");
  std::vector<Resource*> first_records;
  for (const char* name : names) first_records.push_back(CurrentRegistry->resources.at(name));
  // An entry that belongs to no player. It must still be there after both are destroyed, which
  // shows that a player removes its own records and does not empty the registry.
  Resource* unrelated = add_texture_resource(CurrentRegistry, "unrelated", nullptr);

  sceneplayerfx* second = MakePlayer("second");
  // The player made last becomes the current one.
  EXPECT_EQ(CurrentScenePlayer, second);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(CurrentRegistry->resources.at(names[i]), first_records[i]);
    // The second player still gets records behind its pins, so its outputs work, but a lookup by
    // name keeps finding the first player's.
    EXPECT_NE(second->all_outputs[i]->value, first_records[i]);  // its own record, unregistered
  }
  Destroy(second);
  // Destroying the current player clears the global; it does not fall back to the first player,
  // which is still alive. That one becomes current again when its ApplyVariables runs.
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
  // Taken out of the registry before it is deleted, so no entry points at freed memory. Removal
  // does not free the record; the test made it and deletes it.
  remove_resource(unrelated);
  delete unrelated;
}

// Builds a publisher that carries the ray tracer's registry row but is not one. That is enough
// here, because the player picks its ray tracer by type index.
EngineComponent* make_fake_raytracer(const std::string& name) {
  return new PublisherComponent(name, component_type_find("Raytracer"), PinTypeTexture);
}
EngineComponent* make_fake_voxelizer(const std::string& name) {
  return new PublisherComponent(name, component_type_find("Voxelizer"), PinTypeTexture);
}

// The player keeps the first ray tracer and the first voxelizer in the root group's own component
// list. The nested pair, the late pair and the destroyed ray tracer each test one part of that
// rule.
TEST_F(ScenePlayerTest, FirstRaytracerAndVoxelizerOfTheRootGroupsOwnList) {
  const int raytracer_row = component_type_find("Raytracer");
  const int voxelizer_row = component_type_find("Voxelizer");
  // The player's constants are fixed numbers, so they have to agree with the rows the registry
  // reports by name; reordering the registry would break the lookup.
  ASSERT_EQ(raytracer_row, sceneplayerfx::kRaytracerTypeIndex);
  ASSERT_EQ(voxelizer_row, sceneplayerfx::kVoxelizerTypeIndex);
  // The registry is shared by the whole process, so the factories replaced here are reset with
  // null at the end of the test.
  component_type_set_factory_for_tests(raytracer_row, make_fake_raytracer);
  component_type_set_factory_for_tests(voxelizer_row, make_fake_voxelizer);
  // Makes a component through the registry's factory and adds it to the group. The returned
  // pointer is for comparing and for Destroy.
  auto make = [](int row, const std::string& name, ComponentGroup* group) {
    EngineComponent* made = ComponentTypeRegistry[row].factory(name);
    group->AddComponent(made);
    return made;
  };

  ComponentGroup* child = CurrentRoot->AddGroup("child");
  make(raytracer_row, "nested rt", child);
  make(voxelizer_row, "nested vx", child);
  sceneplayerfx* player = MakePlayer("sp");
  EXPECT_EQ(player->raytracer, nullptr) << "child groups are not searched";
  EXPECT_EQ(player->voxelizer, nullptr);

  EngineComponent* voxelizer = make(voxelizer_row, "vx", CurrentRoot);
  EngineComponent* raytracer = make(raytracer_row, "rt", CurrentRoot);
  // Second candidates of both kinds, added later in the list. They must be passed over while the
  // first ones exist.
  make(raytracer_row, "rt 2", CurrentRoot);
  make(voxelizer_row, "vx 2", CurrentRoot);
  // The player stores the pointers it found and does not follow changes to the group; a component
  // added later stays unseen until the next ApplyVariables.
  EXPECT_EQ(player->raytracer, nullptr) << "found again by ApplyVariables, not before";
  player->ApplyVariables();
  EXPECT_EQ(player->raytracer, raytracer);
  EXPECT_EQ(player->voxelizer, voxelizer);

  // A player made after them finds them at creation.
  sceneplayerfx* later = MakePlayer("later");
  EXPECT_EQ(later->raytracer, raytracer);
  EXPECT_EQ(later->voxelizer, voxelizer);

  Destroy(raytracer);
  // The search starts over at each ApplyVariables, so with "rt" gone the next in list order, "rt
  // 2", takes its place.
  player->ApplyVariables();
  ASSERT_NE(player->raytracer, nullptr);
  EXPECT_EQ(player->raytracer->name, "rt 2");
  component_type_set_factory_for_tests(raytracer_row, nullptr);
  component_type_set_factory_for_tests(voxelizer_row, nullptr);
}

// The instancing programs bind the run's ray-traced scene (start-up hands them
// sceneplayer_raytrace_scene) only through a current scene player that has a ray tracer.
TEST_F(ScenePlayerTest, InstancingProgramsSeeTheRayTracedSceneOfAPlayerWithARaytracer) {
  const int raytracer_row = component_type_find("Raytracer");
  component_type_set_factory_for_tests(raytracer_row, make_fake_raytracer);
  auto scene = std::make_unique<RaytraceScene>();
  // The global is saved and put back below, before the local scene is freed at the end of the
  // test; otherwise it would be left pointing at a dead object.
  RaytraceScene* const previous = SharedRaytraceScene;

  SharedRaytraceScene = scene.get();
  EXPECT_EQ(sceneplayer_raytrace_scene(), nullptr) << "no scene player";
  sceneplayerfx* player = MakePlayer("sp");
  EXPECT_EQ(sceneplayer_raytrace_scene(), nullptr) << "a player without a ray tracer";
  CurrentRoot->AddComponent(ComponentTypeRegistry[raytracer_row].factory("rt"));
  // Needed after adding the component: until then the player's raytracer pointer is still null and
  // the function returns null.
  player->ApplyVariables();
  EXPECT_EQ(sceneplayer_raytrace_scene(), scene.get());
  // The third way to get null: player and ray tracer are both present, but the shared scene is
  // not. A caller must expect null even when a ray tracer exists.
  SharedRaytraceScene = nullptr;
  EXPECT_EQ(sceneplayer_raytrace_scene(), nullptr) << "no ray tracer made the scene yet";

  SharedRaytraceScene = previous;
  component_type_set_factory_for_tests(raytracer_row, nullptr);
}

// The editor's viewport flies the project's camera controller: the player's from its
// creation, again after each of its frames (a camera component made later takes it
// over meanwhile), and none once the player is gone.
TEST_F(ScenePlayerTest, ItsControllerIsTheProjectsFromCreationAndAfterEveryFrame) {
  sceneplayerfx* player = MakePlayer("sp");
  EXPECT_EQ(CurrentProject->camera_controller, player->controller.get());
  int stand_in = 0;
  // Just an address that differs from the player's controller. It points at an int, so Process has
  // to overwrite the pointer without reading through it.
  CurrentProject->camera_controller = reinterpret_cast<CameraController*>(&stand_in);
  FrameRenderLists lists;
  player->Process(&lists, Timestep{});
  EXPECT_EQ(CurrentProject->camera_controller, player->controller.get());
  Destroy(player);
  // The project holds a plain pointer to a controller the player owns, so destruction has to clear
  // it.
  EXPECT_EQ(CurrentProject->camera_controller, nullptr) << "no controller of a destroyed player";
}

TEST_F(ScenePlayerTest, ProcessRegistersOneSilentItemEachFrame) {
  sceneplayerfx* player = MakePlayer("sp");
  // Made second, so it is the current player when the loop starts. Processing the first one must
  // make that one current again.
  sceneplayerfx* other = MakePlayer("other");
  EXPECT_EQ(CurrentScenePlayer, other);
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    // A new list per frame, so the count of one item below holds for each frame and does not add
    // up.
    FrameRenderLists lists;
    player->Process(&lists, Timestep{});
    EXPECT_EQ(CurrentScenePlayer, player);
    EXPECT_EQ(player->frame_count, frame);
    ASSERT_EQ(lists.items.size(), 1u);
    const RenderItem& item = lists.items.front();
    EXPECT_EQ(item.owner, player);
    EXPECT_EQ(item.kind, RenderItemKind::Ordinary);
    EXPECT_TRUE(item.dependencies.empty());
    for (int c = 0; c < 16; ++c) EXPECT_EQ(item.transform.m[c], matIdentity().m[c]);
    ASSERT_TRUE(item.callback);
    // Calls the item as the renderer would, to show that it can be called in a pass without a
    // renderer behind it.
    item.callback(player->scene->active_camera, item.transform, Renderer::Deferred, Timestep{});  // does nothing
    EXPECT_TRUE(lists.tasks.empty());
    // After Process the scene is seen through the controller's camera, not directly through the
    // linked or default camera it follows.
    EXPECT_EQ(player->scene->active_camera, player->controller->camera);
    std::vector<RenderStageEntry> stages;
    player->RegisterRenderTasks(&lists, stages);
    // The silent item is drawn like any other: one Geometry and one Deferred entry.
    EXPECT_EQ(std::count_if(stages.begin(), stages.end(), [](const RenderStageEntry& e) { return e.item; }), 2);
  }
}

// The radical inverse mirrors the index's digits behind the point. Index 3 in base 2 is 11, giving
// 1/2 + 1/4 = 0.75; index 4 in base 3 is also 11, giving 1/3 + 1/9 = 4/9. Zero and negative
// indices give 0.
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

// Two cameras linked to "cmr": three cameras, "camera_idx" floored and clamped, the
// lens variables only on the default camera, the name of the active one in
// "debug_string".
TEST_F(ScenePlayerTest, CameraSelection) {
  sceneplayerfx* player = MakePlayer("sp");
  PublisherComponent* first = MakePublisher("first cam", PinTypeCamera);
  PublisherComponent* second = MakePublisher("second cam", PinTypeCamera);
  Link(player, player->cmr, first->out);
  Link(player, player->cmr, second->out);
  // The default camera stays entry 0 and linked cameras follow in link order. The scene is already
  // up to date when Link returns, which this check relies on.
  ASSERT_EQ(player->scene->cameras.size(), 3u);
  EXPECT_EQ(player->scene->cameras[1], first->camera());
  EXPECT_EQ(player->scene->cameras[2], second->camera());
  EXPECT_EQ(player->scene->active_camera, second->camera()) << "the last linked camera";
  EXPECT_FLOAT_EQ(player->camera_idx.max, 2.0f);

  player->fov.value[0] = 33.0f;
  player->near_plane.value[0] = 0.5f;
  player->far_plane.value[0] = 777.0f;
  player->shadowsplit.value[0] = 0.3f;
  struct Row {
    float camera_idx;
    size_t expected;
  };
  // 2.7 and 1.99 round down to 2 and 1, -3 is raised to 0, and 99 is lowered to 2, the last index
  // with three cameras.
  const Row rows[] = {{2.7f, 2}, {-3.0f, 0}, {99.0f, 2}, {1.0f, 1}, {0.0f, 0}, {1.99f, 1}};
  int frame = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "camera_idx " << row.camera_idx);
    // The linked cameras are reset before each frame, so a lens variable wrongly written to one of
    // them shows up in that row and not in a later one.
    for (Camera* c : {first->camera(), second->camera()}) {
      c->fov = 70.0f;
      c->near_plane = 0.1f;
      c->far_plane = 1000.0f;
    }
    // Reset to a value other than the variable's 33, so the check below can tell whether this
    // frame wrote it. It may do so just when the default camera is the chosen one.
    player->default_camera->fov = 90.0f;
    player->camera_idx.value[0] = row.camera_idx;
    RunFrame(frame++);
    Camera* chosen = player->scene->cameras[row.expected];
    EXPECT_EQ(player->controller->followed_camera, chosen);
    EXPECT_EQ(player->debug_string.text, "Camera:" + chosen->name);
    // The shadow split goes to whichever camera is chosen, linked or default, unlike fov, near and
    // far.
    EXPECT_FLOAT_EQ(chosen->split_weight, 0.3f);
    EXPECT_FLOAT_EQ(player->default_camera->fov, row.expected == 0 ? 33.0f : 90.0f);
    for (Camera* linked : {first->camera(), second->camera()}) {
      EXPECT_FLOAT_EQ(linked->fov, 70.0f) << linked->name;
      EXPECT_FLOAT_EQ(linked->near_plane, 0.1f) << linked->name;
      EXPECT_FLOAT_EQ(linked->far_plane, 1000.0f) << linked->name;
    }
    // The frame renders through the controller's camera with the chosen lens.
    EXPECT_EQ(player->scene->active_camera, player->controller->camera);
    // The controller's camera copies the chosen camera's lens. With a linked camera that means 70,
    // even though the player's own "fov" variable says 33.
    EXPECT_FLOAT_EQ(player->controller->camera->fov, chosen->fov);
    EXPECT_FLOAT_EQ(player->controller->camera->far_plane, chosen->far_plane);
  }
  // Near and far are not reset in the loop, so they keep what the rows that chose camera 0 wrote.
  EXPECT_EQ(player->default_camera->near_plane, 0.5f);
  EXPECT_EQ(player->default_camera->far_plane, 777.0f);

  // Unlinking every camera: the default camera is active again at the next
  // ApplyVariables, and the index's range closes to 0 .. 0.
  Unlink(player, player->cmr, first->out);
  // With the first camera gone, the second moves down from index 2 to 1. An index names a place in
  // the list, not a particular camera.
  player->camera_idx.value[0] = 1.0f;
  RunFrame(frame++);
  EXPECT_EQ(player->controller->followed_camera, second->camera());
  Unlink(player, player->cmr, second->out);
  ASSERT_EQ(player->scene->cameras.size(), 1u);
  EXPECT_EQ(player->scene->active_camera, player->default_camera);
  EXPECT_FLOAT_EQ(player->camera_idx.max, 0.0f);
  RunFrame(frame++);
  // The index variable is still 1 while its range is 0 .. 0, so the frame clamps it and falls back
  // to the default camera.
  EXPECT_EQ(player->controller->followed_camera, player->default_camera);
  EXPECT_EQ(player->debug_string.text, "Camera:Camera::Default");
}

// Detached (the default) the controller keeps its own place and takes only the lens of
// the chosen camera; attached, it takes the chosen camera's place too.
TEST_F(ScenePlayerTest, ControllerDetachedAndNot) {
  sceneplayerfx* player = MakePlayer("sp");
  PublisherComponent* linked = MakePublisher("cam", PinTypeCamera);
  Link(player, player->cmr, linked->out);
  linked->camera()->position[0] = 1.0f;
  linked->camera()->position[1] = 2.0f;
  linked->camera()->position[2] = 3.0f;
  player->camera_idx.value[0] = 1.0f;
  // The controller's branch is the first child of the player's node, so the search starts there.
  Cvar* detached = CvarTreeFindVariable("detached", player->GetVariablesNode()->children.front());
  ASSERT_NE(detached, nullptr);
  EXPECT_FLOAT_EQ(detached->value[0], 1.0f);

  struct Row {
    float detached;
    std::array<float, 3> expected_position;
  };
  // The detached row runs first, while the controller still stands at the origin. After an
  // attached frame it may already have the camera's place, and the expected zeros would prove
  // nothing.
  const Row rows[] = {{1.0f, {0.0f, 0.0f, 0.0f}}, {0.0f, {1.0f, 2.0f, 3.0f}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "detached " << row.detached);
    detached->value[0] = row.detached;
    RunFrame(0);
    const Camera& camera = *player->controller->camera;
    // The translation is the fourth column of the world matrix, rows 0 to 2.
    EXPECT_FLOAT_EQ(camera.world.at(0, 3), row.expected_position[0]);
    EXPECT_FLOAT_EQ(camera.world.at(1, 3), row.expected_position[1]);
    EXPECT_FLOAT_EQ(camera.world.at(2, 3), row.expected_position[2]);
    EXPECT_FLOAT_EQ(camera.fov, 70.0f);  // the lens follows either way
  }
}

// Only light records with a light count; object lists, records of other kinds (also
// through an untyped output that passes anything on) and empty lights are skipped.
TEST_F(ScenePlayerTest, LightsComeOnlyFromLightRecords) {
  sceneplayerfx* player = MakePlayer("sp");
  PublisherComponent* light = MakePublisher("light", PinTypeLight);
  PublisherComponent* objects = MakePublisher("objects", PinTypeObjects);
  PublisherComponent* untyped_texture = MakePublisher("passes a texture", PinTypeUntyped);
  PublisherComponent* empty_light = MakePublisher("no light", PinTypeLight);
  // A proper light record whose light pointer is null; the player must test the pointer before
  // adding it.
  static_cast<LightResource*>(empty_light->record())->light = nullptr;
  PublisherComponent* camera_as_light = MakePublisher("camera", PinTypeCamera);
  // The pin claims a light, but the record behind it is a camera. The player has to go by the
  // record's own type: treating it as a LightResource would read a camera as a light.
  camera_as_light->out->type = PinTypeLight;  // a camera record behind a light pin
  PublisherComponent* second_light = MakePublisher("second light", PinTypeLight);
  for (PublisherComponent* p : {light, objects, untyped_texture, empty_light, camera_as_light, second_light}) {
    Link(player, player->fx, p->out);
  }
  // The same mismatch on the camera input. A texture and a light there must add no camera, so the
  // default one stays alone in the list.
  Link(player, player->cmr, untyped_texture->out);
  Link(player, player->cmr, light->out);
  // Two of the six links count, in link order; the skipped ones leave no gaps or null entries.
  ASSERT_EQ(player->scene->lights.size(), 2u);
  EXPECT_EQ(player->scene->lights[0], light->light());
  EXPECT_EQ(player->scene->lights[1], second_light->light());
  EXPECT_EQ(player->scene->cameras.size(), 1u);
  for (int frame = 0; frame < 3; ++frame) RunFrame(frame);
  // A linked light is updated as part of the frame, so after three frames it carries the same
  // stamp as the default camera.
  EXPECT_EQ(player->scene->lights[0]->frame_stamp, player->default_camera->frame_stamp);
}

// A graph.json edited by hand can link any output to any input: the player loads, takes
// what is really a camera, and runs frames.
TEST_F(ScenePlayerTest, MislinkedGraphLoadsAndRunsFrames) {
  // Ids 11, 12 and 13 are the texture, camera and light outputs; 21 to 26 are the player's own. So
  // "fx" and "cmr" also get links from the player back to itself, and the light sits on the camera
  // input while the camera sits on the light input.
  constexpr const char* kGraph = R"({"components": [
    {"type": "Sceneplayer", "name": "sp", "id": 1,
     "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}, {"id": 26}],
     "inputs": [{"name": "fx", "outputs": [11, 12, 21, 26]},
                {"name": "cmr", "outputs": [13, 11, 22, 21, 12]},
                {"name": "child", "outputs": [11]}]},
    {"type": "Null", "name": "texture", "id": 2, "outputs": [{"id": 11}]},
    {"type": "Camera", "name": "camera", "id": 3, "outputs": [{"id": 12}]},
    {"type": "Light", "name": "light", "id": 4, "outputs": [{"id": 13}]}]})";
  GraphManagerLoadState state;
  ComponentGroup* loaded = DeserializeComponents(&state, kGraph);
  ASSERT_NE(loaded, nullptr);
  // Loading takes three steps with one shared state: read the components, move them into the root
  // group, then finish with graph_post_load. The player is looked for in CurrentRoot afterwards,
  // because that is where adoption puts it.
  adopt_loaded_graph(CurrentRoot, loaded);
  graph_post_load(&state, CurrentRoot);
  sceneplayerfx* player = nullptr;
  for (EngineComponent* c : CurrentRoot->components) {
    if (auto* p = dynamic_cast<sceneplayerfx*>(c)) player = p;
  }
  ASSERT_NE(player, nullptr);
  // Mismatched links are kept as connections; nothing is dropped at load. Sorting out what can be
  // used happens when the player reads its inputs.
  EXPECT_EQ(player->fx->connections.size(), 4u);
  EXPECT_EQ(player->cmr->connections.size(), 5u);
  // Of the five links on "cmr" just output 12 is a camera. The player's own camera image, output
  // 21, does not count as one.
  ASSERT_EQ(player->scene->cameras.size(), 2u);
  EXPECT_EQ(player->scene->cameras[1]->name, "camera");
  EXPECT_TRUE(player->scene->lights.empty());
  for (int frame = 0; frame < 5; ++frame) {
    // Asks for 0, 1, 2, 0, 1. Index 2 is past the two cameras and is clamped to 1; the last frame
    // asks for 1, which gives the name checked at the end.
    player->camera_idx.value[0] = static_cast<float>(frame % 3);
    RunFrame(frame);
  }
  EXPECT_EQ(player->frame_count, 5);
  EXPECT_EQ(player->debug_string.text, "Camera:camera");
}

TEST_F(ScenePlayerTest, RenderSettingsRecord) {
  // The byte layout is part of the contract: camera_jitter is two floats at 160, which ends the
  // record at 168 with no padding after it. Adding or moving a field changes these numbers.
  EXPECT_EQ(sizeof(SceneRenderSettings), 168u);
  EXPECT_EQ(offsetof(SceneRenderSettings, fog_merge_function), 100u);
  EXPECT_EQ(offsetof(SceneRenderSettings, tint), 112u);
  EXPECT_EQ(offsetof(SceneRenderSettings, transparency_blend_mode), 136u);
  EXPECT_EQ(offsetof(SceneRenderSettings, camera_jitter), 160u);

  sceneplayerfx* player = MakePlayer("sp");
  // Every variable read by the record gets a value of its own.
  float next = 0.25f;
  // Gives each component the next step of 0.5, starting at 0.75, so two swapped fields cannot
  // pass. The steps are exact in binary, which allows comparing with EXPECT_EQ. Ranges are
  // ignored: "fog color blend" is the 13th value and gets 6.75 against a maximum of 1, so the
  // record must take values unclamped.
  auto set = [&next](Cvar& v, int components = 1) {
    for (int c = 0; c < components; ++c) v.value[c] = (next += 0.5f);
  };
  set(player->ambient, 4);
  set(player->fill, 4);
  set(player->fog_color, 4);
  for (Cvar* v : {&player->fog_color_blend, &player->fog_range, &player->fog_height, &player->fog_height_density,
                  &player->vx_occlusion_strength, &player->ssao_specular_from_diffuse,
                  &player->vx_illumination_strength, &player->vx_illumination_base_strength,
                  &player->occlusion_base_strength, &player->ssr_strength, &player->ssao_intensity,
                  &player->volumetric_fog.strength, &player->volumetric_fog.intensity,
                  &player->volumetric_fog.luminance_ceiling, &player->rt_strength, &player->envmap_intensity,
                  &player->taa.new_frame_blend, &player->taa.clamp_gamma, &player->volumetric_light.strength,
                  &player->volumetric_light.density, &player->volumetric_light.max_height}) {
    set(*v);
  }
  set(player->volumetric_fog.tint, 4);
  // The two choices start at 0, so they are set to 1 to tell a copied value from a field left at
  // zero.
  player->volumetric_fog.merge_function.value[0] = 1.0f;
  player->blend_mode.value[0] = 1.0f;

  SceneRenderSettings s;
  player->FillRenderSettings(s, 12345);  // the third argument changes nothing
  struct Row {
    const char* field;
    float got;
    const Cvar* from;
    int component;
  };
  const Row rows[] = {
      {"ambient r", s.ambient[0], &player->ambient, 0},
      {"ambient a", s.ambient[3], &player->ambient, 3},
      {"fill g", s.fill[1], &player->fill, 1},
      {"fill a", s.fill[3], &player->fill, 3},
      {"fog colour b", s.fog_color[2], &player->fog_color, 2},
      {"fog colour blend", s.fog_color_blend, &player->fog_color_blend, 0},
      {"fog range", s.fog_range, &player->fog_range, 0},
      {"fog height", s.fog_height, &player->fog_height, 0},
      {"fog height density", s.fog_height_density, &player->fog_height_density, 0},
      {"vx occlusion", s.vx_occlusion_strength, &player->vx_occlusion_strength, 0},
      {"ssao specular", s.ssao_specular_from_diffuse, &player->ssao_specular_from_diffuse, 0},
      {"vx illumination", s.vx_illumination_strength, &player->vx_illumination_strength, 0},
      {"vx illumination base", s.vx_illumination_base_strength, &player->vx_illumination_base_strength, 0},
      {"occlusion base", s.occlusion_base_strength, &player->occlusion_base_strength, 0},
      {"ssr strength", s.ssr_strength, &player->ssr_strength, 0},
      {"ssao intensity", s.ssao_intensity, &player->ssao_intensity, 0},
      {"fog strength", s.volumetric_fog_strength, &player->volumetric_fog.strength, 0},
      {"fog intensity", s.volumetric_fog_intensity, &player->volumetric_fog.intensity, 0},
      {"luminance ceiling", s.luminance_ceiling, &player->volumetric_fog.luminance_ceiling, 0},
      {"tint r", s.tint[0], &player->volumetric_fog.tint, 0},
      {"tint a", s.tint[3], &player->volumetric_fog.tint, 3},
      {"rt strength", s.rt_strength, &player->rt_strength, 0},
      {"envmap intensity", s.envmap_intensity, &player->envmap_intensity, 0},
      {"taa blend", s.taa_new_frame_blend, &player->taa.new_frame_blend, 0},
      {"taa gamma", s.taa_neighborhood_clamp_gamma, &player->taa.clamp_gamma, 0},
      {"light strength", s.volumetric_light_strength, &player->volumetric_light.strength, 0},
      {"light density", s.volumetric_light_density, &player->volumetric_light.density, 0},
      {"light max height", s.volumetric_light_max_height, &player->volumetric_light.max_height, 0},
  };
  // Exact equality, since these fields are copied and not computed.
  for (const Row& row : rows) EXPECT_EQ(row.got, row.from->value[row.component]) << row.field;
  EXPECT_EQ(s.fog_merge_function, 1);
  EXPECT_EQ(s.transparency_blend_mode, 1);
  EXPECT_EQ(s.unused[0], 0u);
  EXPECT_EQ(s.unused[1], 0u);
  // The jitter range starts at 0, which cancels the offset whatever the frame counter says.
  EXPECT_EQ(s.camera_jitter[0], 0.0f) << "range 0";
  EXPECT_EQ(s.camera_jitter[1], 0.0f);

  // Fog off gives strength 0; the two choices are truncated and clamped to 0 .. 2.
  struct ClampRow {
    float enabled, merge, blend;
    float fog_strength;
    int32_t merge_field, blend_field;
  };
  // A switch counts as on above 0.5, so 0.5 is off and 0.51 is on. For the choices, 5 becomes 2,
  // -1 becomes 0 and 1.9 becomes 1. NaN must give 0 and has to be caught before the conversion,
  // because converting NaN to an integer is undefined in C++.
  const ClampRow clamps[] = {{0.0f, 5.0f, -1.0f, 0.0f, 2, 0},
                             {0.5f, -1.0f, 5.0f, 0.0f, 0, 2},
                             {0.51f, 1.9f, 2.0f, player->volumetric_fog.strength.value[0], 1, 2},
                             {1.0f, NAN, 0.7f, player->volumetric_fog.strength.value[0], 0, 0}};
  for (const ClampRow& row : clamps) {
    SCOPED_TRACE(testing::Message() << "enabled " << row.enabled << " merge " << row.merge << " blend " << row.blend);
    player->volumetric_fog.enabled.value[0] = row.enabled;
    player->volumetric_fog.merge_function.value[0] = row.merge;
    player->blend_mode.value[0] = row.blend;
    // Fills the same record again, so each field must be written on every call: a strength left
    // from an earlier row would fail the rows with the fog off.
    player->FillRenderSettings(s);
    EXPECT_EQ(s.volumetric_fog_strength, row.fog_strength);
    EXPECT_EQ(s.fog_merge_function, row.merge_field);
    EXPECT_EQ(s.transparency_blend_mode, row.blend_field);
  }
}

// Checks which Halton point a frame uses and how it is scaled. The point is the truncated index
// modulo 8, plus 1: index 3 gives point 4 and index 8 gives point 1. Index -1 takes the frame
// counter instead.
TEST_F(ScenePlayerTest, CameraJitter) {
  sceneplayerfx* player = MakePlayer("sp");
  const float width = static_cast<float>(RenderSize.width);
  struct Row {
    const char* what;
    int counter;  // the frame driver's frame counter
    float index, range, screenshots;
    int n;  // the Halton point expected, 0 for no jitter
    float expected_range;
    float blend;  // TAA new-frame blend factor
  };
  // Screenshot mode overrides three settings at once: the range becomes 4, the blend factor 1, and
  // the fixed index is ignored for the counter. So counter 2 gives point 3 even with index 3 set,
  // and counter 9 gives point 2.
  std::vector<Row> rows = {
      {"fixed index 3", 0, 3.0f, 1.0f, 0.0f, 4, 1.0f, 0.25f},
      {"fixed index 3, later frame", 17, 3.0f, 1.0f, 0.0f, 4, 1.0f, 0.25f},
      {"fixed index 3.9 truncates", 5, 3.9f, 1.0f, 0.0f, 4, 1.0f, 0.25f},
      {"fixed index 8", 1, 8.0f, 2.0f, 0.0f, 1, 2.0f, 0.25f},
      {"screenshots: range 4, index ignored", 2, 3.0f, 0.5f, 1.0f, 3, 4.0f, 1.0f},
      {"screenshots, counter 9", 9, -1.0f, 0.0f, 1.0f, 2, 4.0f, 1.0f},
      {"default range 0", 3, -1.0f, 0.0f, 0.0f, 0, 0.0f, 0.25f},
  };
  // Index -1 follows the counter: n = 1 .. 8, then 1 again.
  for (int counter = 0; counter <= 8; ++counter) {
    // The counter runs to 8 to include the wrap: 7 gives point 8 and 8 gives point 1 again. Point
    // 0 is not used, as its radical inverse is 0 in both bases.
    rows.push_back({"following the counter", counter, -1.0f, 1.0f, 0.0f, counter % 8 + 1, 1.0f, 0.25f});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.what << ", counter " << row.counter);
    // FillRenderSettings reads this global, so it must be set before the call.
    FrameNumber = row.counter;
    player->taa.jitter_index.value[0] = row.index;
    player->taa.jitter_range.value[0] = row.range;
    player->taa.screenshots.value[0] = row.screenshots;
    SceneRenderSettings s;
    player->FillRenderSettings(s);
    float x = 0.0f, y = 0.0f;
    if (row.n > 0) {
      // Maps the point from 0 .. 1 to -1 .. 1 and scales it to the width of a pixel, with x from
      // base 2 and y from base 3. The vertical offset is divided by the width too, so a change to
      // the height must not alter it.
      x = (2.0f * halton_radical_inverse(row.n, 2) - 1.0f) / width * row.expected_range;
      y = (2.0f * halton_radical_inverse(row.n, 3) - 1.0f) / width * row.expected_range;  // width, not height
    }
    EXPECT_FLOAT_EQ(s.camera_jitter[0], x);
    EXPECT_FLOAT_EQ(s.camera_jitter[1], y);
    EXPECT_FLOAT_EQ(s.taa_new_frame_blend, row.blend);
  }
  // The worked values: index 3, range 1.
  player->taa.screenshots.value[0] = 0.0f;
  player->taa.jitter_index.value[0] = 3.0f;
  player->taa.jitter_range.value[0] = 1.0f;
  SceneRenderSettings s;
  player->FillRenderSettings(s);
  // Point 4 is 1/8 in base 2 and 4/9 in base 3, so the offsets before scaling are 2/8 - 1 = -0.75
  // and 8/9 - 1 = -1/9. The factor 1920 / width lets the values hold at another render width.
  EXPECT_FLOAT_EQ(s.camera_jitter[0], -0.75f / 1920.0f * (1920.0f / width));
  EXPECT_FLOAT_EQ(s.camera_jitter[1], (8.0f / 9.0f - 1.0f) / 1920.0f * (1920.0f / width));

  // The frame's camera update adds it to the controller camera's off-centre terms.
  RunFrame(0);
  // A copy, since the next frame rewrites the camera's projection in place.
  const Matrix before = player->controller->camera->projection;
  // Range 0 gives the same projection without jitter, so the difference between the two frames is
  // the jitter alone.
  player->taa.jitter_range.value[0] = 0.0f;
  RunFrame(1);
  const Matrix plain = player->controller->camera->projection;
  EXPECT_FLOAT_EQ(before.m[2] - plain.m[2], s.camera_jitter[0]);
  EXPECT_FLOAT_EQ(before.m[6] - plain.m[6], s.camera_jitter[1]);
  // The jitter may shift the image but must leave the scale and depth terms untouched, so these
  // are compared exactly.
  for (int c : {0, 1, 3, 5, 10, 11, 14}) EXPECT_EQ(before.m[c], plain.m[c]) << c;
}

}  // namespace
