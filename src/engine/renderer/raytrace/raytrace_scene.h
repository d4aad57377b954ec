#pragma once
// The ray-traced scene shared by every ray tracer of the run: the geometry the ray-trace
// partitioning transforms and sorts into grid cells each frame, the faces listed per
// cell, the grid markers, the voxel volumes the voxelizer fills, and a table of
// per-surface entries.
// - One record for the whole run: the first ray tracer component creates it and it is
//   never released. Until then SharedRaytraceScene is null.
// - The scene frame driver starts every project frame by moving the two per-frame
//   counts into their previous-frame fields and zeroing them; the partitioning refills
//   them during the frame.
// - raytrace_scene_create makes a record with every buffer, texture and the
//   framebuffer; the record owns them. Buffers that shaders bind as one storage range are
//   made at most the device's maxStorageBufferRange long (one log line names every
//   reduced buffer), so each binds whole; shaders take capacities from the bound length.
//   The record goes with the device (a device-reset hook), never before.
// - RaytraceLocationRecord mirrors the 64-byte location record of
//   shaders/geometry_partitioning/raytrace_scene_records.glsl.
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class EngineComponent;
struct GpuBuffer;
namespace GFXAPI {
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

struct RaytraceSceneEntry {
  uint64_t value = 0;  // begins with the submitting component's 32-bit tag mask
  std::string name;
};

inline constexpr size_t kRaytraceSceneEntryCount = 8192;

struct RaytraceScene {
  RaytraceSceneEntry entries[kRaytraceSceneEntryCount];
  uint32_t entry_count = 0;   // entries in use this frame
  uint32_t second_count = 0;  // the partitioning's second per-frame counter
  uint32_t previous_entry_count = 0;
  uint32_t previous_second_count = 0;
  // Surfaces the frame's first voxelizer voxelized this frame; 0: nothing was.
  uint32_t voxelized_geometry_count = 0;
  GpuBuffer* bbox_buffer = nullptr;           // "BBoxBuffer"
  GpuBuffer* bbox_readback = nullptr;         // "BBoxBufferReadback": the scene bounds for the CPU
  GpuBuffer* geometry_buffer = nullptr;       // "GeometryRaytrace": transformed vertices
  GpuBuffer* index_buffer = nullptr;          // "TransformedDataIndices"
  GpuBuffer* faces_buffer = nullptr;          // "TransformedDataFaces"
  GpuBuffer* voxel_colours_buffer = nullptr;  // "VoxelColorsBuffer": the voxel light buffer
  GpuBuffer* voxel_occlusion_buffer = nullptr;  // "VoxelOcclusionBuffer"
  GpuBuffer* face_lists_buffer = nullptr;       // "GeometryIndicesList": faces linked per cell
  GpuBuffer* face_list_header_readback = nullptr;  // "FaceIndicesListHeaderBufferReadback"
  GpuBuffer* face_list_tails_buffer = nullptr;     // "GeometryIndicesListTails"
  GpuBuffer* location_buffer = nullptr;            // "TransformedDataLocationBuffer"
  GpuBuffer* location_readback = nullptr;          // "TransformedDataLocationReadbackBuffer"
  GpuBuffer* grid_marker_buffer = nullptr;         // "GridMarkers[buff]"
  GFXAPI::Texture* grid_marker_texture = nullptr;  // "GridMarkers[txt]"
  GFXAPI::Texture* voxel_colours = nullptr;        // "VoxelColors": the filtered colour volume
  GFXAPI::Texture* voxel_occupancy = nullptr;      // "VoxelOccupancy": the filtered occupancy volume
  // The partitioning's bounds; the voxelizer writes the third and fourth.
  float bounds[4][3] = {{-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}};
  uint8_t switches[2] = {1, 1};  // the voxelizer writes the second, the partitioning reads it
  GFXAPI::Framebuffer* partition_framebuffer = nullptr;  // "raytracer_partitioning"
};

// The capacities the record asks for, in bytes (a device may bind less of the storage
// ones; the buffers then have the device's limit).
inline constexpr uint64_t kRaytraceBBoxBytes = 224;
inline constexpr uint64_t kRaytraceGeometryBytes = 320000000;
inline constexpr uint64_t kRaytraceIndexBytes = 72000000;
inline constexpr uint64_t kRaytraceFacesBytes = 24000000;
inline constexpr uint64_t kRaytraceVoxelBufferBytes = 67108864;
inline constexpr uint64_t kRaytraceFaceListBytes = 256000032;
inline constexpr uint64_t kRaytraceFaceListHeaderBytes = 32;
inline constexpr uint64_t kRaytraceFaceListTailsBytes = 67108864;
inline constexpr uint64_t kRaytraceLocationBytes = 524288;
inline constexpr uint64_t kRaytraceGridMarkerBytes = 4194304;
// The grid marker texture (r32ui) and the two voxel volumes.
inline constexpr uint32_t kRaytraceGridMarkerSize[3] = {64, 64, 128};
inline constexpr uint32_t kRaytraceVoxelVolumeSize = 256;
// The partition framebuffer's width and height limits.
inline constexpr uint32_t kRaytracePartitionLimit = 256;

// Where one entry lies in the transformed data ("TransformedDataLocationBuffer", entry i
// at byte 64 * i); the partitioning writes these records.
struct RaytraceLocationRecord {
  uint32_t first_vertex = 0;  // in "GeometryRaytrace", as a vertex index
  uint32_t vertex_count = 0;
  uint32_t first_index = 0;   // in "TransformedDataIndices"
  uint32_t index_count = 0;
  uint32_t first_face = 0;    // in "TransformedDataFaces"
  uint32_t face_count = 0;
  uint32_t flags = 0;         // kRaytraceLocation* bits
  uint32_t material_index = 0;
  float bounds_min[3] = {};
  uint32_t reserved0 = 0;
  float bounds_max[3] = {};
  uint32_t reserved1 = 0;
};
inline constexpr uint32_t kRaytraceLocationReflect = 0x1;   // traced
inline constexpr uint32_t kRaytraceLocationVoxelize = 0x2;  // voxelized
static_assert(sizeof(RaytraceLocationRecord) == 64, "the shaders read 64-byte location records");
static_assert(kRaytraceSceneEntryCount * sizeof(RaytraceLocationRecord) == kRaytraceLocationBytes,
              "one location record per entry");

// The record with all its GPU objects, in the order the tools list them (see the .cpp),
// each buffer and texture made in the state the passes expect (buffers zeroed, the
// index buffer left as allocated). Logs the unequal-sides warning of the grid marker
// texture every time. Null when a buffer, texture or the framebuffer cannot be made
// (what was made is released).
std::unique_ptr<RaytraceScene> raytrace_scene_create();
// Tests: when on, the next raytrace_scene_create finds its first buffer cannot be made,
// as on a device out of memory, so the callers can be run over a null scene. Consumed by
// that creation; false turns it off again.
void raytrace_scene_fail_next_create_for_tests(bool fail);
// Releases the record's GPU objects (they go three frames later) and the record.
void raytrace_scene_destroy(std::unique_ptr<RaytraceScene> scene);
// The run's shared record: made at the first call (SharedRaytraceScene set), then the
// same one; released when the device goes away. Null when it cannot be made.
RaytraceScene* raytrace_scene_get_or_create();

static_assert(sizeof(RaytraceSceneEntry::value) == 8, "an entry's value is 64 bits wide");
static_assert(sizeof(RaytraceScene::entries) / sizeof(RaytraceSceneEntry) == 8192, "the partitioning fills 8192 entries");
static_assert(sizeof(RaytraceScene::entry_count) == 4 && sizeof(RaytraceScene::previous_second_count) == 4,
              "the per-frame counts are 32-bit words");

// The run's ray-traced scene, or null before the first ray tracer made it.
extern RaytraceScene* SharedRaytraceScene;
// The frame's ray tracer: the first component of the root group's own list (child
// groups not searched) of the ray tracer's registry type, or null. The scene frame
// driver sets it at the start of every project frame.
extern EngineComponent* CurrentRaytracer;

// Start of a project frame: the counts become the previous frame's and start again at 0.
void raytrace_scene_begin_frame(RaytraceScene& scene);
