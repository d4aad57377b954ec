/*
 * Collects the frame's materials and turns them into shader records on the CPU.
 * frame_materials_begin_frame rewinds the count, frame_materials_register appends behind it, and
 * material_table_build_records walks the filled slots, numbering their textures and packing their
 * switches into a flag word. MaterialTextureList keeps its pairs both in an ordered vector and in
 * a map from pair to position, and the two have to change together.
 */
#include "engine/renderer/material_table.h"

#include "engine/api/image/image_types.h"
#include "engine/api/texture.h"
#include "system/log.h"

FrameMaterialTable FrameMaterials;

FrameMaterialTable::FrameMaterialTable() {
  for (Matrix& transform : transforms) transform = matIdentity();
}

int32_t MaterialTextureList::AddNew(GFXAPI::Texture* texture, bool srgb, int32_t capacity) {
  // With a capacity of 512 the last position given is 511. A refused pair is not remembered, so
  // adding it again comes back here and gets -1 again, while pairs already listed are still found.
  if (static_cast<int64_t>(entries_.size()) >= capacity) {
    overflowed_ = true;
    return -1;
  }
  // Taken before the append, so it is the index the new entry is about to get.
  const int32_t position = static_cast<int32_t>(entries_.size());
  entries_.emplace_back(texture, srgb);
  // The key holds the flag in bit 0: a texture at 0x1000 is stored under 0x1000 without sRGB and
  // 0x1001 with it, as two separate pairs.
  positions_.emplace(MaterialTextureList::pair_key(texture, srgb), position);
  return position;
}

int32_t MaterialTextureList::Find(GFXAPI::Texture* texture, bool srgb) const {
  if (!texture) return -1;
  auto found = positions_.find(MaterialTextureList::pair_key(texture, srgb));
  return found == positions_.end() ? -1 : found->second;
}

void MaterialTextureList::Clear() {
  entries_.clear();
  positions_.clear();
  // Reset with the entries, so the flag speaks only of the pairs added since the last clear.
  overflowed_ = false;
}

void frame_materials_begin_frame() {
  // The old records stay in their slots; the count alone decides which are read, and registrations
  // overwrite them from slot 1 on.
  FrameMaterials.count = 1;
  FrameMaterials.overflow_warned = false;
}

int32_t frame_materials_register(const MaterialParams& params, const Matrix& transform) {
  FrameMaterialTable& table = FrameMaterials;
  // As the count starts each frame at 1, 4095 registrations fit, with indices 1 to 4095.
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

namespace {

// Written in place: the upload fills 4096 of them every frame.
inline void fill_gpu_record(const MaterialParams& p, const int32_t texture_positions[4], GpuMaterial& g) {
  // Copied field by field because the two layouts differ: transparency, for one, follows diffuse
  // directly in the shader record. Padding is not written.
  g.diffuse[0] = p.diffuse[0];
  g.diffuse[1] = p.diffuse[1];
  g.diffuse[2] = p.diffuse[2];
  g.transparency = p.transparency;
  g.emissive[0] = p.emissive[0];
  g.emissive[1] = p.emissive[1];
  g.emissive[2] = p.emissive[2];
  g.roughness = p.roughness;
  g.triplanar_scale[0] = p.triplanar_scale[0];
  g.triplanar_scale[1] = p.triplanar_scale[1];
  g.triplanar_scale[2] = p.triplanar_scale[2];
  g.normal_factor = p.normal_factor;
  g.emissive_factor = p.emissive_factor;
  g.temporal_accumulation_factor = p.temporal_accumulation_factor;
  g.shadowmap_bias = p.shadowmap_bias;
  g.metalness = p.metalness;
  g.albedo_texture = texture_positions[0];
  g.emissive_texture = texture_positions[1];
  g.normal_texture = texture_positions[2];
  g.metallic_roughness_texture = texture_positions[3];
  // Each switch at its bit, without branches (the table is rebuilt every frame). The
  // reserved switch keeps its bit clear (nothing sets it), as do 0x2 and visible.
  auto bit = [](bool on, uint32_t value) { return static_cast<uint32_t>(on) * value; };
  // A default MaterialParams gives 0x1C300: both shadow switches (0x300), both vx lighting
  // switches (0xC000) and reprojection (0x10000). A transparency above 0 and the transparent
  // switch set separate bits, so either can be on alone.
  g.flags = bit(p.reflective, kGpuMaterialReflective) | bit(p.reflect, kGpuMaterialReflect) |
            bit(p.ssr, kGpuMaterialSsr) | bit(p.voxelize, kGpuMaterialVoxelize) |
            bit(p.transparency > 0.0f, kGpuMaterialTransparency) | bit(p.doublesided, kGpuMaterialDoublesided) |
            bit(p.flat, kGpuMaterialFlat) | bit(p.shadow_cast, kGpuMaterialShadowCast) |
            bit(p.shadow_receive, kGpuMaterialShadowReceive) |
            bit(p.texture_mapping_mode == 1, kGpuMaterialTriplanar) |
            bit(p.terminate_raytracing, kGpuMaterialTerminateRaytracing) |
            bit(p.reserved_switch, kGpuMaterialReservedSwitch) | bit(p.transparent, kGpuMaterialTransparent) |
            bit(p.specular_vx_lighting, kGpuMaterialSpecularVxLighting) |
            bit(p.diffuse_vx_lighting, kGpuMaterialDiffuseVxLighting) |
            bit(p.reproject_lighting, kGpuMaterialReprojectLighting);
}

}  // namespace

// Shares fill_gpu_record with the table build, so equal input gives the same fields either way.
GpuMaterial material_gpu_record(const MaterialParams& p, const int32_t texture_positions[4]) {
  GpuMaterial g;
  fill_gpu_record(p, texture_positions, g);
  return g;
}

void material_table_build_records(const MaterialParams* slots, int32_t count, MaterialTextureList& textures,
                                  GpuMaterial* out) {
  // Positions from an earlier build end here; records that hold them no longer match the list.
  textures.Clear();
  // A pair's position is final once it is added, so one pass numbers and writes.
  for (int32_t i = 0; i < count; ++i) {
    const MaterialParams& p = slots[i];
    // A braced list is evaluated left to right, so the numbering order is fixed: albedo, emissive,
    // normal, metallic-roughness. An rgba8 texture used as both albedo and normal map takes two
    // positions, since only the albedo use carries the sRGB flag.
    const int32_t positions[4] = {textures.Add(p.albedo_texture, material_texture_srgb(p.albedo_texture)),
                                  textures.Add(p.emissive_texture, false), textures.Add(p.normal_texture, false),
                                  textures.Add(p.metallic_roughness_texture, false)};
    fill_gpu_record(p, positions, out[i]);
  }
  if (textures.overflowed())
    LOG_WARNING("More material textures than the %d the shaders hold: the others are left out",
                kMaterialTextureSlots);
}
