#version 460
// Fragment stage of the ribbon voxelization root: for its voxel column (x, y) (the
// interpolated grid position the geometry stage hands on) marks
// every voxel whose centre lies within the line's reach (partition_geometry_ribbons.gsh;
// distances measured with each axis scaled by its reach, so the reach is an ellipsoid
// around the line), as the point voxelization marks a voxel: occupancy 255, and the
// colour kept by the larger packed value (voxel_commons.glsl). The colour is the
// ribbon's colour over the draw's frame material (albedo plus emission).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>
#include <shaders/geometry_partitioning/voxel_commons.glsl>

in VoxelizeRibbonLine
{
	flat vec3 a;
	flat vec3 b;
	flat vec3 reach;
	flat vec4 color;
	vec2 column;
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
	vec2 at = floor(vx_in.column);
	if (any(lessThan(at, vec2(0.0))) || any(greaterThanEqual(at, vec2(float(VX_GRID_SIZE)))))
		return;
	uvec2 column = uvec2(at);
	float grid = float(VX_GRID_SIZE);
	int z0 = int(clamp(floor(min(vx_in.a.z, vx_in.b.z) - vx_in.reach.z), 0.0, grid - 1.0));
	int z1 = int(clamp(ceil(max(vx_in.a.z, vx_in.b.z) + vx_in.reach.z), 0.0, grid - 1.0));
	vec3 a = vx_in.a / vx_in.reach;
	vec3 ab = vx_in.b / vx_in.reach - a;
	float len2 = dot(ab, ab);
	MaterialPropertiesGPU material = material_properties(base_material.material_index);
	uint packed = vx_pack_rgb9e5(material.diffuse * vx_in.color.rgb + material.emissive * material.emissive_factor);
	for (int z = z0; z <= z1; ++z)
	{
		vec3 centre = (vec3(vec2(column), float(z)) + 0.5) / vx_in.reach;
		float t = len2 > 0.0 ? clamp(dot(centre - a, ab) / len2, 0.0, 1.0) : 0.0;
		vec3 d = centre - (a + ab * t);
		if (dot(d, d) > 1.0)
			continue;
		uint index = vx_voxel_index(uvec3(column, uint(z)));
		if (index >= uint(voxel_colors.length()) || index >= uint(voxel_occlusion.length()))
			continue;
		atomicMax(voxel_colors[index], packed);
		atomicMax(voxel_occlusion[index], 255u);
	}
}
