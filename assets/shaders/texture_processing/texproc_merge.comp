#version 460
#ifdef TEXELS_BY_ROWS
#extension GL_KHR_shader_subgroup_basic : require
#endif
// The texture merge: source 1 and source 2, each as value * factor + base sampled at its
// own UV scale (the sampler repeats, so a scale above 1 tiles), combined per channel:
// operation 0 gives source 2 (it replaces source 1), 1 the sum, 2 the product. With
// output_as_source2 set, source 2 is the output's previous content at the same texel.
// A source whose flip_y is set is stored upside down and read mirrored.
// OUTPUT_FORMAT is the output image's storage format, given by the caller.
// The caller may fix more at build time, each giving the same pixels as the block would:
// - SOURCE1_PER_TEXEL / SOURCE2_PER_TEXEL: that source has the output's size and an
//   image scale of 1. Every sample then falls on a texel centre, where filtering gives
//   the texel itself, so the texel is fetched directly (far cheaper on a software
//   rasteriser, and no size query per invocation).
// - TEXELS_BY_ROWS: the caller defines it where the device's subgroups are full and
//   number a group's invocations in order (subgroup id and index in the subgroup give
//   the local index of the group's 64 invocations), as on the CPU rasteriser. The
//   dispatch's invocations then take the covered texels in row order instead of 8 x 8
//   tiles: the same texels, each once, but a subgroup reads and writes one run of a row
//   (a cache line) instead of eight rows, and the position takes no division where
//   that driver's local id takes two a lane.
// The dispatch covers whole groups only (each size divided by 8, rounded down), so every
// invocation lies inside the image and none tests the size.

layout (local_size_x = 8, local_size_y = 8) in;

#include <shaders/materials/commons.glsl>

struct TextureProcessMergeParams
{
	int   width;
	int   height;
	float width_inv;
	float height_inv;
	int   operation;
	int   output_as_source2;
	float source1_factor;
	float source2_factor;
	float source1_base;
	float source2_base;
	vec2  _reserved;
	vec2  source1_scale;
	vec2  source2_scale;
	TextureResourceParams source1_params;
	TextureResourceParams source2_params;
};

layout (std140, row_major) uniform TextureProcessParamsBuffer
{
	TextureProcessMergeParams merge_params;
};

uniform sampler2D sSource1;
uniform sampler2D sSource2;
layout(OUTPUT_FORMAT) uniform image2D imDest;

// A source sampled at uv times its scale (the sampler repeats).
vec4 read_sampled(sampler2D source, vec2 uv, vec2 scale, int flip_y, float factor, float base)
{
	uv.y = flip_y != 0 ? 1.0 - uv.y : uv.y;
	return textureLod(source, uv * scale, 0.0) * factor + base;
}

// A source of the output's size at scale 1: the texel under the output texel.
vec4 read_texel(sampler2D source, ivec2 pixel, int flip_y, float factor, float base)
{
	pixel.y = flip_y != 0 ? merge_params.height - 1 - pixel.y : pixel.y;
	return texelFetch(source, pixel, 0) * factor + base;
}

vec4 read_source1(ivec2 pixel, vec2 uv)
{
#ifdef SOURCE1_PER_TEXEL
	return read_texel(sSource1, pixel, merge_params.source1_params.flip_y, merge_params.source1_factor,
	                  merge_params.source1_base);
#else
	return read_sampled(sSource1, uv, merge_params.source1_scale, merge_params.source1_params.flip_y,
	                    merge_params.source1_factor, merge_params.source1_base);
#endif
}

vec4 read_source2(ivec2 pixel, vec2 uv)
{
#ifdef SOURCE2_PER_TEXEL
	return read_texel(sSource2, pixel, merge_params.source2_params.flip_y, merge_params.source2_factor,
	                  merge_params.source2_base);
#else
	return read_sampled(sSource2, uv, merge_params.source2_scale, merge_params.source2_params.flip_y,
	                    merge_params.source2_factor, merge_params.source2_base);
#endif
}

// Source 2 taken from the output's previous content.
vec4 read_output(ivec2 pixel)
{
	return imageLoad(imDest, pixel) * merge_params.source2_factor + merge_params.source2_base;
}

vec4 merge(vec4 a, vec4 b)
{
	if (merge_params.operation == 1)
		return a + b;
	if (merge_params.operation == 2)
		return a * b;
	return b;
}

// The output texel of this invocation.
ivec2 invocation_pixel()
{
#ifdef TEXELS_BY_ROWS
	// Row order within each band of 8 rows that a row of groups covers: the group's 64
	// texels follow those of the groups left of it, so the band's count n is under 8 rows
	// and the row in the band takes seven comparisons instead of a division.
	uint row = gl_NumWorkGroups.x * 8u;
	uint n = gl_WorkGroupID.x * 64u + gl_SubgroupID * gl_SubgroupSize + gl_SubgroupInvocationID;
	uint k = 0u;
	for (uint i = 1u; i < 8u; ++i)
		k += n >= i * row ? 1u : 0u;
	return ivec2(n - k * row, gl_WorkGroupID.y * 8u + k);
#else
	return ivec2(gl_GlobalInvocationID.xy);
#endif
}

void main()
{
	ivec2 pixel = invocation_pixel();
	vec2 uv = (vec2(pixel) + 0.5) * vec2(merge_params.width_inv, merge_params.height_inv);

	vec4 a = read_source1(pixel, uv);
	vec4 b;
	if (merge_params.output_as_source2 != 0)
		b = read_output(pixel);
	else
		b = read_source2(pixel, uv);
	imageStore(imDest, pixel, merge(a, b));
}
