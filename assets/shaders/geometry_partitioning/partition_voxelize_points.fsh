#version 460
// Fragment stage of the point voxelization root: marks the voxel of one live particle
// (partition_geometry_points.gsh) as the face voxelization marks a face's voxels:
// occupancy 255, and its colour kept by the larger packed value (voxel_commons.glsl).
// The colour is the particle's colour over the draw's frame material (albedo plus
// emission); particles are too small to be lit on their own.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>
#include <shaders/geometry_partitioning/voxel_commons.glsl>

in VoxelizePoint
{
	flat uvec3 voxel;
	flat vec4 color;
} vx_in;

layout (std430) buffer VoxelLightBuffer
{
	uint voxel_colors[];
};

layout (std430) buffer VoxelOcclusionBuffer
{
	uint voxel_occlusion[];
};

void main()
{
	uint index = vx_voxel_index(vx_in.voxel);
	if (index >= uint(voxel_colors.length()) || index >= uint(voxel_occlusion.length()))
		return;
	MaterialPropertiesGPU material = material_properties(base_material.material_index);
	vec3 colour = material.diffuse * vx_in.color.rgb + material.emissive * material.emissive_factor;
	atomicMax(voxel_colors[index], vx_pack_rgb9e5(colour));
	atomicMax(voxel_occlusion[index], 255u);
}
