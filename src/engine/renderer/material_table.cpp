#include "engine/renderer/material_table.h"

#include <cstring>

#include "engine/api/image/image_types.h"
#include "engine/api/texture.h"
#include "system/log.h"

FrameMaterialTable FrameMaterials;

FrameMaterialTable::FrameMaterialTable() {
  for (Matrix& transform : transforms) transform = matIdentity();
}

namespace {

uintptr_t pair_key(GFXAPI::Texture* texture, bool srgb) {
  // Textures are allocated with at least 8-byte alignment: bit 0 is free.
  return reinterpret_cast<uintptr_t>(texture) | (srgb ? 1u : 0u);
}

}  // namespace

int32_t MaterialTextureList::Add(GFXAPI::Texture* texture, bool srgb, int32_t capacity) {
  if (!texture) return -1;
  const uintptr_t key = pair_key(texture, srgb);
  auto found = positions_.find(key);
  if (found != positions_.end()) return found->second;
  if (static_cast<int64_t>(entries_.size()) >= capacity) {
    overflowed_ = true;
    return -1;
  }
  const int32_t position = static_cast<int32_t>(entries_.size());
  entries_.emplace_back(texture, srgb);
  positions_.emplace(key, position);
  return position;
}

int32_t MaterialTextureList::Find(GFXAPI::Texture* texture, bool srgb) const {
  if (!texture) return -1;
  auto found = positions_.find(pair_key(texture, srgb));
  return found == positions_.end() ? -1 : found->second;
}

void MaterialTextureList::Clear() {
  entries_.clear();
  positions_.clear();
  overflowed_ = false;
}

void frame_materials_begin_frame() {
  FrameMaterials.count = 1;
  FrameMaterials.overflow_warned = false;
}

int32_t frame_materials_register(const MaterialParams& params, const Matrix& transform) {
  FrameMaterialTable& table = FrameMaterials;
  if (table.count >= kFrameMaterialCapacity) {
    if (!table.overflow_warned) {
      table.overflow_warned = true;
      LOG_WARNING("Frame material table is full (%d materials): further materials of this frame are skipped",
                  kFrameMaterialCapacity);
    }
    return -1;
  }
  const int32_t index = table.count++;
  table.slots[index] = params;
  table.transforms[index] = transform;
  return index;
}

bool material_texture_srgb(const GFXAPI::Texture* texture) {
  return texture && (texture->type == GFXAPI::IMG_RGBA8 || texture->type == GFXAPI::IMG_RGB8);
}

GpuMaterial material_gpu_record(const MaterialParams& p, const int32_t texture_positions[4]) {
  GpuMaterial g;
  std::memcpy(g.diffuse, p.diffuse, sizeof(g.diffuse));
  g.transparency = p.transparency;
  std::memcpy(g.emissive, p.emissive, sizeof(g.emissive));
  g.roughness = p.roughness;
  std::memcpy(g.triplanar_scale, p.triplanar_scale, sizeof(g.triplanar_scale));
  g.normal_factor = p.normal_factor;
  g.emissive_factor = p.emissive_factor;
  g.temporal_accumulation_factor = p.temporal_accumulation_factor;
  g.shadowmap_bias = p.shadowmap_bias;
  g.metalness = p.metalness;
  g.albedo_texture = texture_positions[0];
  g.emissive_texture = texture_positions[1];
  g.normal_texture = texture_positions[2];
  g.metallic_roughness_texture = texture_positions[3];
  // The reserved switch keeps its bit clear (nothing sets it), as do 0x2 and visible.
  const struct {
    bool on;
    uint32_t bit;
  } switches[] = {
      {p.reflective, kGpuMaterialReflective},
      {p.reflect, kGpuMaterialReflect},
      {p.ssr, kGpuMaterialSsr},
      {p.voxelize, kGpuMaterialVoxelize},
      {p.transparency > 0.0f, kGpuMaterialTransparency},
      {p.doublesided, kGpuMaterialDoublesided},
      {p.flat, kGpuMaterialFlat},
      {p.shadow_cast, kGpuMaterialShadowCast},
      {p.shadow_receive, kGpuMaterialShadowReceive},
      {p.texture_mapping_mode == 1, kGpuMaterialTriplanar},
      {p.terminate_raytracing, kGpuMaterialTerminateRaytracing},
      {p.reserved_switch, kGpuMaterialReservedSwitch},
      {p.transparent, kGpuMaterialTransparent},
      {p.specular_vx_lighting, kGpuMaterialSpecularVxLighting},
      {p.diffuse_vx_lighting, kGpuMaterialDiffuseVxLighting},
      {p.reproject_lighting, kGpuMaterialReprojectLighting},
  };
  for (const auto& s : switches)
    if (s.on) g.flags |= s.bit;
  return g;
}

void material_table_build_records(const MaterialParams* slots, int32_t count, MaterialTextureList& textures,
                                  GpuMaterial* out) {
  textures.Clear();
  // A pair's position is final once it is added, so one pass numbers and writes.
  for (int32_t i = 0; i < count; ++i) {
    const MaterialParams& p = slots[i];
    const int32_t positions[4] = {textures.Add(p.albedo_texture, material_texture_srgb(p.albedo_texture)),
                                  textures.Add(p.emissive_texture, false), textures.Add(p.normal_texture, false),
                                  textures.Add(p.metallic_roughness_texture, false)};
    out[i] = material_gpu_record(p, positions);
  }
  if (textures.overflowed())
    LOG_WARNING("More material textures than the %d the shaders hold: the others are left out",
                kMaterialTextureSlots);
}
