/*
 * Creates, shares and releases the GPU objects of the ray-traced scene. raytrace_scene_create asks
 * for every object first, zeroes the read-backs and only then checks the result, so one
 * release_all cleans up after any mix of failures. raytrace_scene_get_or_create keeps the finished
 * record in SharedRaytraceScene and registers the hook that destroys it with the device.
 * raytrace_scene_begin_frame touches only the CPU-side counts.
 */
#include "engine/renderer/raytrace/raytrace_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

RaytraceScene* SharedRaytraceScene = nullptr;
EngineComponent* CurrentRaytracer = nullptr;

namespace {

bool fail_next_create = false;

// Levels of a volume's full chain: floor(log2(largest side)) + 1.
int32_t volume_mips(uint32_t width, uint32_t height, uint32_t depth) {
  // The largest side must be above 0, as the logarithm of 0 is not finite. The 256-sided voxel
  // volumes get 8 + 1 = 9 levels; the 64 x 64 x 128 grid marker texture gets 7 + 1 = 8, counted
  // from its depth.
  const uint32_t largest = std::max({width, height, depth});
  return static_cast<int32_t>(std::floor(std::log2(static_cast<double>(largest)))) + 1;
}

// The buffers shaders bind as one storage range, made no longer than the device binds;
// reductions are collected for one log line.
struct StorageSizes {
  // Without a device the limit stays at the largest value, so nothing is cut.
  uint64_t limit = UINT64_MAX;
  std::string reduced;

  StorageSizes() {
    if (vulkanState().device) limit = vulkanState().device->properties.limits.maxStorageBufferRange;
  }
  // Returns the length to create and notes the name when it is less than wanted. With a limit of
  // 134217728, GeometryRaytrace (320000000) and GeometryIndicesList (256000032) are both cut to
  // 134217728, while TransformedDataIndices (72000000) keeps its length.
  uint64_t operator()(const char* name, uint64_t wanted) {
    if (wanted <= limit) return wanted;
    if (!reduced.empty()) reduced += ", ";
    reduced += std::string(name) + " (" + std::to_string(wanted) + " asked)";
    return limit;
  }
};

// Also runs on a half-made record, where some of these pointers are still null. Each pointer is
// nulled after its release, so the record holds no stale handles. A new GPU object in the record
// has to be added to these lists or it leaks.
void release_all(RaytraceScene& scene) {
  for (GpuBuffer** buffer :
       {&scene.geometry_buffer, &scene.voxel_colours_buffer, &scene.voxel_occlusion_buffer, &scene.location_buffer,
        &scene.location_readback, &scene.grid_marker_buffer, &scene.index_buffer, &scene.faces_buffer,
        &scene.bbox_buffer, &scene.bbox_readback, &scene.face_lists_buffer, &scene.face_list_header_readback,
        &scene.face_list_tails_buffer}) {
    gpubufferRelease(*buffer);
    *buffer = nullptr;
  }
  for (GFXAPI::Texture** texture : {&scene.voxel_colours, &scene.voxel_occupancy, &scene.grid_marker_texture}) {
    txtRelease(*texture);
    *texture = nullptr;
  }
  delete scene.partition_framebuffer;
  scene.partition_framebuffer = nullptr;
}

// The index store: a device-local index and storage buffer without CPU copy.
GpuBuffer* create_index_buffer(const char* name, uint64_t size) {
  auto* handle = new GpuBuffer;
  // The size has to be in the handle before the allocation call, which receives no other length.
  handle->size = size;
  handle->dirty = false;
  GpuBufferAllocation* record = nullptr;
  if (!gpubufferCreateIndexAllocation(record, *handle)) {
    delete handle;
    // Null here makes the completeness check in raytrace_scene_create fail.
    return nullptr;
  }
  gpubufferSetDebugName(handle->id, name);
  return handle;
}

void release_shared_scene() {
  if (!SharedRaytraceScene) return;
  // The global is a plain pointer that owns the record; wrapping it hands that ownership to
  // raytrace_scene_destroy. Nulling it afterwards lets raytrace_scene_get_or_create build a new
  // record for the next device.
  raytrace_scene_destroy(std::unique_ptr<RaytraceScene>(SharedRaytraceScene));
  SharedRaytraceScene = nullptr;
}

}  // namespace

std::unique_ptr<RaytraceScene> raytrace_scene_create() {
  auto scene = std::make_unique<RaytraceScene>();
  RaytraceScene& s = *scene;
  StorageSizes storage;
  const uint32_t voxels = kRaytraceVoxelVolumeSize;
  const uint32_t* grid = kRaytraceGridMarkerSize;

  // The test seam refuses the largest buffer, the one a device short of memory refuses first.
  const uint64_t geometry_bytes = storage("GeometryRaytrace", kRaytraceGeometryBytes);
  s.geometry_buffer = std::exchange(fail_next_create, false)
                          ? nullptr
                          : gpubufferCreateGpuOnly("GeometryRaytrace", geometry_bytes);
  s.voxel_colours_buffer =
      gpubufferCreateGpuOnly("VoxelColorsBuffer", storage("VoxelColorsBuffer", kRaytraceVoxelBufferBytes));
  s.voxel_occlusion_buffer =
      gpubufferCreateGpuOnly("VoxelOcclusionBuffer", storage("VoxelOcclusionBuffer", kRaytraceVoxelBufferBytes));
  s.location_buffer = gpubufferCreateGpuOnly("TransformedDataLocationBuffer",
                                             storage("TransformedDataLocationBuffer", kRaytraceLocationBytes));
  // The read-backs skip the storage limit because they are created as staging buffers, not as
  // storage ranges for shaders. This one holds 8192 records of 64 bytes, 524288 in all.
  s.location_readback = gpubufferCreateStaging("TransformedDataLocationReadbackBuffer", kRaytraceLocationBytes);
  // The colour volume is written as packed r32ui texels and sampled as rgb9e5.
  s.voxel_colours = txtCreateWithMips3D("VoxelColors", voxels, voxels, voxels, GFXAPI::IMG_RGB9E5,
                                        volume_mips(voxels, voxels, voxels));
  s.voxel_occupancy = txtCreateWithMips3D("VoxelOccupancy", voxels, voxels, voxels, GFXAPI::IMG_R8,
                                          volume_mips(voxels, voxels, voxels));
  s.grid_marker_texture = txtCreateWithMips3D("GridMarkers[txt]", grid[0], grid[1], grid[2], GFXAPI::IMG_R32UI,
                                              volume_mips(grid[0], grid[1], grid[2]));
  s.grid_marker_buffer =
      gpubufferCreateGpuOnly("GridMarkers[buff]", storage("GridMarkers[buff]", kRaytraceGridMarkerBytes));
  s.index_buffer = create_index_buffer("TransformedDataIndices", storage("TransformedDataIndices", kRaytraceIndexBytes));
  s.faces_buffer =
      gpubufferCreateGpuOnly("TransformedDataFaces", storage("TransformedDataFaces", kRaytraceFacesBytes));
  s.bbox_buffer = gpubufferCreateGpuOnly("BBoxBuffer", kRaytraceBBoxBytes);
  s.bbox_readback = gpubufferCreateStaging("BBoxBufferReadback", kRaytraceBBoxBytes);
  s.face_lists_buffer =
      gpubufferCreateGpuOnly("GeometryIndicesList", storage("GeometryIndicesList", kRaytraceFaceListBytes));
  // Room for 32 bytes only, against 256000032 asked for the lists, so a copy into it must stay
  // within that header.
  s.face_list_header_readback =
      gpubufferCreateStaging("FaceIndicesListHeaderBufferReadback", kRaytraceFaceListHeaderBytes);
  s.face_list_tails_buffer = gpubufferCreateGpuOnly("GeometryIndicesListTails",
                                                    storage("GeometryIndicesListTails", kRaytraceFaceListTailsBytes));
  // The read-backs are read as the scene's bounds and counts before the first copy
  // reaches them: both their mapping and their CPU copy start at zero.
  for (GpuBuffer* readback : {s.location_readback, s.bbox_readback, s.face_list_header_readback}) {
    // A failed read-back is passed over here and caught by the completeness check below.
    if (!readback) continue;
    if (readback->cpu_data) std::fill_n(readback->cpu_data.get(), readback->size, uint8_t{0});
    if (const GpuBufferAllocation* record = gpubufferFindAllocation(readback->id); record && record->mapped)
      std::memset(record->mapped, 0, readback->size);
  }
  // The record holds a plain pointer, so ownership leaves the unique_ptr here and ends with the
  // delete in release_all.
  s.partition_framebuffer = fbCreate("raytracer_partitioning").release();
  s.partition_framebuffer->width_limit = kRaytracePartitionLimit;
  s.partition_framebuffer->height_limit = kRaytracePartitionLimit;
  s.partition_framebuffer->dirty = false;

  // Comes before the completeness check, so the reductions are logged even when the creation then
  // fails.
  if (!storage.reduced.empty())
    LOG_INFO("Ray-trace scene buffers cut to %llu bytes, the most the device binds as one storage buffer: %s",
             static_cast<unsigned long long>(storage.limit), storage.reduced.c_str());

  // A buffer or texture added to the record needs a term here too, or its failure would go
  // unnoticed and callers would get a record with a null member.
  const bool complete = s.geometry_buffer && s.voxel_colours_buffer && s.voxel_occlusion_buffer && s.location_buffer &&
                        s.location_readback && s.voxel_colours && s.voxel_occupancy && s.grid_marker_texture &&
                        s.grid_marker_buffer && s.index_buffer && s.faces_buffer && s.bbox_buffer && s.bbox_readback &&
                        s.face_lists_buffer && s.face_list_header_readback && s.face_list_tails_buffer;
  if (!complete) {
    LOG_ERROR("The ray-trace scene data cannot be made");
    release_all(s);
    return nullptr;
  }
  return scene;
}

void raytrace_scene_fail_next_create_for_tests(bool fail) { fail_next_create = fail; }

void raytrace_scene_destroy(std::unique_ptr<RaytraceScene> scene) {
  // RaytraceScene has no destructor that frees its GPU objects, so a record must end here; just
  // dropping the unique_ptr would leak them. The record's own memory goes when the parameter does.
  if (scene) release_all(*scene);
}

RaytraceScene* raytrace_scene_get_or_create() {
  if (SharedRaytraceScene) return SharedRaytraceScene;
  // A failed creation leaves the pointer null, so the next call tries the whole creation again.
  // The hook is registered only on success, once per record made.
  SharedRaytraceScene = raytrace_scene_create().release();
  if (SharedRaytraceScene) GFXAPI::AddDeviceResetHook(release_shared_scene);
  return SharedRaytraceScene;
}

void raytrace_scene_begin_frame(RaytraceScene& scene) {
  // The copies must come before the zeroing, or the previous counts would be lost: after a frame
  // with 120 entries, previous_entry_count is 120 and entry_count 0. The entries themselves and
  // voxelized_geometry_count are left as they are.
  scene.previous_entry_count = scene.entry_count;
  scene.previous_second_count = scene.second_count;
  scene.entry_count = 0;
  scene.second_count = 0;
}
