#include "engine/renderer/passes/volumetric_fog/volumetric_fog_pass.h"

VoxelFogParams fogParams(const VoxelFogSettings& /*settings*/) { return {}; }

void fogInitPrograms() {}

void RenderVolumetricFog(const void* /*unused*/, const RaytraceScene* /*voxel_data*/,
                         const VoxelFogSettings& /*settings*/, const Timestep& /*timestep*/) {}
