#include "engine/renderer/passes/voxel_lighting/voxel_lighting_pass.h"

// The voxel-lighting pass is not built yet: there is nothing to compile.
void vxLightingInitPrograms() {}
