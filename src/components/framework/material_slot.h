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
#include <memory>
#include <string>
#include <vector>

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
  // moved: owners keep their slots in a MaterialSlotList.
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

// An owner's slots in order, each allocated on its own so that it never moves while
// the list grows or shrinks at its end: the variable tree points at a registered slot's
// variables. (A slot is about 8 KB; reserving a vector for the largest list up front
// cost every renderer megabytes of address space.)
class MaterialSlotList {
 public:
  template <typename Inner, typename Slot>
  class Iterator {
   public:
    explicit Iterator(Inner at) : at_(at) {}
    Slot& operator*() const { return **at_; }
    Slot* operator->() const { return at_->get(); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    Inner at_;
  };
  using iterator = Iterator<std::vector<std::unique_ptr<MaterialSlot>>::iterator, MaterialSlot>;
  using const_iterator =
      Iterator<std::vector<std::unique_ptr<MaterialSlot>>::const_iterator, const MaterialSlot>;

  MaterialSlot& operator[](size_t i) { return *slots_[i]; }
  const MaterialSlot& operator[](size_t i) const { return *slots_[i]; }
  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  MaterialSlot& back() { return *slots_.back(); }
  MaterialSlot& emplace_back() { return *slots_.emplace_back(std::make_unique<MaterialSlot>()); }
  void pop_back() { slots_.pop_back(); }
  void reserve(size_t n) { slots_.reserve(n); }
  void clear() { slots_.clear(); }
  iterator begin() { return iterator(slots_.begin()); }
  iterator end() { return iterator(slots_.end()); }
  const_iterator begin() const { return const_iterator(slots_.begin()); }
  const_iterator end() const { return const_iterator(slots_.end()); }

 private:
  std::vector<std::unique_ptr<MaterialSlot>> slots_;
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
