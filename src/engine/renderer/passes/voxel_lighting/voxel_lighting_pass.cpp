#include "engine/renderer/passes/voxel_lighting/voxel_lighting_pass.h"

VoxelLightingParams vxLightingParams(const VoxelFogSettings& /*settings*/) { return {}; }

void vxLightingInitPrograms() {}

ShaderProgram* vxLightingRefinementProgram(bool /*diffuse*/, bool /*specular*/) { return nullptr; }

void RenderVoxelizationLighting(SceneEntityLists* /*scene*/, const RaytraceScene* /*voxel_data*/,
                                const VoxelFogSettings& /*settings*/, const Timestep& /*timestep*/) {}
