#version 460
// Mips 3 to 8 of the voxel volumes, by the rule of voxel_commons.glsl (each level from
// the previous one as stored), in two sweeps chosen by the entry-point define:
// - DOWNSAMPLE_MIPS_3_4_MAIN: source mip 2 (64^3); each 8 x 8 x 4 work group writes its
//   8 x 8 x 4 texels of mip 3 and 4 x 4 x 2 of mip 4 (dispatch 4 x 4 x 8). Its third and
//   fourth target slots are bound to mip 4 as well and left alone.
// - DOWNSAMPLE_MIPS_5_8_MAIN: source mip 4 (16^3); one 8 x 8 x 8 work group writes mips
//   5 (8^3), 6, 7 and 8 (1^3).
// The colour source is sampled as rgb9e5 ("sSourceColor", texel fetches); the colour
// targets are r32ui views written with packed rgb9e5.
#include <shaders/geometry_partitioning/voxel_commons.glsl>

#if defined(DOWNSAMPLE_MIPS_3_4_MAIN)
layout (local_size_x = 8, local_size_y = 8, local_size_z = 4) in;
#define SOURCE_MIP 2
#else
layout (local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#define SOURCE_MIP 4
#endif

uniform sampler3D sSourceColor;
layout (r8) uniform readonly image3D imSourceOccupancy;
layout (r32ui) uniform writeonly uimage3D imTarget0Color;
layout (r32ui) uniform writeonly uimage3D imTarget1Color;
layout (r32ui) uniform writeonly uimage3D imTarget2Color;
layout (r32ui) uniform writeonly uimage3D imTarget3Color;
layout (r8) uniform writeonly image3D imTarget0Occupancy;
layout (r8) uniform writeonly image3D imTarget1Occupancy;
layout (r8) uniform writeonly image3D imTarget2Occupancy;
layout (r8) uniform writeonly image3D imTarget3Occupancy;

shared vec4 texels[512];

uint local_index(uvec3 p, uvec3 side)
{
	return p.x + side.x * (p.y + side.y * p.z);
}

// The mean of the 2^3 source texels of texel t, as stored.
vec4 reduce_source(ivec3 t)
{
	vec4 sum = vec4(0.0);
	for (int k = 0; k < 8; k++)
	{
		ivec3 s = t * 2 + ivec3(k & 1, (k >> 1) & 1, k >> 2);
		sum += vec4(texelFetch(sSourceColor, s, SOURCE_MIP).rgb, imageLoad(imSourceOccupancy, s).r);
	}
	return sum * 0.125;
}

// The mean of the 2^3 shared texels of local texel p of a block of the given side.
vec4 reduce_shared(uvec3 p, uvec3 side)
{
	vec4 sum = vec4(0.0);
	for (uint k = 0u; k < 8u; k++)
		sum += texels[local_index(p * 2u + uvec3(k & 1u, (k >> 1) & 1u, k >> 2), side)];
	return sum * 0.125;
}

// Stores a texel and answers it as stored.
vec4 store(int target, ivec3 t, vec4 v)
{
	uint c = vx_pack_rgb9e5(v.rgb);
	float o = vx_quantize_unorm8(v.a);
	if (target == 0) { imageStore(imTarget0Color, t, uvec4(c)); imageStore(imTarget0Occupancy, t, vec4(o)); }
	else if (target == 1) { imageStore(imTarget1Color, t, uvec4(c)); imageStore(imTarget1Occupancy, t, vec4(o)); }
	else if (target == 2) { imageStore(imTarget2Color, t, uvec4(c)); imageStore(imTarget2Occupancy, t, vec4(o)); }
	else { imageStore(imTarget3Color, t, uvec4(c)); imageStore(imTarget3Occupancy, t, vec4(o)); }
	return vec4(vx_unpack_rgb9e5(c), o);
}

#if defined(DOWNSAMPLE_MIPS_3_4_MAIN)
void main()
{
	uvec3 local = gl_LocalInvocationID;
	uvec3 side = gl_WorkGroupSize;
	texels[local_index(local, side)] = store(0, ivec3(gl_GlobalInvocationID), reduce_source(ivec3(gl_GlobalInvocationID)));
	barrier();
	uvec3 half_side = side / 2u;
	if (all(lessThan(local, half_side)))
		store(1, ivec3(gl_WorkGroupID * half_side + local), reduce_shared(local, side));
}
#else
void main()
{
	uvec3 local = gl_LocalInvocationID;
	vec4 v = store(0, ivec3(local), reduce_source(ivec3(local)));
	texels[local_index(local, uvec3(8u))] = v;
	barrier();
	for (int level = 1; level <= 3; level++)
	{
		uint side = 8u >> level;
		bool writes = all(lessThan(local, uvec3(side)));
		if (writes)
			v = store(level, ivec3(local), reduce_shared(local, uvec3(side * 2u)));
		barrier();
		if (writes)
			texels[local_index(local, uvec3(side))] = v;
		barrier();
	}
}
#endif
