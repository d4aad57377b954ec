#pragma once
// A stand-in for the ray-traced scene, for passes that bind the scene's voxel volumes
// and buffers in a frame whose scene player has no ray tracer (so the run's shared scene
// may not exist, or holds another project's data).
// - Every buffer is a small zeroed storage buffer (kRaytraceStandInBufferBytes) and both
//   volumes are 1 x 1 x 1 textures cleared to zero: shaders read empty voxels, no
//   faces and no locations, and never a record past what is bound as long as they take
//   their counts from the bound lengths or from these zeros.
// - Made at the first call on a device and released with it (a device-reset hook).
//   Null when something could not be made (what was made is released).
// Main thread only.
#include <cstdint>

struct RaytraceScene;

inline constexpr uint64_t kRaytraceStandInBufferBytes = 256;

const RaytraceScene* raytrace_scene_stand_in();
// Releases the stand-in (the device is going away).
void raytrace_scene_stand_in_release();
