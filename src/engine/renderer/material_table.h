#pragma once
// The frame material table: the materials the renderers register during Process, as
// MaterialParams records, and what deferredUploadMaterials turns them into for the
// shaders: one GpuMaterial per slot ("MaterialPropertiesDataBuffer") and the list of
// (texture, sRGB) pairs they sample ("material_textures").
// - FrameMaterialTable lives for the run. Slot 0 keeps the start-up record and serves
//   as the default material: the frame driver sets the count back to 1 at the start
//   of every project frame, and registrations take the slots after it.
// - A registration past the 4096 slots is refused with index -1 (callers skip the
//   surface) and warned about once per frame.
// - The texture list holds at most kMaterialTextureSlots pairs, the size of the
//   shaders' "material_textures" array; later pairs read -1, with one warning per
//   upload.
// - The builders here work on the CPU only; the upload is in light_list.h.
// Main thread only.
#include <tsl/robin_map.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/core/math.h"

namespace GFXAPI {
struct Texture;
}

// One resolved material as the frame table holds it (136 bytes).
struct MaterialParams {
  uint64_t owner_uuid = 0;  // the component that registered it (picking maps it back)
  float diffuse[3] = {};
  float emissive[3] = {};
  float transparency = 0.0f;
  float roughness = 0.0f;
  float reserved_float = 0.0f;  // never written
  float metalness = 0.0f;
  float normal_factor = 0.0f;
  float shadowmap_bias = 0.0f;
  float emissive_factor = 1.0f;
  float temporal_accumulation_factor = 1.0f;
  float triplanar_scale[3] = {1.0f, 1.0f, 1.0f};
  uint32_t reserved_word = 0;  // never written
  GFXAPI::Texture* albedo_texture = nullptr;
  GFXAPI::Texture* emissive_texture = nullptr;
  GFXAPI::Texture* normal_texture = nullptr;
  GFXAPI::Texture* metallic_roughness_texture = nullptr;
  int32_t texture_mapping_mode = 0;  // 0 planar, 1 triplanar
  bool transparent = false;          // the renderer's; the mesh renderer clears it
  bool voxelize = false;
  bool visible = true;
  bool reflect = false;
  bool reflective = false;
  bool ssr = false;
  bool doublesided = false;
  bool flat = false;
  bool shadow_cast = true;
  bool shadow_receive = true;
  bool terminate_raytracing = false;
  bool reserved_switch = false;  // nothing writes it
  uint8_t reserved_byte = 0;
  bool specular_vx_lighting = true;
  bool diffuse_vx_lighting = true;
  bool reproject_lighting = true;
};

static_assert(sizeof(MaterialParams) == 136, "the material record is 136 bytes");
static_assert(offsetof(MaterialParams, albedo_texture) == 80 && offsetof(MaterialParams, transparent) == 116 &&
                  offsetof(MaterialParams, reserved_switch) == 127 &&
                  offsetof(MaterialParams, reproject_lighting) == 131,
              "the material record keeps its field order");

// One material as the shaders read it (commons.glsl's MaterialPropertiesGPU, 96 bytes).
struct GpuMaterial {
  float diffuse[3] = {};
  float transparency = 0.0f;
  float emissive[3] = {};
  float roughness = 0.0f;
  float triplanar_scale[3] = {};
  uint32_t padding0 = 0;
  float normal_factor = 0.0f;
  float emissive_factor = 0.0f;
  float temporal_accumulation_factor = 0.0f;
  float shadowmap_bias = 0.0f;
  float metalness = 0.0f;
  int32_t albedo_texture = -1;  // position in the material texture list, -1 without
  int32_t emissive_texture = -1;
  int32_t normal_texture = -1;
  int32_t metallic_roughness_texture = -1;
  uint32_t flags = 0;
  uint32_t padding1[2] = {};
};

static_assert(sizeof(GpuMaterial) == 96, "the shaders read 96-byte material records");
static_assert(offsetof(GpuMaterial, normal_factor) == 48 && offsetof(GpuMaterial, albedo_texture) == 68 &&
                  offsetof(GpuMaterial, flags) == 84,
              "the material record's fields keep the offsets the shaders read");

// Bits of GpuMaterial::flags; 0x2 is never set, and visible is not carried.
inline constexpr uint32_t kGpuMaterialReflective = 0x1;
inline constexpr uint32_t kGpuMaterialReflect = 0x4;
inline constexpr uint32_t kGpuMaterialSsr = 0x8;
inline constexpr uint32_t kGpuMaterialVoxelize = 0x10;
inline constexpr uint32_t kGpuMaterialTransparency = 0x20;  // transparency above 0
inline constexpr uint32_t kGpuMaterialDoublesided = 0x40;
inline constexpr uint32_t kGpuMaterialFlat = 0x80;
inline constexpr uint32_t kGpuMaterialShadowCast = 0x100;
inline constexpr uint32_t kGpuMaterialShadowReceive = 0x200;
inline constexpr uint32_t kGpuMaterialTriplanar = 0x400;
inline constexpr uint32_t kGpuMaterialTerminateRaytracing = 0x800;
inline constexpr uint32_t kGpuMaterialReservedSwitch = 0x1000;
inline constexpr uint32_t kGpuMaterialTransparent = 0x2000;
inline constexpr uint32_t kGpuMaterialSpecularVxLighting = 0x4000;
inline constexpr uint32_t kGpuMaterialDiffuseVxLighting = 0x8000;
inline constexpr uint32_t kGpuMaterialReprojectLighting = 0x10000;

inline constexpr int32_t kFrameMaterialCapacity = 4096;
// Elements of the shaders' "material_textures" array (MATERIAL_TEXTURE_SLOTS).
inline constexpr int32_t kMaterialTextureSlots = 512;

// The frame's distinct (texture, sRGB) pairs in the order they were first added; a
// pair's position is its texture index, and BindMaterialTextures binds it there.
class MaterialTextureList {
 public:
  using Entry = std::pair<GFXAPI::Texture*, bool>;

  // The pair's position, added at the end when new. -1 for no texture, and for a new
  // pair once the list holds `capacity` pairs (overflowed() tells then).
  int32_t Add(GFXAPI::Texture* texture, bool srgb, int32_t capacity = kMaterialTextureSlots) {
    if (!texture) return -1;
    auto found = positions_.find(pair_key(texture, srgb));
    return found != positions_.end() ? found->second : AddNew(texture, srgb, capacity);
  }
  // The pair's position, -1 when it is not in the list.
  int32_t Find(GFXAPI::Texture* texture, bool srgb) const;
  void Clear();
  bool overflowed() const { return overflowed_; }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry& operator[](size_t i) const { return entries_[i]; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  // Textures are allocated with at least 8-byte alignment: bit 0 is free.
  static uintptr_t pair_key(GFXAPI::Texture* texture, bool srgb) {
    return reinterpret_cast<uintptr_t>(texture) | (srgb ? 1u : 0u);
  }
  int32_t AddNew(GFXAPI::Texture* texture, bool srgb, int32_t capacity);

  std::vector<Entry> entries_;
  // Texture pointers are spaced by their record size; a multiplicative mix spreads them
  // over the buckets, which the identity hash would not.
  struct PairHash {
    size_t operator()(uintptr_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20); }
  };
  tsl::robin_map<uintptr_t, int32_t, PairHash> positions_;  // pointer with the sRGB flag in bit 0
  bool overflowed_ = false;
};

struct FrameMaterialTable {
  FrameMaterialTable();

  MaterialParams slots[kFrameMaterialCapacity];
  // One matrix per slot, written with it by the renderers that register; identity
  // until then.
  Matrix transforms[kFrameMaterialCapacity];
  int32_t count = 1;
  bool overflow_warned = false;  // this frame's one warning about a full table
};

// The renderer's table for the run.
extern FrameMaterialTable FrameMaterials;

// The frame driver's reset at the start of a project frame: count 1, so slot 0 stays
// the default material, and the full-table warning may come again.
void frame_materials_begin_frame();
// Copies the record and its matrix into slot [count] and returns that index; -1, with
// one warning per frame, when the table is full.
int32_t frame_materials_register(const MaterialParams& params, const Matrix& transform);

// The texture's sRGB flag: set for "rgba8" and "rgb8" images.
bool material_texture_srgb(const GFXAPI::Texture* texture);

// The records of slots [0, count) of the table: the texture list rebuilt from the
// slots' textures (albedo with its sRGB flag, the others without), then one GpuMaterial
// per slot into out (which holds at least count records; records past count are not
// touched). Warns once when the list cannot hold every pair.
void material_table_build_records(const MaterialParams* slots, int32_t count, MaterialTextureList& textures,
                                  GpuMaterial* out);
// One GpuMaterial from a record and the list positions of its albedo, emissive, normal
// and metallic-roughness textures (-1 for none).
GpuMaterial material_gpu_record(const MaterialParams& params, const int32_t texture_positions[4]);
