#version 460
// The voxel buffers into mips 0, 1 and 2 of the colour and occupancy volumes. Each work
// group covers 8 x 8 x 8 voxels of mip 0 with 4 x 4 x 4 invocations: an invocation copies
// its 2 x 2 x 2 voxels and reduces them to its texel of mip 1; the first 2^3 invocations
// then reduce mip 1 to the group's texels of mip 2 through shared memory. Each level is
// made from the one below as stored (voxel_commons.glsl). The colour volume is written
// through r32ui views holding packed rgb9e5.
#include <shaders/geometry_partitioning/voxel_commons.glsl>

layout (local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout (std430) readonly buffer ColorInputData
{
	uint color_input[];
};

layout (std430) readonly buffer OcclusionInputData
{
	uint occlusion_input[];
};

layout (r32ui) uniform writeonly uimage3D imTarget0Color;
layout (r32ui) uniform writeonly uimage3D imTarget1Color;
layout (r32ui) uniform writeonly uimage3D imTarget2Color;
layout (r8) uniform writeonly image3D imTarget0Occupancy;
layout (r8) uniform writeonly image3D imTarget1Occupancy;
layout (r8) uniform writeonly image3D imTarget2Occupancy;

// The group's texels of mip 1: colour (rgb) and occupancy (a), as stored.
shared vec4 level1[64];

// Packs a mean; an empty one stays 0 without the packing's arithmetic.
uint pack_mean(vec3 c)
{
	return all(equal(c, vec3(0.0))) ? 0u : vx_pack_rgb9e5(c);
}

void main()
{
	uvec3 local = gl_LocalInvocationID;
	uvec3 base = gl_GlobalInvocationID * 2u;
	vec4 sum = vec4(0.0);
	for (uint k = 0u; k < 8u; k++)
	{
		uvec3 voxel = base + uvec3(k & 1u, (k >> 1) & 1u, k >> 2);
		uint index = vx_voxel_index(voxel);
		uint packed = index < uint(color_input.length()) ? color_input[index] : 0u;
		uint occlusion = index < uint(occlusion_input.length()) ? min(occlusion_input[index], 255u) : 0u;
		float occupancy = float(occlusion) / 255.0;
		// Empty and solid voxels (nearly all of them) keep their packed colour as it is.
		uint stored = occlusion == 0u ? 0u
		              : (occlusion == 255u ? packed : vx_pack_rgb9e5(vx_unpack_rgb9e5(packed) * occupancy));
		imageStore(imTarget0Color, ivec3(voxel), uvec4(stored));
		imageStore(imTarget0Occupancy, ivec3(voxel), vec4(occupancy));
		if (stored != 0u)
			sum.rgb += vx_unpack_rgb9e5(stored);
		sum.a += occupancy;
	}
	sum *= 0.125;
	uint c = pack_mean(sum.rgb);
	float o = vx_quantize_unorm8(sum.a);
	imageStore(imTarget1Color, ivec3(gl_GlobalInvocationID), uvec4(c));
	imageStore(imTarget1Occupancy, ivec3(gl_GlobalInvocationID), vec4(o));
	level1[local.x + 4u * (local.y + 4u * local.z)] = vec4(vx_unpack_rgb9e5(c), o);
	barrier();

	// Mip 2: the first 2^3 invocations, from mip 1.
	if (all(lessThan(local, uvec3(2u))))
	{
		vec4 mean = vec4(0.0);
		for (uint k = 0u; k < 8u; k++)
		{
			uvec3 p = local * 2u + uvec3(k & 1u, (k >> 1) & 1u, k >> 2);
			mean += level1[p.x + 4u * (p.y + 4u * p.z)];
		}
		mean *= 0.125;
		ivec3 texel = ivec3(gl_WorkGroupID * 2u + local);
		imageStore(imTarget2Color, texel, uvec4(pack_mean(mean.rgb)));
		imageStore(imTarget2Occupancy, texel, vec4(vx_quantize_unorm8(mean.a)));
	}
}
