/*
 * Answers the partitioning calls without adding geometry to the scene: programs report not ready,
 * indirect ranges come back default-initialised and a submitted surface gets -1.
 */
#include "engine/renderer/rt_partition.h"

#include "engine/renderer/raytrace_scene.h"

bool rt_partition_init_programs() { return false; }

void rt_partition_build_indirect(PartitionIndirectRanges& ranges, Object&, const InstancingBuffers*) {
  ranges = PartitionIndirectRanges{};
}

void rt_partition_transform_geometry(ShaderProgram*, const PartitionIndirectRanges&, const BufferBindingMap&, Object&,
                                     RaytraceScene&, const InstancingBuffers*) {}

int32_t rt_partition_submit_surface(Object&, const std::string&, const PartitionIndirectRanges&, uint32_t,
                                    RaytraceScene&, uint32_t, const InstancingBuffers*, uint32_t, bool, bool, bool,
                                    bool) {
  // No entry stands behind this value, so a caller must test for -1 before using it as an index.
  return -1;
}

// The caller keeps i below the number of entries in the table.
const RaytraceSceneEntry& voxelPartitionEntryAt(const RaytraceSceneEntry* entries, uint32_t i) { return entries[i]; }
