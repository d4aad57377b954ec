#pragma once
// Ray-trace geometry partitioning, the submission half: drawing components copy the
// surfaces that reflect, voxelize or bake into the shared RaytraceScene in world space,
// one entry per surface, during their Geometry pass.
// - Per object and frame: rt_partition_build_indirect makes the object's indirect ranges,
//   rt_partition_transform_geometry writes its world-space vertices (instances, skinning
//   and modifiers applied by the caller's Geometry-pass program) at the object's
//   location, then rt_partition_submit_surface is called once per surface.
// - rt_partition_submit_surface answers the surface's entry index (entries are given in
//   submission order from 0 each frame), or -1 when the frame's entries are used up
//   (logged once per frame).
// - The partitioning's compute programs are built by the stage's setup
//   (passes/rt_partition/rt_partition_pass.h) once per device, retried while a required
//   one fails.
// Main thread only, inside the frame's recording.
#include <cstdint>
#include <string>

#include "engine/api/binding_map.h"
#include "engine/api/gpu_buffer.h"

struct InstancingBuffers;
struct Object;
struct RaytraceScene;
struct RaytraceSceneEntry;
struct ShaderProgram;

// One object's indirect records for this frame, from the frame's indirect ring.
struct PartitionIndirectRanges {
  GpuTransientRange draw;      // one non-indexed draw of the object's vertices (16 bytes)
  GpuTransientRange dispatch;  // one dispatch per surface, record i at byte 12 * i
};

// The object's draw and dispatch records (instances may be null: one instance).
void rt_partition_build_indirect(PartitionIndirectRanges& ranges, Object& object, const InstancingBuffers* instances);

// Writes the object's world-space vertices into the scene with program (the slot
// material's Geometry-pass program); bindings are the caller's (geometry, instances,
// modifiers, "TransformParamsBuffer").
void rt_partition_transform_geometry(ShaderProgram* program, const PartitionIndirectRanges& ranges,
                                     const BufferBindingMap& bindings, Object& object, RaytraceScene& scene,
                                     const InstancingBuffers* instances);

// Submits surface `surface` of the object; answers its entry index or -1 (see above).
int32_t rt_partition_submit_surface(Object& object, const std::string& label, const PartitionIndirectRanges& ranges,
                                    uint32_t surface, RaytraceScene& scene, uint32_t material_index,
                                    const InstancingBuffers* instances, uint32_t tag_mask, bool voxelize, bool reflect,
                                    bool voxelize_as_emissive, bool voxelize_as_conservative);

// Entry i of an entry table (the voxelizer reads the submitted entries through it).
const RaytraceSceneEntry& voxelPartitionEntryAt(const RaytraceSceneEntry* entries, uint32_t i);

// --- The partitioning's CPU tables, shared by the passes and the tests.

// The frame's entry capacity (kRaytraceSceneEntryCount; a test may lower it, 0 restores).
uint32_t rt_partition_entry_capacity();
void rt_partition_set_entry_capacity_for_tests(uint32_t capacity);

// The grid setup words every submission and transform passes (see raytrace_commons.glsl):
// vertex indices per face, the grid-marker mip of the coarse occupancy marks, and how
// many times the grid is deeper than it is wide.
inline constexpr uint32_t kRtPartitionGridSetup[4] = {3, 2, 2, 0};
// Limits the shaders apply beside the bound lengths: transformed vertices, and words of
// the per-cell face lists.
inline constexpr uint32_t kRtPartitionVertexLimit = 30000000;
inline constexpr uint32_t kRtPartitionListLimit = 50000000;

// "TransformGeometryParamsBuffer" as the partitioning fills it (144 bytes; the layout of
// TransformGeometryParams in raytrace_commons.glsl).
struct TransformGeometryParams {
  uint32_t grid_setup[4] = {};
  uint32_t vertex_limit = 0;     // 16
  uint32_t list_limit = 0;       // 20
  uint32_t reserved24[2] = {};
  uint32_t entry_index = 0;      // 32
  uint32_t surface_index = 0;    // 36: surfaces of the object already submitted
  uint32_t voxelize = 0;         // 40
  uint32_t reflect = 0;          // 44
  uint32_t geometry_surface = 0;  // 48
  uint32_t reserved52 = 0;
  uint32_t material_index = 0;   // 56
  uint32_t has_normals = 0;      // 60
  uint32_t finalize = 0;         // 64
  uint32_t auto_bounds = 0;      // 68
  uint32_t reserved72 = 0;
  uint32_t compute_bounds = 0;   // 76
  struct Corner {
    float xyz[3] = {};
    uint32_t zero = 0;
  } bounds[4];                   // 80
};
static_assert(sizeof(TransformGeometryParams) == 144, "the shaders read 144 bytes");

// Whether a surface's box joins the scene box: it reflects, or it is voxelized while the
// scene's automatic-box switch is on.
bool rt_partition_computes_bounds(const RaytraceScene& scene, bool voxelize, bool reflect);
// The block of one surface's submission, of an object's transform, and of the
// bounding-box finalize, from the scene's counts and switches.
// The submission also carries the surface's index in its geometry at byte 48 (the shaders
// read its triangle count from the geometry header).
TransformGeometryParams rt_partition_submission_params(const RaytraceScene& scene, uint32_t surface,
                                                       uint32_t material_index, bool has_normals, bool voxelize,
                                                       bool reflect);
TransformGeometryParams rt_partition_transform_params(const RaytraceScene& scene, bool has_normals);
TransformGeometryParams rt_partition_finalize_params(const RaytraceScene& scene);

// An entry's 64-bit value: the tag mask in bytes 0..3, then one byte each for voxelize,
// voxelize-as-conservative, voxelize-as-emissive and reflect.
uint64_t rt_partition_entry_value(uint32_t tag_mask, bool voxelize, bool voxelize_as_conservative,
                                  bool voxelize_as_emissive, bool reflect);
// After an object's transform: its surfaces are counted from 0 again (the second count).
void rt_partition_object_transformed(RaytraceScene& scene);
// Appends an entry at the entry count and counts it (both counts); its index, or -1 past
// the capacity (logged once per frame; the counts stay).
int32_t rt_partition_append_entry(RaytraceScene& scene, const std::string& label, uint64_t value);

// --- The GeometryPartition stage.

// What the stage takes from the ray tracer. The faces are sorted into cells in compute
// (raytrace_bin_faces.comp), so the conservative switch is carried for the ray tracer's
// settings but draws nothing.
struct RtPartitionStageSettings {
  bool enabled = true;        // the cell passes run ("enabled" above 0.5)
  bool conservative = false;  // "voxelization_method" 2 or more
};

// The stage body is the record of passes/rt_partition: clear the grid markers, finalize
// the scene box, initialize the cell records; while enabled and with entries, count,
// allocate and fill the per-cell face lists (faces sorted in compute: one invocation per
// face, a group per wide face); then copy the locations, the box and the face-list header
// to their read-backs. Passes whose program cannot begin are skipped; the others still
// run.

// Room of the queue of wide faces (faces crossing many columns of cells, which a whole
// group sorts; the others go one invocation each): past it the sorting still finishes,
// wide faces then being sorted one invocation each. A test may lower it (0 restores).
uint32_t rt_partition_wide_face_room();
void rt_partition_set_wide_face_room_for_tests(uint32_t faces);

// Room of the counting's per-face findings (which cells of its box a face overlaps) that
// the filling reuses instead of testing the cells again; faces past it are tested again.
// A test may lower it (0 restores).
void rt_partition_set_face_cells_room_for_tests(uint32_t faces);

// The read-back copies as the CPU sees them (a frame or more after the stage).
struct RtPartitionReadback {
  float box_min[3] = {};
  float box_max[3] = {};
  uint32_t list_words = 0;      // face-list words asked for
  uint32_t list_overflow = 0;   // 1: a list was dropped
  uint32_t dropped_faces = 0;
  uint32_t list_capacity = 0;
  uint32_t occupied_cells = 0;
  uint32_t wide_faces = 0;      // faces the counting queued for group-wide sorting
};
RtPartitionReadback rt_partition_read_back(const RaytraceScene& scene);
// Whether the read-back shows a face-list overflow; logged when one starts (not again
// while it lasts).
bool rt_partition_report_overflow(const RaytraceScene& scene);
