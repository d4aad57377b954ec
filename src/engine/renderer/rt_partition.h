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
// - rt_partition_init_programs builds the partitioning's compute programs once per
//   process (retried while a required one fails).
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

// Builds the partitioning's programs; true once the required ones exist.
bool rt_partition_init_programs();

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
