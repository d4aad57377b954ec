#version 460
// The texture merge: source 1 and source 2, each as value * factor + base sampled at its
// own UV scale (the sampler repeats, so a scale above 1 tiles), combined per channel:
// operation 0 gives source 2 (it replaces source 1), 1 the sum, 2 the product. With
// output_as_source2 set, source 2 is the output's previous content at the same texel.
// A source whose flip_y is set is stored upside down and read mirrored.
// OUTPUT_FORMAT is the output image's storage format, given by the caller.
// SOURCE1_PER_TEXEL / SOURCE2_PER_TEXEL: the caller defines them when that source has
// the output's size and an image scale of 1. Every sample then falls on a texel centre,
// where filtering gives the texel itself, so the texel is fetched directly: the same
// value, far cheaper on a software rasteriser, and no size query per invocation.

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
	if (flip_y != 0)
		uv.y = 1.0 - uv.y;
	return textureLod(source, uv * scale, 0.0) * factor + base;
}

// A source of the output's size at scale 1: the texel under the output texel.
vec4 read_texel(sampler2D source, ivec2 pixel, int flip_y, float factor, float base)
{
	if (flip_y != 0)
		pixel.y = merge_params.height - 1 - pixel.y;
	return texelFetch(source, pixel, 0) * factor + base;
}

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	if (pixel.x >= merge_params.width || pixel.y >= merge_params.height)
		return;
	vec2 uv = (vec2(pixel) + 0.5) * vec2(merge_params.width_inv, merge_params.height_inv);

#ifdef SOURCE1_PER_TEXEL
	vec4 a = read_texel(sSource1, pixel, merge_params.source1_params.flip_y, merge_params.source1_factor,
	                    merge_params.source1_base);
#else
	vec4 a = read_sampled(sSource1, uv, merge_params.source1_scale, merge_params.source1_params.flip_y,
	                      merge_params.source1_factor, merge_params.source1_base);
#endif
	vec4 b;
	if (merge_params.output_as_source2 != 0)
		b = imageLoad(imDest, pixel) * merge_params.source2_factor + merge_params.source2_base;
	else
#ifdef SOURCE2_PER_TEXEL
		b = read_texel(sSource2, pixel, merge_params.source2_params.flip_y, merge_params.source2_factor,
		               merge_params.source2_base);
#else
		b = read_sampled(sSource2, uv, merge_params.source2_scale, merge_params.source2_params.flip_y,
		                 merge_params.source2_factor, merge_params.source2_base);
#endif

	vec4 result;
	if (merge_params.operation == 1)
		result = a + b;
	else if (merge_params.operation == 2)
		result = a * b;
	else
		result = b;
	imageStore(imDest, pixel, result);
}
