#pragma once
// Voxel lighting of the deferred renderer, written into the layer's "VXLighting" and
// "VXOcclusion" pairs.
// - vxLightingInitPrograms builds the pass's programs and buffers once; the deferred
//   program build calls it at start-up. Until the pass itself exists it builds nothing.
// - Main thread only.

void vxLightingInitPrograms();
