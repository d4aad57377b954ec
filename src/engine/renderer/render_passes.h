#pragma once
// The renderer's passes as one set, for its init and shutdown.
// - renderPassesSetup runs the Setup of the passes whose programs start-up builds
//   (lighting, shadow downsampling, composite, temporal resolve, ray-trace stencil,
//   ambient occlusion, fog, voxel lighting), in that order; the other passes build
//   theirs at their first record. renderPassesAppendShaderRequests appends the stages
//   those Setups build, in the same order.
// - renderPassesRelease runs every pass's Release (the device is going away).
// - Defined beside the passes (render_passes/): they include the renderer, so its root
//   declares the set here and does not include them.
// Main thread only.
#include <vector>

#include "engine/api/shader/shader_precompile.h"

void renderPassesSetup();
void renderPassesRelease();
void renderPassesAppendShaderRequests(std::vector<ShaderStageRequest>& requests);
