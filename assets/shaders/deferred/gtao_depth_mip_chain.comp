#version 460
// The depth pyramid of the ambient occlusion: mip 0 holds the linear view depth of each
// pixel of the frame's depth, mips 1 to 4 each 2 x 2 block of the mip above reduced to
// one texel: the average of the four depths, each weighted by how close it lies to the
// farthest of them (full weight within (1 - falloff) of the radius, none beyond the
// radius; the radius is GTAO_DEPTH_RANGE_SCALE x effect radius x radius multiplier).
// The farthest depth always counts in full, so a block is never empty.
// Each work group covers 16 x 16 pixels of mip 0 and reduces them to one texel of
// mip 4: each of its 8 x 8 invocations reads a 2 x 2 quad and reduces it to mip 1 on
// its own, the later levels go through shared memory, one barrier per level. Mip
// sizes are the halved sizes rounded down, so a texel only ever reduces texels that
// exist. Nothing depends on the subgroup size.
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/deferred/gtao_shared.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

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

shared float mip1[8 * 8];
shared float mip2[4 * 4];
shared float mip3[2 * 2];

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

// Pixels past the image's edge repeat the edge: no texel that exists reads them.
float linear_depth(ivec2 p, ivec2 size)
{
	return gtao_view_z(texelFetch(sTextureDepth, min(p, size - 1), 0).r, deferred_params.vNearFarParams);
}

void main()
{
	ivec2 local = ivec2(gl_LocalInvocationID.xy);
	ivec2 group = ivec2(gl_WorkGroupID.xy);
	ivec2 size = textureSize(sTextureDepth, 0);

	ivec2 p = group * 16 + local * 2;
	float d00 = linear_depth(p, size);
	float d10 = linear_depth(p + ivec2(1, 0), size);
	float d01 = linear_depth(p + ivec2(0, 1), size);
	float d11 = linear_depth(p + ivec2(1, 1), size);
	ivec2 size0 = imageSize(imOutputDepthMip0);
	if (all(lessThan(p, size0))) imageStore(imOutputDepthMip0, p, vec4(d00));
	if (all(lessThan(p + ivec2(1, 0), size0))) imageStore(imOutputDepthMip0, p + ivec2(1, 0), vec4(d10));
	if (all(lessThan(p + ivec2(0, 1), size0))) imageStore(imOutputDepthMip0, p + ivec2(0, 1), vec4(d01));
	if (all(lessThan(p + ivec2(1, 1), size0))) imageStore(imOutputDepthMip0, p + ivec2(1, 1), vec4(d11));

	float r1 = reduce_block(d00, d10, d01, d11);
	ivec2 p1 = group * 8 + local;
	if (all(lessThan(p1, imageSize(imOutputDepthMip1)))) imageStore(imOutputDepthMip1, p1, vec4(r1));
	mip1[local.y * 8 + local.x] = r1;
	barrier();

	if (all(lessThan(local, ivec2(4))))
	{
		ivec2 s = local * 2;
		float r2 = reduce_block(mip1[s.y * 8 + s.x], mip1[s.y * 8 + s.x + 1], mip1[(s.y + 1) * 8 + s.x],
		                        mip1[(s.y + 1) * 8 + s.x + 1]);
		ivec2 p2 = group * 4 + local;
		if (all(lessThan(p2, imageSize(imOutputDepthMip2)))) imageStore(imOutputDepthMip2, p2, vec4(r2));
		mip2[local.y * 4 + local.x] = r2;
	}
	barrier();

	if (all(lessThan(local, ivec2(2))))
	{
		ivec2 s = local * 2;
		float r3 = reduce_block(mip2[s.y * 4 + s.x], mip2[s.y * 4 + s.x + 1], mip2[(s.y + 1) * 4 + s.x],
		                        mip2[(s.y + 1) * 4 + s.x + 1]);
		ivec2 p3 = group * 2 + local;
		if (all(lessThan(p3, imageSize(imOutputDepthMip3)))) imageStore(imOutputDepthMip3, p3, vec4(r3));
		mip3[local.y * 2 + local.x] = r3;
	}
	barrier();

	if (local == ivec2(0))
	{
		float r4 = reduce_block(mip3[0], mip3[1], mip3[2], mip3[3]);
		if (all(lessThan(group, imageSize(imOutputDepthMip4)))) imageStore(imOutputDepthMip4, group, vec4(r4));
	}
}
