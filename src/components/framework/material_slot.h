#pragma once
// The material block every surface renderer and the material component share: 27
// console variables and the slot's own Material, resolved every frame into the
// MaterialParams record the renderer's frame material table holds.
// - A slot may name a material component's resource in "Material Override"; its
//   switches decide which groups of fields (colours, properties, textures, texture
//   mapping, the shader text) come from that component's slot instead. Visibility,
//   temporal accumulation, shadow-map bias and terminate raytracing are always the
//   slot's own.
// - The owner sets `material` before it registers the variables, and owns that
//   material; the slot never frees it.
// - The members are declared in one order and registered in another: the registration
//   order is the order of the variable tree and of saved files.
// Main thread only.
#include <cstdint>
#include <string>

#include "engine/api/shader/shader_types.h"
#include "engine/core/cvar/cvar.h"

struct Material;
struct MaterialParams;

struct MaterialSlot {
  MaterialSlot();
  ~MaterialSlot();
  MaterialSlot(const MaterialSlot&) = delete;
  MaterialSlot& operator=(const MaterialSlot&) = delete;
  // Through MoveFrom; lets a slot list move its slots to new storage.
  MaterialSlot(MaterialSlot&& source) noexcept;

  // Moves every variable (Cvar::MoveFrom) and copies the material reference. The
  // variable tree points at the source's variables, so a registered slot must not be
  // moved: owners reserve their slot lists up front.
  static void MoveFrom(MaterialSlot& destination, MaterialSlot&& source);

  Cvar material_override;  // "Material Override": a material resource (type 17)
  Cvar diffuse;
  Cvar emmisive;
  Cvar transparency;
  Cvar roughness;
  Cvar metalness;
  Cvar normal_factor;
  Cvar emissive_factor;
  Cvar flat;
  Cvar reflective;
  Cvar ssr;
  Cvar doublesided;
  Cvar shader;  // the override text handed to the material
  Cvar material_choice;  // "material": a material found under `material`
  Cvar albedo_texture;
  Cvar emissive_texture;
  Cvar normal_texture;
  Cvar metalic_roughness_texture;
  Cvar texture_mapping_mode;
  Cvar triplanar_mapping_scale;
  Cvar visible;
  Cvar temporal_accumulation_factor;
  Cvar shadowmap_bias;
  Cvar terminate_raytracing;
  Cvar specular_vx_lighting;
  Cvar diffuse_vx_lighting;
  Cvar reproject_lighting;
  Material* material = nullptr;
};

// Bit 0 of material_slot_set_defaults' flags: the owner shows "terminate raytracing".
inline constexpr int32_t kMaterialSlotShowTerminateRaytracing = 0x1;

// Writes the default values into the colour, float, bool, choice and vector variables
// (the resource, material and text variables keep what they hold), hides "ssr", and
// hides "terminate raytracing" unless flags has kMaterialSlotShowTerminateRaytracing.
void material_slot_set_defaults(MaterialSlot* slot, int32_t flags);
// Registers the 27 variables into the current branch, each with its current value as
// its registration default (a stored value of the same name wins); then sets their
// labels, keyframe and editor flags, and greys "triplanar mapping scale" out while
// "texture mapping mode" is 0. The owner pushes the slot's branch first.
void material_slot_register_variables(MaterialSlot* slot);
// Fills out (constructed new by the caller, who sets the renderer's own switches
// afterwards) from the slot and its override, looked up in the current registry.
void material_resolve_params(uint64_t owner_uuid, MaterialSlot* slot, MaterialParams& out);
// The override text in force: the override slot's "shader" when the slot names a
// material resource whose shader switch is on, else the slot's own.
std::string material_shader_name(MaterialSlot* slot);
// Sets the four evaluation switches of a material program to "1" or "0": flat shading,
// and the presence of the normal, albedo and metallic-roughness textures (the emissive
// texture has none). Callers set them when they rebuild a material's programs.
void material_add_evaluate_defines(ShaderDefines& defines, const MaterialParams& params);
