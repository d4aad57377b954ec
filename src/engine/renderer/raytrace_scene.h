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
// - The record refers to its buffers, textures and framebuffer; whoever creates the
//   record creates and keeps them.
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <string>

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

static_assert(sizeof(RaytraceSceneEntry::value) == 8, "an entry's value is 64 bits wide");
static_assert(sizeof(RaytraceScene::entries) / sizeof(RaytraceSceneEntry) == 8192, "the partitioning fills 8192 entries");
static_assert(sizeof(RaytraceScene::entry_count) == 4 && sizeof(RaytraceScene::previous_second_count) == 4,
              "the per-frame counts are 32-bit words");

// The run's ray-traced scene, or null before the first ray tracer made it.
extern RaytraceScene* SharedRaytraceScene;

// Start of a project frame: the counts become the previous frame's and start again at 0.
void raytrace_scene_begin_frame(RaytraceScene& scene);
