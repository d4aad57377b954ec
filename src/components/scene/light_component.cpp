/*
 * Turns the component's variables into the state of one light entity and draws that light's bounds
 * in the editor. Loads and edits follow one order: replace the entity if needed, copy the
 * variables into it, then refresh the output. Per frame, Process resolves two resource names into
 * pointers on the entity and queues the gizmo item. light_ and resource_->light must name the same
 * entity, so they are reassigned together.
 */
#include "components/scene/light_component.h"

#include <fmt/format.h>

#include <cmath>

#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

// RebuildLight compares the option's index, so "Spot" must stay at 1 and "Directional" at 2.
constexpr const char* kTypes[] = {"Point (No Shadows)", "Spot", "Directional", nullptr};
// Entry i labels kShadowMapSizes[i], so reordering one list means reordering the other.
constexpr const char* kResolutions[] = {"512x512",   "1024x1024", "2048x2048", "4096x4096",
                                        "6144x6144", "8192x8192", nullptr};
constexpr const char* kCullings[] = {"None", "Front", "Back (Default)", nullptr};


// A choice as the component reads it: truncated (NaN stays NaN and matches no option).
float truncated(const Cvar& choice) { return std::trunc(choice.value[0]); }

}  // namespace

EngineComponent* lightcomponent::Create(const std::string& name) { return new lightcomponent(name); }

lightcomponent::lightcomponent(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    // The variables must be registered under node_ before the entity is made, because its creation
    // reads "fov" and "shadowcasting".
    ScopedCvarBranch branch(&node_);
    RegisterVariables();
  }
  for (Cvar* v : {&position, &rotation, &dimensions, &intensity, &range, &range_near, &fov, &falloff_power,
                  &shadowcasting, &raytraced, &projected_image_intensity}) {
    v->keyframeable = true;
  }
  color.show_alpha = false;
  excluded_tags.label = "Shadowmap Exclusion Tags";
  lighting_excluded_tags.label = "Lighting Exclusion Tags";

  // The factory's entity: a spot light without shadow maps until the variables are
  // applied or a rebuilding variable changes.
  light_ = entCreateLightSpot(fov.value[0], shadowcasting.IsOn(), 0, 0);
  light_->aspect = 1.0f;  // 0 / 0 otherwise; the size has no meaning yet
  resource_ = std::make_unique<LightResource>();
  resource_->type = resource_type::kLight;
  resource_->name = fmt::format("{0}/light", name);
  resource_->light = light_;
  node_.owner = this;

  target_obj = new InputPin("target obj", {PinTypeEffectEntity}, false);
  declared_inputs.push_back(target_obj);
  RebuildPinLists();
  output = AddOutputPin("light", PinTypeLight);
  output->value = static_cast<Resource*>(resource_.get());
  light_->owner = this;
}

lightcomponent::~lightcomponent() {
  // Scene players may still list the entity in the frame being built.
  entReleaseAfterFrame(light_);
  light_ = nullptr;
}

void lightcomponent::RegisterVariables() {
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  const float dimensions_default[3] = {200.0f, 200.0f, 0.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 0.0f};
  // The last argument of a choice is its default index: 1 is "Spot" here, and 2 below is
  // "2048x2048" and "Back (Default)".
  CvarTreeRegisterChoice(&type, "type", kTypes, 1);
  CvarTreeRegisterChoice(&shadowmap_resolution, "shadowmap resolution", kResolutions, 2);
  CvarTreeRegisterChoice(&culling, "culling", kCullings, 2);
  CvarTreeRegisterVec3(&position, "position", zero);
  CvarTreeRegisterVec3(&rotation, "rotation", zero);
  CvarTreeRegisterVec3(&dimensions, "dimensions", dimensions_default);
  CvarTreeRegisterColor(&color, "color", white);
  CvarTreeRegisterFloat(&intensity, "intensity", 100.0f, 0.0f, 1000.0f);
  CvarTreeRegisterFloat(&roughness_modifier, "roughness modifier", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&range, "range", 200.0f, 0.0f, 800.0f);
  CvarTreeRegisterFloat(&range_near, "range near", 0.1f, 0.001f, 800.0f);
  CvarTreeRegisterFloat(&fov, "fov", 90.0f, 5.0f, 90.0f);
  CvarTreeRegisterFloat(&falloff_power, "falloff power", 1.0f, 0.01f, 4.0f);
  CvarTreeRegisterBool(&area, "area", 0.0f);
  CvarTreeRegisterBool(&shadowcasting, "shadowcasting", 0.0f);
  CvarTreeRegisterBool(&volumetric, "volumetric", 0.0f);
  CvarTreeRegisterBool(&raytraced, "raytraced", 0.0f);
  CvarTreeRegisterResource(&falloff_gradient, "falloff gradient", "", PinTypeGradient);
  CvarTreeRegisterResource(&projected_image, "projected image", "", PinTypeTexture);
  CvarTreeRegisterFloat(&projected_image_intensity, "projected image intensity", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterText(&excluded_tags, "excluded tags", "");
  CvarTreeRegisterText(&lighting_excluded_tags, "lighting excluded tags", "");
}

bool lightcomponent::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  // Only an area light has a size to edit; otherwise the caller gets a null scale and must check
  // for it.
  if (scale_out) *scale_out = area.IsOn() ? &dimensions : nullptr;
  return true;
}

// The new entity carries only its creation arguments, so UpdateLight has to follow, as it does in
// both callers.
void lightcomponent::RebuildLight() {
  const float kind = truncated(type);
  // The clamp keeps the index inside the six sizes: 2.7 truncates to 2 and gives 2048, 9 becomes 5
  // and gives 8192, and NaN becomes 0 because fmax returns its other argument, giving 512.
  const uint32_t size = kShadowMapSizes[static_cast<int>(std::fmin(std::fmax(truncated(shadowmap_resolution), 0.0f), 5.0f))];
  const bool shadows = shadowcasting.IsOn();
  Light* made = nullptr;
  if (kind == 1.0f) {
    made = entCreateLightSpot(fov.value[0], shadows, size, size);
  } else if (kind == 2.0f) {
    made = entCreateLightDirectional(10.0f, 10.0f, shadows, size, size);
  } else {  // "Point (No Shadows)" and anything outside the options
    made = entCreateLightPoint(range.value[0], shadows, raytraced.IsOn(), size, size);
  }
  entReleaseAfterFrame(light_);
  light_ = made;
  light_->owner = this;
  resource_->light = light_;
}

void lightcomponent::UpdateLight() {
  Light& l = *light_;
  l.fov = fov.value[0];
  for (int i = 0; i < 3; ++i) {
    l.position[i] = position.value[i];
    l.rotation[i] = rotation.value[i];
  }
  l.colour[0] = color.value[0];
  l.colour[1] = color.value[1];
  l.colour[2] = color.value[2];
  l.colour[3] = 0.0f;
  l.intensity = intensity.value[0];
  l.dimensions[0] = dimensions.value[0];
  l.dimensions[1] = dimensions.value[1];
  l.volumetric = volumetric.IsOn();
  l.roughness_modifier = roughness_modifier.value[0];
  l.area = area.IsOn();
  l.raytraced = raytraced.IsOn();
  l.shadow_exclusion_tags = excluded_tags.text;
  l.lighting_exclusion_tags = lighting_excluded_tags.text;
  l.projected_image_intensity = projected_image_intensity.value[0];
  l.falloff_power = falloff_power.value[0];
  // Runs last because for a directional light it replaces the fov written above with 0. "range
  // near" and "range" become the near and far planes.
  light_apply_shadow_shape(l, truncated(culling), dimensions.value, range_near.value[0], range.value[0]);
}

void light_apply_shadow_shape(Light& l, float culling, const float* dimensions, float near_plane, float far_plane) {
  // The choice arrives truncated, so these tests pick 0, 1 and 2. A negative value also gives
  // None, while 3 or more and NaN fail each test and leave the mode unchanged.
  if (culling < 1.0f) {
    l.culling_mode = GFXAPI::CullMode::None;
  } else if (culling < 2.0f) {
    l.culling_mode = GFXAPI::CullMode::Front;
  } else if (culling < 3.0f) {
    l.culling_mode = GFXAPI::CullMode::Back;
  }
  if (l.light_type == kLightDirectional) {
    l.fov = 0.0f;
    l.directional_extents[0] = dimensions[0];
    l.directional_extents[1] = dimensions[1];
  }
  l.near_plane = near_plane;
  l.far_plane = far_plane;
  // Null entries are skipped. Faces take the planes only; the cull mode is set on the light
  // itself.
  for (Light* face : l.faces) {
    if (!face) continue;
    face->near_plane = near_plane;
    face->far_plane = far_plane;
  }
}

// Rebuilds without comparing, since any creation argument may differ from what the current entity
// was made with.
void lightcomponent::ApplyVariables() {
  RebuildLight();
  UpdateLight();
  if (!declared_outputs.empty()) declared_outputs.front()->value = static_cast<Resource*>(resource_.get());
}

void lightcomponent::VariableChanged(Cvar* variable) {
  if (variable == &shadowcasting || variable == &type || variable == &shadowmap_resolution ||
      variable == &raytraced) {
    RebuildLight();
  }
  UpdateLight();
  // Announced last, so a linked component that reads the record in response finds the entity fully
  // written.
  if (!declared_outputs.empty()) notify_output_changed(declared_outputs.front()->id);
}

void lightcomponent::SetEntityIndex(int index) { light_->selected = static_cast<uint8_t>(index) != 0; }

Matrix lightcomponent::BuildTransform() const {
  Matrix m;
  matFromEulerDegrees(m, rotation.value[0], rotation.value[1], rotation.value[2]);
  if (area.IsOn()) {
    // Scaling columns after the rotation applies the size along the light's own x and y axes; at
    // 200 by 200 the first two columns grow 200 times and the third is untouched. The size is the
    // entity's, as of the last UpdateLight.
    for (int r = 0; r < 3; ++r) {
      m.at(r, 0) *= light_->dimensions[0];
      m.at(r, 1) *= light_->dimensions[1];
    }
  }
  for (int r = 0; r < 3; ++r) m.at(r, 3) = position.value[r];
  m.at(3, 0) = m.at(3, 1) = m.at(3, 2) = 0.0f;
  m.at(3, 3) = 1.0f;
  return m;
}

void lightcomponent::Process(FrameRenderLists* lists, Timestep) {
  // A missing or empty name leaves the image or gradient unset without a message.
  light_->projector = nullptr;
  // The pointer was cleared first, so a name that no longer resolves, or resolves to another
  // resource type, leaves nothing behind from an earlier frame.
  if (!projected_image.text.empty()) {
    if (auto* found = dynamic_cast<TextureResource*>(get_by_name_type(projected_image.text, PinTypeTexture)))
      light_->projector = found->texture;
  }
  light_->falloff_gradient = nullptr;
  if (!falloff_gradient.text.empty()) {
    if (auto* found = dynamic_cast<GradientResource*>(get_by_name_type(falloff_gradient.text, PinTypeGradient)))
      light_->falloff_gradient = found->gradient;
  }
  // The lookups come before this return, so the entity's pointers are refreshed even without lists
  // to fill.
  if (!lists) return;
  push_component_item(lists, this, BuildTransform(), [this](Camera*, const Matrix& matrix, int32_t pass, Timestep) {
    RenderItemCallback(matrix, pass);
  });
}

void lightcomponent::RenderItemCallback(const Matrix& matrix, int32_t pass) {
  if (pass != Renderer::Geometry) return;
  EngineComponent* found = find_component_by_id(CurrentRoot, instance_id);
  const Matrix world = found ? scene_hierarchy_get_node(found).world : Matrix{};
  const Matrix transform = BuildTransform();
  if (area.IsOn()) {
    // A unit cube is enough because the transform already carries the area size: 200 by 200 comes
    // out 200 wide, 200 high and 1 deep.
    const float cube[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    frameitemPush(this, -1, nullptr, transform, matrix, cube, 0);
    return;
  }
  const Light& l = *light_;
  const float f = l.far_plane;
  if (l.light_type == kLightSpot) {
    // Half the cone's width at the far plane: fov 90 and range 200 give 200 * tan(45 degrees) =
    // 200, so the box spans -200 to 200 in x and y and 0 to 200 in z.
    const float h = f * std::tan(l.fov / 180.0f * static_cast<float>(M_PI) / 2.0f);
    const float bounds[6] = {-h, -h, 0.0f, h, h, f};
    frameitemPush(this, -1, nullptr, transform, world, bounds, 2);
  } else if (l.light_type == kLightPoint) {
    const float bounds[6] = {-f / 2, -f / 2, -f / 2, f / 2, f / 2, f / 2};
    frameitemPush(this, -1, nullptr, transform, world, bounds, 1);
  } else {
    // A directional light's fov is 0, so its box comes from "dimensions": the defaults give -100
    // to 100 in x and y, and 0 to 200 in z.
    const float x = dimensions.value[0], y = dimensions.value[1];
    const float bounds[6] = {-x / 2, -y / 2, 0.0f, x / 2, y / 2, f};
    frameitemPush(this, -1, nullptr, transform, world, bounds, 0);
  }
}
