#pragma once
// The voxelization passes: every entry of the ray-traced scene drawn into the voxel
// buffers, copied into the 256^3 colour and occupancy volumes (mips 0 to 2), mips 3 to 8
// built in two downsampling sweeps, the buffers cleared for the next frame.
// - Setup builds the copy program and the two mip programs once per run and fills the
//   material cache; true once the copy program exists. The programs and the cache live
//   until the device goes away (a device-reset hook).
// - The material cache holds one material per (conservative, emissive) pair, derived
//   from the root "voxelization_partitioning"; none without the root.
// - Record draws non-emissive entries first, then emissive ones, each sweep in entry
//   order, so an emissive entry's colour always lands last. Each program (an entry's
//   material, the copy, a mip sweep) runs in a context of its own nested in the
//   caller's. Passes whose program or material cannot begin are skipped; the others
//   still run. A scene without entries skips the draws and the copy; the downsampling
//   always runs.
// - The volumes end in the general layout, readable by shaders; the buffers end zeroed.
// - The mip rule, for a CPU reference: texel t of mip k + 1 is the mean of the eight
//   texels 2t + {0,1}^3 of mip k as stored (colour decoded from rgb9e5, averaged per
//   channel and packed again; occupancy as r8 unorm, averaged and rounded to the
//   nearest 1/255). Mip 0's colour is the buffer's colour times its occupancy.
// - Main thread only, inside the frame's recording.
#include <cstdint>
#include <memory>

struct Material;
struct RaytraceScene;
namespace GFXAPI {
class CommandContext;
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

// Bindings by the names the shaders declare.
inline constexpr const char* kVoxelizationTransform = "TransformParamsBuffer";
inline constexpr const char* kVoxelizationDispatchParams = "VoxelizationDispatchParamsBuffer";
inline constexpr const char* kVoxelizationDrawParams = "PartitionGeometryDrawParamsBuffer";
inline constexpr const char* kVoxelizationEnvironment = "sEnviromentMap";
inline constexpr const char* kVoxelizationColourInput = "ColorInputData";
inline constexpr const char* kVoxelizationOcclusionInput = "OcclusionInputData";
inline constexpr const char* kVoxelizationSourceColour = "sSourceColor";
inline constexpr const char* kVoxelizationSourceColourStorage = "imSourceColor";
inline constexpr const char* kVoxelizationSourceOccupancy = "imSourceOccupancy";
inline constexpr const char* const kVoxelizationTargetColour[4] = {"imTarget0Color", "imTarget1Color",
                                                                  "imTarget2Color", "imTarget3Color"};
inline constexpr const char* const kVoxelizationTargetOccupancy[4] = {"imTarget0Occupancy", "imTarget1Occupancy",
                                                                     "imTarget2Occupancy", "imTarget3Occupancy"};

inline constexpr const char* kVoxelizationCopySource = "shaders/geometry_partitioning/copy_voxel_color_to_texture.comp";
inline constexpr const char* kVoxelizationMipsSource = "shaders/geometry_partitioning/voxel_texture_build_mips.comp";

// "VoxelizationDispatchParamsBuffer" (12 bytes, per drawn entry).
struct VoxelizationDispatchParams {
  uint32_t light_count = 0;  // lights of the frame's list; may exceed the 16 GPU records
  uint32_t tag_mask = 0;     // the entry's tag mask
  float envmap_intensity = 0.0f;
};
static_assert(sizeof(VoxelizationDispatchParams) == 12, "the shaders read 12 bytes");

// "PartitionGeometryDrawParamsBuffer" (16 bytes, per drawn entry).
struct VoxelizationDrawParams {
  uint64_t grid_markers = 0;  // device address of "GridMarkers[buff]"
  uint32_t entry = 0;
  uint32_t zero = 0;
};
static_assert(sizeof(VoxelizationDrawParams) == 16, "the shaders read 16 bytes");

// "TransformParamsBuffer" of the voxelization draws: identity matrices at bytes 0, 192,
// 256, 320 and 448, every other byte zero.
struct VoxelizationTransform {
  float words[136] = {};
  VoxelizationTransform();
};
static_assert(sizeof(VoxelizationTransform) == 544, "the transform block is 544 bytes");

// The entry's switches from its value (byte 5 conservative, byte 6 emissive).
bool voxelization_entry_conservative(uint64_t value);
bool voxelization_entry_emissive(uint64_t value);
// The cache key of a pair of switches.
inline uint32_t voxelization_material_key(bool conservative, bool emissive) {
  return (conservative ? 1u : 0u) + (emissive ? 2u : 0u);
}
// The entries in drawing order: those without the emissive switch, then those with it,
// each in index order.
void voxelization_draw_order(const RaytraceScene& scene, uint32_t* order);

// Builds the programs and fills the material cache once; true once the copy program
// exists (a later call answers at once).
bool voxelizationSetup();
// Releases the programs and the cache (the device is going away).
void voxelizationRelease();

// One voxelization: framebuffer is the caller's attachment-less 256 x 256
// "voxelization" framebuffer; environment may be null (the draws then bind none); drawn
// receives the number of entries drawn (null: not kept).
struct VoxelizationInputs {
  GFXAPI::Framebuffer* framebuffer = nullptr;
  RaytraceScene* scene = nullptr;
  const GFXAPI::Texture* environment = nullptr;
  float envmap_intensity = 0.0f;
  uint32_t* drawn = nullptr;
};
// The voxel buffers of the scene drawn, copied and reduced (see above) inside ctx, an
// open context.
void voxelizationRecord(GFXAPI::CommandContext& ctx, const VoxelizationInputs& in);

// The cached material of the switches; made on a miss, null without the root material.
Material* voxelization_get_material(bool conservative, bool emissive);
// How many materials the cache holds.
uint32_t voxelization_cached_material_count();
