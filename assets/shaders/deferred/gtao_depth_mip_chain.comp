#version 460
// The depth pyramid of the ambient occlusion: mip 0 holds the linear view depth of each
// pixel of the frame's depth, mips 1 to 4 each 2 x 2 block of the mip above reduced to
// one texel: the average of the four depths, each weighted by how close it lies to the
// farthest of them (full weight within (1 - falloff) of the radius, none beyond the
// radius; the radius is GTAO_DEPTH_RANGE_SCALE x effect radius x radius multiplier).
// The farthest depth always counts in full, so a block is never empty.
// Each work group covers 16 x 16 pixels of mip 0 and reduces them in shared memory to
// one texel of mip 4; mip sizes are the halved sizes rounded down, so a texel only ever
// reduces texels that exist. Nothing depends on the subgroup size.
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/deferred/gtao_shared.glsl>

layout(local_size_x = 16, local_size_y = 16) in;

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

shared float tile[16 * 16];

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

void store(int mip, ivec2 p, float value)
{
	if (mip == 0 && all(lessThan(p, imageSize(imOutputDepthMip0)))) imageStore(imOutputDepthMip0, p, vec4(value));
	if (mip == 1 && all(lessThan(p, imageSize(imOutputDepthMip1)))) imageStore(imOutputDepthMip1, p, vec4(value));
	if (mip == 2 && all(lessThan(p, imageSize(imOutputDepthMip2)))) imageStore(imOutputDepthMip2, p, vec4(value));
	if (mip == 3 && all(lessThan(p, imageSize(imOutputDepthMip3)))) imageStore(imOutputDepthMip3, p, vec4(value));
	if (mip == 4 && all(lessThan(p, imageSize(imOutputDepthMip4)))) imageStore(imOutputDepthMip4, p, vec4(value));
}

void main()
{
	ivec2 local = ivec2(gl_LocalInvocationID.xy);
	ivec2 group = ivec2(gl_WorkGroupID.xy);
	ivec2 size = textureSize(sTextureDepth, 0);

	// Pixels past the image's edge repeat the edge: no texel that exists reads them.
	ivec2 p = min(group * 16 + local, size - 1);
	float z = gtao_view_z(texelFetch(sTextureDepth, p, 0).r, deferred_params.vNearFarParams);
	store(0, group * 16 + local, z);
	tile[local.y * 16 + local.x] = z;

	for (int mip = 1; mip <= 4; ++mip)
	{
		int width = 16 >> mip;
		barrier();
		float value = 0.0;
		bool reduces = local.x < width && local.y < width;
		if (reduces)
		{
			int stride = 16;
			ivec2 s = local * 2;
			value = reduce_block(tile[s.y * stride + s.x], tile[s.y * stride + s.x + 1],
			                     tile[(s.y + 1) * stride + s.x], tile[(s.y + 1) * stride + s.x + 1]);
		}
		barrier();
		if (reduces)
		{
			tile[local.y * 16 + local.x] = value;
			store(mip, group * width + local, value);
		}
	}
}
