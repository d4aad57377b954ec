/*
 * Keeps the CPU bookkeeping of the partitioning: it fills the shader parameter block in its three
 * forms, packs and appends the per-surface entries, and sets the entry limit. The submission block
 * takes its indices from the scene's two counts, which rt_partition_append_entry raises, so a
 * surface's block has to be built before its entry is appended. The entry count runs on across
 * objects, while the second count returns to 0 after an object's transform.
 */
#include "engine/renderer/raytrace/rt_partition.h"

#include "engine/core/timestep.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "system/log.h"

namespace {

uint32_t entry_capacity_override = 0;
// The frame whose capacity overflow was logged (one line per frame).
int last_overflow_log_frame = -1;

uint32_t flag(bool on) { return on ? 1u : 0u; }

// The words the submission and the transform share.
TransformGeometryParams grid_params(const RaytraceScene& scene, bool has_normals) {
  TransformGeometryParams p;
  for (int i = 0; i < 4; ++i) p.grid_setup[i] = kRtPartitionGridSetup[i];
  p.vertex_limit = kRtPartitionVertexLimit;
  p.list_limit = kRtPartitionListLimit;
  p.entry_index = scene.entry_count;
  p.has_normals = flag(has_normals);
  return p;
}

}  // namespace

uint32_t rt_partition_entry_capacity() {
  return entry_capacity_override ? entry_capacity_override : static_cast<uint32_t>(kRaytraceSceneEntryCount);
}

void rt_partition_set_entry_capacity_for_tests(uint32_t capacity) {
  // 0 means no override: a capacity of 100 is kept, while 0 or anything from 8192 up restores the
  // full table. The limit therefore cannot exceed the entries array.
  entry_capacity_override = capacity < kRaytraceSceneEntryCount ? capacity : 0;
}

bool rt_partition_computes_bounds(const RaytraceScene& scene, bool voxelize, bool reflect) {
  return reflect || (voxelize && scene.switches[1] == 1);
}

TransformGeometryParams rt_partition_submission_params(const RaytraceScene& scene, uint32_t surface,
                                                       uint32_t material_index, bool has_normals, bool voxelize,
                                                       bool reflect) {
  // With entry_count 12 and second_count 2, the block names entry 12 and surface_index 2, the
  // object's third surface.
  TransformGeometryParams p = grid_params(scene, has_normals);
  p.geometry_surface = surface;
  p.surface_index = scene.second_count;
  p.voxelize = flag(voxelize);
  p.reflect = flag(reflect);
  p.material_index = material_index;
  p.compute_bounds = flag(rt_partition_computes_bounds(scene, voxelize, reflect));
  return p;
}

TransformGeometryParams rt_partition_transform_params(const RaytraceScene& scene, bool has_normals) {
  return grid_params(scene, has_normals);
}

TransformGeometryParams rt_partition_finalize_params(const RaytraceScene& scene) {
  // The grid words and both limits stay 0 in this form.
  TransformGeometryParams p;
  p.entry_index = scene.entry_count;
  p.finalize = 1;
  p.auto_bounds = scene.switches[1];
  for (int b = 0; b < 4; ++b)
    for (int k = 0; k < 3; ++k) p.bounds[b].xyz[k] = scene.bounds[b][k];
  return p;
}

uint64_t rt_partition_entry_value(uint32_t tag_mask, bool voxelize, bool voxelize_as_conservative,
                                  bool voxelize_as_emissive, bool reflect) {
  // Each operand is widened before its shift, since shifting a 32-bit value by 32 or more is
  // undefined. Tag mask 5 with voxelize and reflect set gives 0x0100000100000005.
  return uint64_t{tag_mask} | uint64_t{flag(voxelize)} << 32 | uint64_t{flag(voxelize_as_conservative)} << 40 |
         uint64_t{flag(voxelize_as_emissive)} << 48 | uint64_t{flag(reflect)} << 56;
}

void rt_partition_object_transformed(RaytraceScene& scene) { scene.second_count = 0; }

int32_t rt_partition_append_entry(RaytraceScene& scene, const std::string& label, uint64_t value) {
  // Tested before the write, which would otherwise run past the array: at the default capacity the
  // last index given is 8191.
  if (scene.entry_count >= rt_partition_entry_capacity()) {
    if (last_overflow_log_frame != FrameNumber) {
      last_overflow_log_frame = FrameNumber;
      LOG_ERROR("Ray-trace partitioning: more than %u surfaces submitted this frame, \"%s\" and later ones left out",
                rt_partition_entry_capacity(), label.c_str());
    }
    return -1;
  }
  const uint32_t index = scene.entry_count;
  scene.entries[index].value = value;
  scene.entries[index].name = label;
  ++scene.entry_count;
  ++scene.second_count;
  return static_cast<int32_t>(index);
}

const RaytraceSceneEntry& voxelPartitionEntryAt(const RaytraceSceneEntry* entries, uint32_t i) { return entries[i]; }
