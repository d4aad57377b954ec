#pragma once
// Volumetric fog of the deferred renderer, resolved over time into the layer's
// "VolumetricFog0"/"VolumetricFog1" pair.
// - fogInitPrograms builds the fog program once; the deferred program build calls it at
//   start-up. Until the pass itself exists it builds nothing.
// - Main thread only.

void fogInitPrograms();
