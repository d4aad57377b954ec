#version 460
// The depth pyramid of the ambient occlusion: mip 0 holds the linear view depth of each
// pixel of the frame's depth, mips 1 to 4 each 2 x 2 block of the mip above reduced to
// one texel: the average of the four depths, each weighted by how close it lies to the
// farthest of them (full weight within (1 - falloff) of the radius, none beyond the
// radius; the radius is GTAO_DEPTH_RANGE_SCALE x effect radius x radius multiplier).
// The farthest depth always counts in full, so a block is never empty.
// Each tile of 16 x 16 pixels of mip 0 is reduced to one texel of mip 4 by eight
// invocations. Each reads an 8 x 4 block, 2 x 2 pixels a gather (on the CPU driver a
// gather costs less than the four single reads it replaces), and reduces it on its own
// to two texels of mip 2; mips 3 and 4 go through shared memory after the group's one
// barrier. A work group holds GTAO_PYRAMID_TILES_X x GTAO_PYRAMID_TILES_Y tiles side by
// side, which the caller chooses for the device: one on the CPU driver, where a barrier
// costs more than the whole reduction and eight invocations a group keep the pass at
// one; enough for a wide group elsewhere. Every tile computes the same either way. Mip
// sizes are the halved sizes rounded down, so a texel only ever reduces texels that
// exist. Nothing depends on the subgroup size.
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/deferred/gtao_shared.glsl>

#ifndef GTAO_PYRAMID_TILES_X
#define GTAO_PYRAMID_TILES_X 1
#endif
#ifndef GTAO_PYRAMID_TILES_Y
#define GTAO_PYRAMID_TILES_Y 1
#endif
// x: the tile's eight invocations; y and z: the tile within the group.
layout(local_size_x = 8, local_size_y = GTAO_PYRAMID_TILES_X, local_size_z = GTAO_PYRAMID_TILES_Y) in;

// "GTAOGenerateDepthMipsParamsBuffer" (12 bytes); twin of GTAOGenerateDepthMipsParams in
// src/engine/renderer/passes/gtao/gtao_pass.h.
layout(std140) uniform GTAOGenerateDepthMipsParamsBuffer
{
	float fEffectRadius;
	float fEffectFalloffRange;
	float fRadiusMultiplier;
} mips_params;

uniform sampler2D sTextureDepth;
layout(r32f) uniform writeonly image2D imOutputDepthMip0;
layout(r32f) uniform writeonly image2D imOutputDepthMip1;
layout(r32f) uniform writeonly image2D imOutputDepthMip2;
layout(r32f) uniform writeonly image2D imOutputDepthMip3;
layout(r32f) uniform writeonly image2D imOutputDepthMip4;

// Each tile's texels of mip 2, row by row, tile after tile.
shared float mip2[GTAO_PYRAMID_TILES_X * GTAO_PYRAMID_TILES_Y][4 * 4];

float reduce_block(float d0, float d1, float d2, float d3)
{
	float farthest = max(max(d0, d1), max(d2, d3));
	float radius = GTAO_DEPTH_RANGE_SCALE * mips_params.fEffectRadius * mips_params.fRadiusMultiplier;
	float range = max(mips_params.fEffectFalloffRange * radius, 1e-20);
	float from = radius * (1.0 - mips_params.fEffectFalloffRange);
	vec4 d = vec4(d0, d1, d2, d3);
	vec4 w = clamp((vec4(farthest) - d) * (-1.0 / range) + (from / range + 1.0), 0.0, 1.0);
	return dot(w, d) / dot(w, vec4(1.0));
}

// Writes texel of the given pyramid level when the level has it (level is a constant
// at every call, so each call keeps one of the five stores).
void store(int level, ivec2 texel, float value)
{
	if (level == 0 && all(lessThan(texel, imageSize(imOutputDepthMip0)))) imageStore(imOutputDepthMip0, texel, vec4(value));
	if (level == 1 && all(lessThan(texel, imageSize(imOutputDepthMip1)))) imageStore(imOutputDepthMip1, texel, vec4(value));
	if (level == 2 && all(lessThan(texel, imageSize(imOutputDepthMip2)))) imageStore(imOutputDepthMip2, texel, vec4(value));
	if (level == 3 && all(lessThan(texel, imageSize(imOutputDepthMip3)))) imageStore(imOutputDepthMip3, texel, vec4(value));
	if (level == 4 && all(lessThan(texel, imageSize(imOutputDepthMip4)))) imageStore(imOutputDepthMip4, texel, vec4(value));
}

// Texel t (0 or 1 on each axis) of a tile's 2 x 2 texels of mip 3.
float mip3_texel(int tile, ivec2 t)
{
	ivec2 s = t * 2;
	return reduce_block(mip2[tile][s.y * 4 + s.x], mip2[tile][s.y * 4 + s.x + 1], mip2[tile][(s.y + 1) * 4 + s.x],
	                    mip2[tile][(s.y + 1) * 4 + s.x + 1]);
}

void main()
{
	int lane = int(gl_LocalInvocationID.x);
	ivec2 in_group = ivec2(gl_LocalInvocationID.yz);
	int tile = in_group.y * GTAO_PYRAMID_TILES_X + in_group.x;
	// The tile's place in tiles of the image (its one texel of mip 4).
	ivec2 tile_at = ivec2(gl_WorkGroupID.xy) * ivec2(GTAO_PYRAMID_TILES_X, GTAO_PYRAMID_TILES_Y) + in_group;
	ivec2 size = textureSize(sTextureDepth, 0);
	vec2 inv_size = 1.0 / vec2(size);
	// Each invocation covers 8 x 4 pixels: two texels of mip 2 side by side.
	ivec2 block = ivec2(lane & 1, lane >> 1);
	ivec2 origin2 = tile_at * 4 + block * ivec2(2, 1);
	for (int k = 0; k < 2; ++k)
	{
		float r1[4];
		for (int q = 0; q < 4; ++q)
		{
			ivec2 t1 = origin2 * 2 + ivec2(k * 2 + (q & 1), q >> 1);
			ivec2 p = t1 * 2;
			// The gather at the corner shared by pixels p and p + (1, 1) reads those four
			// (w, z, x, y: top left, top right, bottom left, bottom right). Past the
			// image's last row or column the clamp-to-edge sampler repeats it; no texel
			// that exists reduces those.
			vec4 quad = textureGather(sTextureDepth, vec2(p + 1) * inv_size, 0);
			float d00 = gtao_view_z(quad.w, deferred_params.vNearFarParams);
			float d10 = gtao_view_z(quad.z, deferred_params.vNearFarParams);
			float d01 = gtao_view_z(quad.x, deferred_params.vNearFarParams);
			float d11 = gtao_view_z(quad.y, deferred_params.vNearFarParams);
			store(0, p, d00);
			store(0, p + ivec2(1, 0), d10);
			store(0, p + ivec2(0, 1), d01);
			store(0, p + ivec2(1, 1), d11);
			r1[q] = reduce_block(d00, d10, d01, d11);
			store(1, t1, r1[q]);
		}
		float r2 = reduce_block(r1[0], r1[1], r1[2], r1[3]);
		ivec2 local2 = block * ivec2(2, 1) + ivec2(k, 0);
		store(2, origin2 + ivec2(k, 0), r2);
		mip2[tile][local2.y * 4 + local2.x] = r2;
	}
	barrier();

	// Four invocations of a tile write its mip 3; the first reduces the same four texels
	// again for mip 4 rather than meet the others at a second barrier.
	if (lane < 4)
	{
		ivec2 t = ivec2(lane & 1, lane >> 1);
		store(3, tile_at * 2 + t, mip3_texel(tile, t));
	}
	if (lane == 0)
		store(4, tile_at, reduce_block(mip3_texel(tile, ivec2(0, 0)), mip3_texel(tile, ivec2(1, 0)),
		                               mip3_texel(tile, ivec2(0, 1)), mip3_texel(tile, ivec2(1, 1))));
}
