/*
 * Tests the light component as a mapping from inspector variables to a renderer light. A test
 * writes the variables, then hands one of them to VariableChanged, or calls ApplyVariables, and
 * reads the result from light(). Some changes replace that entity, so the pointer has to be
 * fetched again afterwards, while the resource record on the output pin stays the same. Projector
 * and gradient are looked up by name in Process instead, which also adds the gizmo's render item
 * when it is given lists. The registry, the frame item list and the scene hierarchy are shared
 * globals, so the tests that fill them empty them again.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "components/scene/light_component.h"
#include "engine/api/grd_pipeline.h"
#include "engine/core/frame_items.h"
#include "engine/core/gradient.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/render_stage.h"
#include "scene_fixture.h"

namespace {

// Counts the announcements reaching its one input.
class ProbeComponent : public EngineComponent {
 public:
  // The pin goes into declared_inputs before RebuildPinLists runs, so that the rebuilt lists
  // include it.
  explicit ProbeComponent(const std::string& name) : EngineComponent(9, name), node_(name, nullptr) {
    input = new InputPin("in", {PinTypeLight}, true);
    declared_inputs.push_back(input);
    RebuildPinLists();
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  // Only this callback counts. The connect and disconnect callbacks stay empty, so making a link
  // can't be mistaken for an announced change.
  void InputChanged(int32_t) override { ++changes; }

  InputPin* input = nullptr;
  int changes = 0;

 private:
  CvarTreeNode node_;
};

class LightComponentTest : public SceneComponentsTest {
 protected:
  lightcomponent* MakeLight(const std::string& name) { return Make<lightcomponent>(lightcomponent::kTypeIndex, name); }
  // Sets a variable's first value and announces it as the inspector does.
  static void Set(lightcomponent* light, Cvar& variable, float value) {
    // Writing the value alone does not reach the light entity; the VariableChanged call after it
    // does that. Tests use this to write several variables directly and let one Set carry them all
    // over.
    variable.value[0] = value;
    light->VariableChanged(&variable);
  }
};

// Checks a freshly made component before any variable is announced: the variable table, the pins,
// the resource record and the entity it starts with.
TEST_F(LightComponentTest, VariablesPinsAndFactoryEntity) {
  const VariableRow rows[] = {
      {"type", CvarTypeChoice, {1, 0, 0, 0}, 0, 0, false},
      {"shadowmap resolution", CvarTypeChoice, {2, 0, 0, 0}, 0, 0, false},
      {"culling", CvarTypeChoice, {2, 0, 0, 0}, 0, 0, false},
      {"position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"rotation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"dimensions", CvarTypeVec3, {200, 200, 0, 0}, 0, 0, true},
      {"color", CvarTypeColor, {1, 1, 1, 0}, 0, 0, false},
      {"intensity", CvarTypeFloat, {100, 0, 0, 0}, 0, 1000, true},
      {"roughness modifier", CvarTypeFloat, {1, 0, 0, 0}, 0, 100, false},
      {"range", CvarTypeFloat, {200, 0, 0, 0}, 0, 800, true},
      {"range near", CvarTypeFloat, {0.1f, 0, 0, 0}, 0.001f, 800, true},
      {"fov", CvarTypeFloat, {90, 0, 0, 0}, 5, 90, true},
      {"falloff power", CvarTypeFloat, {1, 0, 0, 0}, 0.01f, 4, true},
      {"area", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"shadowcasting", CvarTypeBool, {0, 0, 0, 0}, 0, 0, true},
      {"volumetric", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"raytraced", CvarTypeBool, {0, 0, 0, 0}, 0, 0, true},
      {"falloff gradient", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"projected image", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"projected image intensity", CvarTypeFloat, {1, 0, 0, 0}, 0, 100, true},
      {"excluded tags", CvarTypeText, {0, 0, 0, 0}, 0, 0, false},
      {"lighting excluded tags", CvarTypeText, {0, 0, 0, 0}, 0, 0, false},
  };
  lightcomponent* light = MakeLight("lamp");
  CvarTreeNode* node = light->GetVariablesNode();
  EXPECT_EQ(node->name, "lamp");
  EXPECT_EQ(node->owner, light);
  expect_variable_table(*node, rows);
  // A fatal failure inside the helper only leaves the helper, so the test has to stop itself
  // before it relies on the table.
  if (HasFatalFailure()) return;
  EXPECT_FALSE(light->color.show_alpha);
  EXPECT_EQ(light->excluded_tags.label, "Shadowmap Exclusion Tags");
  EXPECT_EQ(light->lighting_excluded_tags.label, "Lighting Exclusion Tags");
  EXPECT_EQ(light->falloff_gradient.resource_type, PinTypeGradient);
  EXPECT_EQ(light->projected_image.resource_type, PinTypeTexture);

  ASSERT_EQ(light->declared_inputs.size(), 1u);
  EXPECT_EQ(light->declared_inputs[0]->name, "target obj");
  EXPECT_EQ(light->declared_inputs[0]->accepted_types, std::vector<int32_t>{PinTypeEffectEntity});
  EXPECT_FALSE(light->declared_inputs[0]->several_links);
  ASSERT_EQ(light->declared_outputs.size(), 1u);
  EXPECT_EQ(light->declared_outputs[0]->name, "light");
  EXPECT_EQ(light->declared_outputs[0]->type, PinTypeLight);
  auto* record = static_cast<Resource*>(light->declared_outputs[0]->value);
  ASSERT_EQ(record, light->resource());
  EXPECT_EQ(record->type, resource_type::kLight);
  EXPECT_EQ(record->name, "lamp/light");

  // The factory's entity: a spot light without shadow maps, owned by the component.
  Light* entity = light->light();
  EXPECT_EQ(light->resource()->light, entity);
  EXPECT_EQ(entity->light_type, kLightSpot);
  // The resolution choice starts at 2, which stands for 2048 once applied, yet the size is 0 here:
  // this entity was not built from the variables.
  EXPECT_EQ(entity->shadow_map_width, 0u);
  EXPECT_FLOAT_EQ(entity->fov, 90.0f);
  EXPECT_EQ(entity->owner, light);

  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  EXPECT_TRUE(light->GetTransformVariables(&position, &rotation, &scale));
  EXPECT_EQ(position, &light->position);
  EXPECT_EQ(rotation, &light->rotation);
  // Without "area" the light has no scale to edit, so the third pointer is null. With "area" on,
  // the same call gives "dimensions" as the scale. The flag is read from the variable at the time
  // of the call, so no announcement is needed in between.
  EXPECT_EQ(scale, nullptr);
  light->area.value[0] = 1.0f;
  light->GetTransformVariables(&position, &rotation, &scale);
  EXPECT_EQ(scale, &light->dimensions);

  // Selecting with 1 first makes the next step visible: 256 is 0x100, its low byte is 0, and so it
  // has to clear the flag again.
  light->SetEntityIndex(1);
  EXPECT_TRUE(light->light()->selected);
  light->SetEntityIndex(256);  // only the byte counts
  EXPECT_FALSE(light->light()->selected);
}

TEST_F(LightComponentTest, ChoicesReadByTruncation) {
  lightcomponent* light = MakeLight("lamp");
  struct TypeRow {
    float value;
    int32_t kind;
  };
  // The fraction is dropped before the choice is made: 0.5 becomes 0 (point), 1.99 becomes 1
  // (spot) and 2.5 becomes 2 (directional). Values outside 0 to 2, here -1, 3 and 7, fall back to
  // a point light.
  const TypeRow types[] = {{-1, kLightPoint}, {0.5f, kLightPoint},       {1, kLightSpot},  {1.99f, kLightSpot},
                           {2, kLightDirectional}, {2.5f, kLightDirectional}, {3, kLightPoint}, {7, kLightPoint}};
  for (const TypeRow& row : types) {
    SCOPED_TRACE(testing::Message() << "type " << row.value);
    Set(light, light->type, row.value);
    EXPECT_EQ(light->light()->light_type, row.kind);
  }

  struct SizeRow {
    float value;
    uint32_t size;
  };
  // Choices outside the list take the nearest end: -1 gives 512 like 0, and 6 gives 8192 like 5.
  // The sizes double up to 4096, but choice 4 is 6144, so the size can't be computed as a shift of
  // 512.
  const SizeRow sizes[] = {{-1, 512},  {0, 512},  {1, 1024}, {2, 2048},
                           {3, 4096}, {4, 6144}, {5, 8192}, {6, 8192}};
  for (float type : {0.0f, 1.0f, 2.0f}) {
    // Written without announcing it; the resolution change below rebuilds the entity, and the
    // rebuild reads the type as well.
    light->type.value[0] = type;
    for (const SizeRow& row : sizes) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", shadowmap resolution " << row.value);
      Set(light, light->shadowmap_resolution, row.value);
      EXPECT_EQ(light->light()->shadow_map_width, row.size);
      EXPECT_EQ(light->light()->shadow_map_height, row.size);
    }
  }

  // Cull modes of the shadow pass by the choice None, Front, Back; 3 and above leave it
  // (a number outside the enumeration marks "left as it was").
  using GFXAPI::CullMode;
  const CullMode kLeft = static_cast<CullMode>(7);
  struct CullRow {
    float value;
    CullMode mode;
  };
  const CullRow cullings[] = {{0, CullMode::None}, {1, CullMode::Front},   {2, CullMode::Back},
                              {3, kLeft},          {2.9f, CullMode::Back}, {-1, CullMode::None}};
  for (const CullRow& row : cullings) {
    SCOPED_TRACE(testing::Message() << "culling " << row.value);
    // The mark is set anew for each row. A "culling" change keeps the same entity, so the mark
    // survives unless the mode is really written: choice 3 leaves 7 standing, while 2.9 is cut to
    // 2 and writes Back.
    light->light()->culling_mode = kLeft;
    Set(light, light->culling, row.value);
    EXPECT_EQ(light->light()->culling_mode, row.mode);
  }
}

// Project files store the "culling" choice as its number. Loaded, each number gives the
// shadow pass the cull mode it always has, and the pipeline the same Vulkan cull mode; a
// number past the choices leaves the light's own (back faces).
TEST_F(LightComponentTest, StoredCullingNumbersLoadToTheSameCullMode) {
  struct Row {
    const char* stored;
    GFXAPI::CullMode mode;
    VkCullModeFlags vk;
  } rows[] = {
      {"0", GFXAPI::CullMode::None, VK_CULL_MODE_NONE},  {"1", GFXAPI::CullMode::Front, VK_CULL_MODE_FRONT_BIT},
      {"2", GFXAPI::CullMode::Back, VK_CULL_MODE_BACK_BIT}, {"2.5", GFXAPI::CullMode::Back, VK_CULL_MODE_BACK_BIT},
      {"-1", GFXAPI::CullMode::None, VK_CULL_MODE_NONE},  {"7", GFXAPI::CullMode::Back, VK_CULL_MODE_BACK_BIT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("culling ") + row.stored);
    // The stored text is spliced in without quotes, so it is read as a JSON number. "culling" is
    // the only variable in the saved tree; the others keep the values the component starts with.
    const std::string graph = std::string(R"({"components": [
      {"type": "Light", "name": "lamp", "id": 4, "outputs": [{"id": 41}],
       "variables": {"branch_name": "lamp", "variables": [
         {"name": "culling", "type": 6, "value": {"v": )") +
                              row.stored + "}}]}}]}";
    // The same state object goes from reading the text to the post-load step. The loaded
    // components are moved under CurrentRoot in between, because that is the group the post-load
    // step and the search below work on.
    GraphManagerLoadState state;
    ComponentGroup* loaded = DeserializeComponents(&state, graph);
    ASSERT_NE(loaded, nullptr);
    adopt_loaded_graph(CurrentRoot, loaded);
    graph_post_load(&state, CurrentRoot);
    lightcomponent* light = nullptr;
    for (EngineComponent* c : CurrentRoot->components)
      if (auto* found = dynamic_cast<lightcomponent*>(c)) light = found;
    ASSERT_NE(light, nullptr);
    ASSERT_NE(light->light(), nullptr);
    EXPECT_EQ(light->light()->culling_mode, row.mode);
    EXPECT_EQ(vk_cull_mode(light->light()->culling_mode), row.vk);
    // The next row loads a light with the same id and name under the same root, so this one has to
    // go first.
    Destroy(light);
  }
}

// Writes values that differ from the defaults, so a variable that is not carried over shows up as
// a mismatch, then checks the entity for several combinations of kind and shadows.
TEST_F(LightComponentTest, UpdateLightMapsTheVariables) {
  lightcomponent* light = MakeLight("lamp");
  const float position[3] = {1, 2, 3}, rotation[3] = {10, 20, 30}, dimensions[3] = {40, 60, 5};
  // Alpha is 1 here so that the 0 expected in the light's fourth colour value proves it was
  // dropped, not merely copied.
  const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  for (int i = 0; i < 4; ++i) {
    if (i < 3) {
      light->position.value[i] = position[i];
      light->rotation.value[i] = rotation[i];
      light->dimensions.value[i] = dimensions[i];
    }
    light->color.value[i] = color[i];
  }
  light->intensity.value[0] = 42;
  light->roughness_modifier.value[0] = 3;
  light->range.value[0] = 300;
  light->range_near.value[0] = 2;
  light->fov.value[0] = 30;
  light->falloff_power.value[0] = 2.5f;
  light->area.value[0] = 1;
  light->volumetric.value[0] = 1;
  light->projected_image_intensity.value[0] = 7;
  light->excluded_tags.text = "a\nb";
  light->lighting_excluded_tags.text = "c";

  struct Row {
    float type;
    float shadowcasting;
    int32_t kind;
    float fov;
    size_t faces;
  };
  // A shadowed point light without ray tracing has six face lights.
  const Row rows[] = {{1, 0, kLightSpot, 30, 0},
                      {2, 1, kLightDirectional, 0, 0},
                      {0, 1, kLightPoint, 30, 6},
                      {0, 0, kLightPoint, 30, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << row.type << ", shadowcasting " << row.shadowcasting);
    light->type.value[0] = row.type;
    // "shadowcasting" rebuilds the entity even when its value stays the same, and the rebuild
    // takes in the type and all the values written above. The reference below must be taken after
    // this call, since the earlier entity has been replaced.
    Set(light, light->shadowcasting, row.shadowcasting);
    const Light& l = *light->light();
    EXPECT_EQ(l.light_type, row.kind);
    EXPECT_FLOAT_EQ(l.fov, row.fov) << "directional lights: 0 whatever \"fov\" holds";
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(l.position[i], position[i]);
      EXPECT_FLOAT_EQ(l.rotation[i], rotation[i]);
    }
    EXPECT_FLOAT_EQ(l.colour[0], 0.25f);
    EXPECT_FLOAT_EQ(l.colour[1], 0.5f);
    EXPECT_FLOAT_EQ(l.colour[2], 0.75f);
    EXPECT_EQ(l.colour[3], 0.0f) << "alpha never reaches the light";
    EXPECT_FLOAT_EQ(l.intensity, 42);
    EXPECT_FLOAT_EQ(l.dimensions[0], 40);
    EXPECT_FLOAT_EQ(l.dimensions[1], 60);
    EXPECT_TRUE(l.volumetric);
    EXPECT_FLOAT_EQ(l.roughness_modifier, 3);
    EXPECT_TRUE(l.area);
    EXPECT_FALSE(l.raytraced);
    EXPECT_EQ(l.shadow_exclusion_tags, "a\nb");
    EXPECT_EQ(l.lighting_exclusion_tags, "c");
    EXPECT_FLOAT_EQ(l.projected_image_intensity, 7);
    EXPECT_FLOAT_EQ(l.falloff_power, 2.5f);
    EXPECT_FLOAT_EQ(l.near_plane, 2);
    EXPECT_FLOAT_EQ(l.far_plane, 300);
    // A directional light also gets its extents from "dimensions", at full size: 40 and 60, not
    // halved as in the gizmo's bounds.
    if (row.kind == kLightDirectional) {
      EXPECT_FLOAT_EQ(l.directional_extents[0], 40);
      EXPECT_FLOAT_EQ(l.directional_extents[1], 60);
    }
    ASSERT_EQ(l.face_list.size(), row.faces);
    // The six face lights carry their own planes, which have to match the parent's "range near"
    // and "range".
    for (const Light* face : l.face_list) {
      EXPECT_FLOAT_EQ(face->near_plane, 2);
      EXPECT_FLOAT_EQ(face->far_plane, 300);
    }
  }

  // "raytraced" on a shadowed point light: no faces; the light itself casts.
  Set(light, light->raytraced, 1);
  EXPECT_TRUE(light->light()->face_list.empty());
  EXPECT_TRUE(light->light()->shadowcasting);
  EXPECT_TRUE(light->light()->raytraced);
}

// Only the four variables that fix the entity's kind and shadow resources make a new
// entity; every change is announced on "light", and the replaced entity lives until the
// next release.
TEST_F(LightComponentTest, RebuildsOnlyForFourVariablesAndAnnouncesEveryChange) {
  lightcomponent* light = MakeLight("lamp");
  auto* probe = new ProbeComponent("probe");
  CurrentRoot->AddComponent(probe);
  // The link is written straight into the input's list by the output's id, so no connect callback
  // runs and the probe's count starts at 0.
  probe->input->connections.push_back(light->output->id);

  const std::vector<std::string> rebuilding = {"type", "shadowmap resolution", "shadowcasting", "raytraced"};
  int expected_changes = 0;
  for (Cvar* v : light->GetVariablesNode()->variables) {
    SCOPED_TRACE(v->name);
    const bool rebuilds = std::find(rebuilding.begin(), rebuilding.end(), v->name) != rebuilding.end();
    Light* before = light->light();
    const size_t retired = entRetiredCount();
    // The variable's value is not touched. Whether a rebuild happens depends on which variable is
    // announced, not on whether its value differs from before.
    light->VariableChanged(v);
    EXPECT_EQ(light->light() != before, rebuilds);
    EXPECT_EQ(light->resource()->light, light->light());
    EXPECT_EQ(light->light()->owner, light);
    EXPECT_EQ(entRetiredCount(), retired + (rebuilds ? 1 : 0));
    EXPECT_EQ(probe->changes, ++expected_changes);
    // The replaced entity is still whole.
    EXPECT_EQ(before->kind, kEntityLight);
  }
  EXPECT_EQ(static_cast<Resource*>(light->output->value), light->resource()) << "the record stays the same";

  // Loading applies the variables: a new entity as they describe, without announcing.
  light->type.value[0] = 2;
  light->shadowcasting.value[0] = 1;
  light->shadowmap_resolution.value[0] = 3;
  // Cleared so that the check below shows ApplyVariables putting the record back on the output
  // pin.
  light->output->value = nullptr;
  Light* before = light->light();
  light->ApplyVariables();
  EXPECT_NE(light->light(), before);
  EXPECT_EQ(light->light()->light_type, kLightDirectional);
  EXPECT_TRUE(light->light()->shadowcasting);
  EXPECT_EQ(light->light()->shadow_map_width, 4096u);
  EXPECT_EQ(static_cast<Resource*>(light->output->value), light->resource());
  EXPECT_EQ(probe->changes, expected_changes);
  // From here on the entities replaced above are gone, including the one "before" points to.
  entReleaseRetired();
  EXPECT_EQ(entRetiredCount(), 0u);
}

// Changes only the names between calls to Process and never announces them, so the lookup has to
// happen in Process itself.
TEST_F(LightComponentTest, ProjectorAndGradientResolvedEveryFrame) {
  lightcomponent* light = MakeLight("lamp");
  TextureResource image;
  image.type = resource_type::kTexture;
  image.texture = reinterpret_cast<GFXAPI::Texture*>(&image);  // only compared, never used
  GradientResource gradient;
  gradient.type = resource_type::kGradient;
  GradientData gradient_data;
  gradient.gradient = &gradient_data;
  CurrentRegistry->Insert("image", &image);
  CurrentRegistry->Insert("gradient", &gradient);

  struct Row {
    const char* label;
    const char* image_name;
    const char* gradient_name;
    bool image_found, gradient_found;
    bool warns;
  };
  // The order matters: the first row sets both pointers, so the empty names after it must reset
  // them to null instead of leaving them. The last row shows that a failed lookup does not stick.
  const Row rows[] = {
      {"both found", "image", "gradient", true, true, false},
      {"empty names", "", "", false, false, false},
      {"missing names", "nothing", "nowhere", false, false, false},
      {"swapped types", "gradient", "image", false, false, true},
      {"found again", "image", "gradient", true, true, false},
  };
  // Only type mismatches are logged, one line per lookup.
  auto warnings = [this] {
    // The whole log is searched each time, so the count is a running total: 0, 0, 0, 2, 2 over the
    // five rows. The two come from the swapped row, one for each name.
    const std::string text = log_text();
    int n = 0;
    for (size_t at = text.find("[get_by_name_type"); at != std::string::npos; at = text.find("[get_by_name_type", at + 1))
      ++n;
    return n;
  };
  int expected_warnings = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    light->projected_image.text = row.image_name;
    light->falloff_gradient.text = row.gradient_name;
    // Null lists are accepted: the names are still resolved, and there is nowhere to add a gizmo
    // item.
    light->Process(nullptr, Timestep{});
    EXPECT_EQ(light->light()->projector, row.image_found ? image.texture : nullptr);
    EXPECT_EQ(light->light()->falloff_gradient, row.gradient_found ? &gradient_data : nullptr);
    if (row.warns) expected_warnings += 2;
    EXPECT_EQ(warnings(), expected_warnings) << log_text();
  }
  EXPECT_FALSE(logged("nothing") || logged("nowhere")) << log_text();
  // The numbers are resource_type values: 19 is the gradient record's type and 15 the texture
  // record's, so the two messages mirror each other.
  EXPECT_TRUE(logged("Resource <gradient> found but with different type. Found: 19, requested: 15"));
  EXPECT_TRUE(logged("Resource <image> found but with different type. Found: 15, requested: 19"));

  // Resolved every frame: a record replaced under the same name is followed.
  TextureResource other;
  other.type = resource_type::kTexture;
  other.texture = reinterpret_cast<GFXAPI::Texture*>(&other);
  // The map entry is overwritten directly while "projected image" still holds "image" from the
  // last row. A light that kept the resolved pointer would go on showing the first texture.
  CurrentRegistry->resources["image"] = &other;
  light->Process(nullptr, Timestep{});
  EXPECT_EQ(light->light()->projector, other.texture);
  // The registry holds pointers to records on this test's stack, so it must be emptied before they
  // go out of scope.
  CurrentRegistry->resources.clear();
}

// The gizmo item of each light kind, only in the Geometry pass, with the world matrix
// of the component's scene-hierarchy node.
TEST_F(LightComponentTest, FrameItemsByKind) {
  lightcomponent* light = MakeLight("lamp");
  light->range.value[0] = 100;
  light->fov.value[0] = 60;
  light->dimensions.value[0] = 40;
  light->dimensions.value[1] = 60;
  light->position.value[0] = 5;
  light->rotation.value[1] = 90;
  // Half the width of the spot's cone at its far end: half of the 60 degree fov is 30 degrees, and
  // 100 * tan(30°) is about 57.74.
  const float h = 100 * std::tan(30.0f / 180.0f * static_cast<float>(M_PI));
  // The two matrices are moved along different axes, x by -9 and y by 4, so the comparison below
  // can tell which one was pushed.
  Matrix world = matIdentity();
  world.at(0, 3) = -9;
  Matrix callback_matrix = matIdentity();
  callback_matrix.at(1, 3) = 4;

  struct Row {
    const char* label;
    float type;
    float area;
    std::array<float, 6> bounds;
    int32_t kind;
    bool node_world;  // else the matrix the callback received
  };
  // The bounds follow from the values above: the point light's box is half of range 100 to each
  // side, and the directional one half of 40 and 60 across and the full 100 deep. The area light
  // has a unit box, since its size is already in the transform.
  const Row rows[] = {
      {"spot", 1, 0, {-h, -h, 0, h, h, 100}, 2, true},
      {"point", 0, 0, {-50, -50, -50, 50, 50, 50}, 1, true},
      {"directional", 2, 0, {-20, -30, 0, 20, 30, 100}, 0, true},
      {"area spot", 1, 1, {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f}, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    light->type.value[0] = row.type;
    light->area.value[0] = row.area;
    light->ApplyVariables();
    FrameRenderLists lists;
    light->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    const RenderItem& item = lists.items[0];
    EXPECT_EQ(item.owner, light);
    EXPECT_EQ(item.kind, RenderItemKind::Ordinary);
    EXPECT_TRUE(item.dependencies.empty());
    const Matrix transform = light->BuildTransform();
    EXPECT_EQ(std::memcmp(item.transform.m, transform.m, sizeof(transform.m)), 0);
    // The area scale is in the transform: the x and y axes are as long as "dimensions".
    const std::array<float, 3> axis_lengths =
        row.area > 0.5f ? std::array<float, 3>{40, 60, 1} : std::array<float, 3>{1, 1, 1};
    // Column c of the matrix holds axis c, so its length is the scale on that axis. For the area
    // light z stays 1 although the third value of "dimensions" is 0; taking it over would flatten
    // the matrix.
    for (int c = 0; c < 3; ++c) {
      const float length = std::hypot(transform.at(0, c), transform.at(1, c), transform.at(2, c));
      EXPECT_NEAR(length, axis_lengths[c], 1e-4f) << "axis " << c;
    }
    EXPECT_FLOAT_EQ(transform.at(0, 3), 5.0f);

    scene_hierarchy_clear();
    // Set after Process and before the callback, so the callback has to read the node's world
    // matrix when it runs.
    scene_hierarchy_get_node(light).world = world;
    FrameItemList.clear();
    // Runs the callback once for each pass number from 0 to 23 with the same matrix, so a second
    // pass that pushed an item would make the count below exceed one.
    for (int32_t pass = 0; pass < 24; ++pass) item.callback(nullptr, callback_matrix, pass, Timestep{});
    ASSERT_EQ(FrameItemList.size(), 1u) << "only the Geometry pass pushes";
    const FrameItem& pushed = FrameItemList[0];
    EXPECT_EQ(pushed.component, light->instance_id);
    EXPECT_EQ(pushed.index, -1);
    EXPECT_EQ(pushed.owner, nullptr);
    EXPECT_EQ(pushed.value, row.kind);
    EXPECT_EQ(std::memcmp(pushed.local.m, transform.m, sizeof(transform.m)), 0);
    const Matrix& second = row.node_world ? world : callback_matrix;
    EXPECT_EQ(std::memcmp(pushed.world.m, second.m, sizeof(second.m)), 0);
    float bounds[6];
    // Copies 24 bytes, so the item's bounds must stay six floats in a row, the minimum corner
    // first and then the maximum.
    std::memcpy(bounds, pushed.bounds, sizeof(bounds));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(bounds[i], row.bounds[i], 1e-3f) << i;
  }
  // Both are globals, and the pushed item and the node refer to a component of this test, so they
  // are emptied before the next test runs.
  FrameItemList.clear();
  scene_hierarchy_clear();
}

}  // namespace
