#version 460
// The voxel buffers into mips 0, 1 and 2 of the colour and occupancy volumes. One
// invocation per voxel of mip 0; each 8 x 8 x 8 work group reduces its block to 4^3
// texels of mip 1 and 2^3 of mip 2 in shared memory, by the rule of voxel_commons.glsl
// (each level from the previous one as stored). The colour volume is written through
// r32ui views holding packed rgb9e5.
#include <shaders/geometry_partitioning/voxel_commons.glsl>

layout (local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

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

// Colour (rgb) and occupancy (a) of the group's texels, as stored.
shared vec4 texels[512];

uint local_index(uvec3 p, uint side)
{
	return p.x + side * (p.y + side * p.z);
}

void main()
{
	uvec3 voxel = gl_GlobalInvocationID;
	uvec3 local = gl_LocalInvocationID;
	uint index = vx_voxel_index(voxel);
	uint packed = index < uint(color_input.length()) ? color_input[index] : 0u;
	uint occlusion = index < uint(occlusion_input.length()) ? min(occlusion_input[index], 255u) : 0u;
	float occupancy = float(occlusion) / 255.0;
	uint stored = vx_pack_rgb9e5(vx_unpack_rgb9e5(packed) * occupancy);
	imageStore(imTarget0Color, ivec3(voxel), uvec4(stored));
	imageStore(imTarget0Occupancy, ivec3(voxel), vec4(occupancy));
	texels[local_index(local, 8u)] = vec4(vx_unpack_rgb9e5(stored), occupancy);
	barrier();

	// Mip 1: the first 4^3 invocations, each from 2^3 texels of mip 0.
	vec4 level1 = vec4(0.0);
	bool in1 = all(lessThan(local, uvec3(4u)));
	if (in1)
	{
		vec4 sum = vec4(0.0);
		for (uint k = 0u; k < 8u; k++)
			sum += texels[local_index(local * 2u + uvec3(k & 1u, (k >> 1) & 1u, k >> 2), 8u)];
		sum *= 0.125;
		uint c = vx_pack_rgb9e5(sum.rgb);
		float o = vx_quantize_unorm8(sum.a);
		ivec3 texel = ivec3(gl_WorkGroupID * 4u + local);
		imageStore(imTarget1Color, texel, uvec4(c));
		imageStore(imTarget1Occupancy, texel, vec4(o));
		level1 = vec4(vx_unpack_rgb9e5(c), o);
	}
	barrier();
	if (in1)
		texels[local_index(local, 4u)] = level1;
	barrier();

	// Mip 2: the first 2^3 invocations, from mip 1.
	if (all(lessThan(local, uvec3(2u))))
	{
		vec4 sum = vec4(0.0);
		for (uint k = 0u; k < 8u; k++)
			sum += texels[local_index(local * 2u + uvec3(k & 1u, (k >> 1) & 1u, k >> 2), 4u)];
		sum *= 0.125;
		ivec3 texel = ivec3(gl_WorkGroupID * 2u + local);
		imageStore(imTarget2Color, texel, uvec4(vx_pack_rgb9e5(sum.rgb)));
		imageStore(imTarget2Occupancy, texel, vec4(vx_quantize_unorm8(sum.a)));
	}
}
