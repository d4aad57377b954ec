/*
 * Gives a material slot its defaults, registers its variables in the variable tree and turns them
 * into the plain values a renderer uses. Defaults have to be written before registration, which
 * passes the values held at that moment on as defaults. Resolving looks up the override resource
 * and the textures by name on each call and keeps no pointer in the slot, so a resource that has
 * gone simply stops being found. The evaluation defines are then derived from the resolved values,
 * not from the slot, and so already reflect the override.
 */
#include "components/framework/material_slot.h"

#include <cmath>
#include <utility>

#include "components/framework/snippet_templates.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/material_table.h"

MaterialSlot::MaterialSlot() = default;
MaterialSlot::~MaterialSlot() = default;
MaterialSlot::MaterialSlot(MaterialSlot&& source) noexcept { MoveFrom(*this, std::move(source)); }

void MaterialSlot::MoveFrom(MaterialSlot& destination, MaterialSlot&& source) {
  // Lists the variables by member pointer so that one loop moves them all.
  Cvar MaterialSlot::*const members[] = {
      &MaterialSlot::material_override, &MaterialSlot::diffuse, &MaterialSlot::emmisive,
      &MaterialSlot::transparency, &MaterialSlot::roughness, &MaterialSlot::metalness,
      &MaterialSlot::normal_factor, &MaterialSlot::emissive_factor, &MaterialSlot::flat,
      &MaterialSlot::reflective, &MaterialSlot::ssr, &MaterialSlot::doublesided,
      &MaterialSlot::shader, &MaterialSlot::material_choice, &MaterialSlot::albedo_texture,
      &MaterialSlot::emissive_texture, &MaterialSlot::normal_texture, &MaterialSlot::metalic_roughness_texture,
      &MaterialSlot::texture_mapping_mode, &MaterialSlot::triplanar_mapping_scale, &MaterialSlot::visible,
      &MaterialSlot::temporal_accumulation_factor, &MaterialSlot::shadowmap_bias,
      &MaterialSlot::terminate_raytracing, &MaterialSlot::specular_vx_lighting,
      &MaterialSlot::diffuse_vx_lighting, &MaterialSlot::reproject_lighting};
  // The check counts this list, not the struct: a new variable must be added above by hand and the
  // number raised with it.
  static_assert(sizeof(members) / sizeof(members[0]) == 27, "a slot has 27 variables");
  for (Cvar MaterialSlot::*member : members) Cvar::MoveFrom(destination.*member, std::move(source.*member));
  // The source keeps its pointer too, which is harmless because neither slot frees the material.
  destination.material = source.material;
}

namespace {

// The position is the stored value, 0 for Planar and 1 for TriPlanar, and reaches the resolved
// parameters as that number, so the order must not change. The null ends the list.
const char* const kTextureMappingModes[] = {"Planar", "TriPlanar", nullptr};

// Writes all four components, so those left out become 0 instead of keeping an old value.
void set_value(Cvar& v, float x, float y = 0.0f, float z = 0.0f, float w = 0.0f) {
  v.value[0] = x;
  v.value[1] = y;
  v.value[2] = z;
  v.value[3] = w;
}


// The override a slot names: a material resource with a slot, else null.
const MaterialResource* override_of(const MaterialSlot& slot) {
  // An empty text, a name that is not found and a resource without a slot all give null, which
  // callers treat as having no override.
  if (slot.material_override.text.empty()) return nullptr;
  Resource* found = get_by_name_type(slot.material_override.text, resource_type::kMaterial);
  // The cast relies on the lookup having asked for the material type.
  const auto* resource = static_cast<const MaterialResource*>(found);
  return resource && resource->slot ? resource : nullptr;
}

// Null for an empty name, an unknown one, or a resource that holds no texture;
// material_add_evaluate_defines turns a null into "0" for the textures it checks.
GFXAPI::Texture* texture_of(const Cvar& v) {
  if (v.text.empty()) return nullptr;
  const auto* resource = static_cast<const TextureResource*>(get_by_name_type(v.text, resource_type::kTexture));
  return resource ? resource->texture : nullptr;
}

}  // namespace

void material_slot_set_defaults(MaterialSlot* slot, int32_t flags) {
  MaterialSlot& s = *slot;
  set_value(s.texture_mapping_mode, 0.0f);
  // The fourth component stays 0: resolving copies three, and registration hides alpha in the
  // editor.
  set_value(s.diffuse, 1.0f, 1.0f, 1.0f, 0.0f);
  set_value(s.emmisive, 0.0f);
  set_value(s.transparency, 0.0f);
  set_value(s.roughness, 0.5f);
  set_value(s.metalness, 0.0f);
  set_value(s.normal_factor, 1.0f);
  set_value(s.emissive_factor, 0.0f);
  set_value(s.temporal_accumulation_factor, 1.0f);
  set_value(s.triplanar_mapping_scale, 1.0f, 1.0f, 1.0f);
  set_value(s.shadowmap_bias, 0.0f);
  for (Cvar* off : {&s.flat, &s.doublesided, &s.reflective, &s.ssr, &s.terminate_raytracing}) set_value(*off, 0.0f);
  for (Cvar* on_by_default : {&s.specular_vx_lighting, &s.diffuse_vx_lighting, &s.reproject_lighting, &s.visible})
    set_value(*on_by_default, 1.0f);
  s.ssr.visibility = CvarVisibilityCondition::Fixed(CvarVisibilityCondition::Hidden);
  // Hiding affects the editor entry alone; the variable is still registered and resolved, with the
  // 0 written above as its default.
  if (!(flags & kMaterialSlotShowTerminateRaytracing))
    s.terminate_raytracing.visibility = CvarVisibilityCondition::Fixed(CvarVisibilityCondition::Hidden);
}

void material_slot_register_variables(MaterialSlot* slot) {
  MaterialSlot& s = *slot;
  CvarTreeRegisterResource(&s.material_override, "Material Override", "", resource_type::kMaterial);
  // The float value is cut to a whole index, so 1.0 selects entry 1, TriPlanar.
  CvarTreeRegisterChoice(&s.texture_mapping_mode, "texture mapping mode", kTextureMappingModes,
                         static_cast<int32_t>(std::trunc(s.texture_mapping_mode.value[0])));
  // Copied out first so that the default passed in does not point into the variable being
  // registered.
  const float diffuse[4] = {s.diffuse.value[0], s.diffuse.value[1], s.diffuse.value[2], s.diffuse.value[3]};
  CvarTreeRegisterColor(&s.diffuse, "diffuse", diffuse);
  const float emissive[4] = {s.emmisive.value[0], s.emmisive.value[1], s.emmisive.value[2], s.emmisive.value[3]};
  CvarTreeRegisterColor(&s.emmisive, "emmisive", emissive);
  CvarTreeRegisterFloat(&s.transparency, "transparency", s.transparency.value[0], 0.0f, 1.0f);
  CvarTreeRegisterFloat(&s.roughness, "roughness", s.roughness.value[0], 0.0f, 1.0f);
  CvarTreeRegisterFloat(&s.metalness, "metalness", s.metalness.value[0], 0.0f, 1.0f);
  CvarTreeRegisterFloat(&s.normal_factor, "normal factor", s.normal_factor.value[0], 0.0f, 1.0f);
  CvarTreeRegisterFloat(&s.emissive_factor, "emissive factor", s.emissive_factor.value[0], 0.0f, 100.0f);
  CvarTreeRegisterFloat(&s.temporal_accumulation_factor, "temporal accumulation factor",
                        s.temporal_accumulation_factor.value[0], 0.0f, 1.0f);
  const float scale[3] = {s.triplanar_mapping_scale.value[0], s.triplanar_mapping_scale.value[1],
                          s.triplanar_mapping_scale.value[2]};
  CvarTreeRegisterVec3(&s.triplanar_mapping_scale, "triplanar mapping scale", scale);
  CvarTreeRegisterFloat(&s.shadowmap_bias, "shadowmap bias", s.shadowmap_bias.value[0], -0.01f, 0.01f);
  CvarTreeRegisterBool(&s.flat, "flat", s.flat.value[0]);
  CvarTreeRegisterBool(&s.doublesided, "doublesided", s.doublesided.value[0]);
  CvarTreeRegisterBool(&s.reflective, "reflective", s.reflective.value[0]);
  CvarTreeRegisterBool(&s.ssr, "ssr", s.ssr.value[0]);
  CvarTreeRegisterBool(&s.terminate_raytracing, "terminate raytracing", s.terminate_raytracing.value[0]);
  CvarTreeRegisterBool(&s.specular_vx_lighting, "Specular VX Lighting", s.specular_vx_lighting.value[0]);
  CvarTreeRegisterBool(&s.diffuse_vx_lighting, "Diffuse VX Lighting", s.diffuse_vx_lighting.value[0]);
  CvarTreeRegisterBool(&s.reproject_lighting, "Reproject Lighting", s.reproject_lighting.value[0]);
  CvarTreeRegisterBool(&s.visible, "visible", s.visible.value[0]);
  // Needs the slot's material, so the owner must have set it before this call.
  CvarTreeRegisterMaterial(&s.material_choice, "material", s.material);
  // The texture variables keep the names they hold; registration clears a text first.
  const std::string albedo = s.albedo_texture.text, emissive_name = s.emissive_texture.text,
                    metallic = s.metalic_roughness_texture.text, normal = s.normal_texture.text;
  CvarTreeRegisterResource(&s.albedo_texture, "albedo texture", albedo, resource_type::kTexture);
  CvarTreeRegisterResource(&s.emissive_texture, "emissive texture", emissive_name, resource_type::kTexture);
  CvarTreeRegisterResource(&s.metalic_roughness_texture, "metalic roughness texture", metallic,
                           resource_type::kTexture);
  CvarTreeRegisterResource(&s.normal_texture, "normal texture", normal, resource_type::kTexture);
  // Unlike the texture names, the shader text does not carry over what the slot held; its default
  // is the shared template.
  CvarTreeRegisterText(&s.shader, "shader", MaterialOverrideTemplate);

  s.diffuse.show_alpha = false;
  s.emmisive.show_alpha = false;
  for (Cvar* keyframed : {&s.diffuse, &s.emmisive, &s.transparency, &s.roughness, &s.metalness, &s.normal_factor,
                          &s.emissive_factor, &s.reflective, &s.visible})
    keyframed->keyframeable = true;
  s.triplanar_mapping_scale.fine_step = true;
  // The condition is given the address of this slot's own mode variable, one more reason why a
  // registered slot must stay where it is.
  s.triplanar_mapping_scale.visibility =
      CvarVisibilityCondition::FromSource(&s.texture_mapping_mode, 0, 0, CvarVisibilityCondition::Disabled);
  // Labels differ from the registered names, here "Flat" against "flat". Stored values are matched
  // by name, so a label can change without losing them.
  s.flat.label = "Flat";
  s.doublesided.label = "Doublesided";
  s.reflective.label = "Reflective";
  s.terminate_raytracing.label = "Terminate Raytracing";
  s.visible.label = "Visible";
}

// Each group of fields comes whole from one slot. With an override whose colour switch is on and
// properties switch off, diffuse comes from the component's slot while roughness stays the
// renderer's own. The override slot's variables are read directly and its own "Material Override"
// is not followed, so overrides neither chain nor loop.
void material_resolve_params(uint64_t owner_uuid, MaterialSlot* slot, MaterialParams& out) {
  const MaterialSlot& own = *slot;
  const MaterialResource* override = override_of(own);
  auto source = [&](bool switched) -> const MaterialSlot& {
    return override && switched ? *override->slot : own;
  };
  // The null test comes first because the argument is evaluated before the lambda can check for a
  // missing override.
  const MaterialSlot& colours = source(override && override->override_color);
  const MaterialSlot& properties = source(override && override->override_properties);
  const MaterialSlot& textures = source(override && override->override_textures);
  const MaterialSlot& mapping = source(override && override->override_texture_mapping);

  out.owner_uuid = owner_uuid;
  for (int i = 0; i < 3; ++i) {
    out.diffuse[i] = colours.diffuse.value[i];
    out.emissive[i] = colours.emmisive.value[i];
  }
  out.transparency = properties.transparency.value[0];
  out.roughness = properties.roughness.value[0];
  out.metalness = properties.metalness.value[0];
  out.emissive_factor = properties.emissive_factor.value[0];
  // These shading flags follow the properties switch, even the ones that look like lighting
  // settings.
  out.reflective = properties.reflective.IsOn();
  out.ssr = properties.ssr.IsOn();
  out.doublesided = properties.doublesided.IsOn();
  out.flat = properties.flat.IsOn();
  out.specular_vx_lighting = properties.specular_vx_lighting.IsOn();
  out.diffuse_vx_lighting = properties.diffuse_vx_lighting.IsOn();
  out.reproject_lighting = properties.reproject_lighting.IsOn();
  // The normal factor goes with the texture mapping, not with the properties.
  out.normal_factor = mapping.normal_factor.value[0];
  out.texture_mapping_mode = static_cast<int32_t>(mapping.texture_mapping_mode.value[0]);
  for (int i = 0; i < 3; ++i) out.triplanar_scale[i] = mapping.triplanar_mapping_scale.value[i];
  // From here to terminate raytracing the values are read from own, whatever the switches say.
  out.visible = own.visible.IsOn();
  out.temporal_accumulation_factor = own.temporal_accumulation_factor.value[0];
  out.shadowmap_bias = own.shadowmap_bias.value[0];
  out.terminate_raytracing = own.terminate_raytracing.IsOn();
  // The names come from the chosen slot. If the override leaves a texture empty while its texture
  // switch is on, the result is null, with no fallback to the slot's own texture.
  out.albedo_texture = texture_of(textures.albedo_texture);
  out.emissive_texture = texture_of(textures.emissive_texture);
  out.normal_texture = texture_of(textures.normal_texture);
  out.metallic_roughness_texture = texture_of(textures.metalic_roughness_texture);
}

// With the switch on, the override's text is returned even when it is empty; the slot's own is not
// used as a fallback.
std::string material_shader_name(MaterialSlot* slot) {
  const MaterialResource* override = override_of(*slot);
  return override && override->override_shader ? override->slot->shader.text : slot->shader.text;
}

// A texture that is named but could not be resolved counts as absent: its pointer is null, so its
// define becomes "0". Call this after material_resolve_params has filled params.
void material_add_evaluate_defines(ShaderDefines& defines, const MaterialParams& params) {
  auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  defines["MATERIAL_EVALUATE_FLAT"] = flag(params.flat);
  defines["MATERIAL_EVALUATE_NORMAL_TEXTURE"] = flag(params.normal_texture != nullptr);
  defines["MATERIAL_EVALUATE_ALBEDO_TEXTURE"] = flag(params.albedo_texture != nullptr);
  defines["MATERIAL_EVALUATE_METALIC_ROUGHNESS_TEXTURE"] = flag(params.metallic_roughness_texture != nullptr);
}
