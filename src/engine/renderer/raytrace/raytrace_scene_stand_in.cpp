/*
 * Builds one minimal RaytraceScene on demand and hands out the same pointer until the device goes
 * away. The first call creates the buffers and the two volumes, clears the volumes on a command
 * context, and only then publishes the record in the static pointer and registers the release as a
 * device-reset hook. A failed attempt leaves that pointer null, so the next call tries again. The
 * release nulls it too, so a later call builds a new record.
 */
#include "engine/renderer/raytrace/raytrace_scene_stand_in.h"

#include <memory>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "system/log.h"

namespace {

// A plain pointer, never destroyed with the statics: the program ends without taking the
// device down, and what lives as long as the device must stay reachable then, as every
// other device-lifetime record does (a destroyed holder would strand its buffers).
RaytraceScene*& stand_in() {
  static RaytraceScene* scene = nullptr;
  return scene;
}

// The record holds raw pointers, so destroying it frees none of its GPU objects; they have to go
// here first. The failed build and the device release both use this, and the two lists must match
// what raytrace_scene_stand_in creates.
void release(RaytraceScene& s) {
  for (GpuBuffer** buffer : {&s.geometry_buffer, &s.voxel_colours_buffer, &s.voxel_occlusion_buffer, &s.location_buffer,
                             &s.index_buffer, &s.faces_buffer, &s.bbox_buffer, &s.face_lists_buffer,
                             &s.face_list_tails_buffer}) {
    gpubufferRelease(*buffer);
    *buffer = nullptr;
  }
  for (GFXAPI::Texture** texture : {&s.voxel_colours, &s.voxel_occupancy}) {
    txtRelease(*texture);
    *texture = nullptr;
  }
}

}  // namespace

const RaytraceScene* raytrace_scene_stand_in() {
  if (stand_in()) return stand_in();
  auto scene = std::make_unique<RaytraceScene>();
  RaytraceScene& s = *scene;
  // Storage buffers, zeroed on the device when made.
  auto buffer = [](const char* name) { return gpubufferCreate(name, kRaytraceStandInBufferBytes); };
  s.geometry_buffer = buffer("RaytraceStandIn:Geometry");
  s.voxel_colours_buffer = buffer("RaytraceStandIn:VoxelColors");
  s.voxel_occlusion_buffer = buffer("RaytraceStandIn:VoxelOcclusion");
  s.location_buffer = buffer("RaytraceStandIn:Locations");
  s.index_buffer = buffer("RaytraceStandIn:Indices");
  s.faces_buffer = buffer("RaytraceStandIn:Faces");
  s.bbox_buffer = buffer("RaytraceStandIn:BBox");
  s.face_lists_buffer = buffer("RaytraceStandIn:FaceLists");
  s.face_list_tails_buffer = buffer("RaytraceStandIn:FaceListTails");
  s.voxel_colours = txtCreateWithMips3D("RaytraceStandIn:VoxelColors", 1, 1, 1, GFXAPI::IMG_RGBA8, 1);
  s.voxel_occupancy = txtCreateWithMips3D("RaytraceStandIn:VoxelOccupancy", 1, 1, 1, GFXAPI::IMG_R8, 1);
  // Checked before the clears, which read the textures' ids through these pointers.
  const bool complete = s.geometry_buffer && s.voxel_colours_buffer && s.voxel_occlusion_buffer && s.location_buffer &&
                        s.index_buffer && s.faces_buffer && s.bbox_buffer && s.face_lists_buffer &&
                        s.face_list_tails_buffer && s.voxel_colours && s.voxel_occupancy;
  if (!complete) {
    LOG_ERROR("The ray-trace scene stand-in cannot be made");
    release(s);
    return nullptr;
  }
  {
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    txtClear(ctx, s.voxel_colours->id, 0, zero);
    txtClear(ctx, s.voxel_occupancy->id, 0, zero);
    ctx.EndRender();
  }
  // From here the static pointer owns the record, and raytrace_scene_stand_in_release deletes it.
  stand_in() = scene.release();
  GFXAPI::AddDeviceResetHook(raytrace_scene_stand_in_release);
  return stand_in();
}

void raytrace_scene_stand_in_release() {
  // A repeated call, or one with nothing made, ends here.
  if (!stand_in()) return;
  release(*stand_in());
  delete stand_in();
  stand_in() = nullptr;
}
