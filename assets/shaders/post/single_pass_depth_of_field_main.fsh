#version 460
// Depth of field, main draw: a gather over a disc whose radius is the pixel's own
// circle of confusion, so pixels on the focus plane stay as they are. Taps read colour
// only, one image read each, which keeps the pass within a few copies' cost; the price
// is that a sharp surface lends some of its colour to blurred pixels next to it.
#include <shaders/post/single_pass_depth_of_field_common.glsl>

layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

uniform sampler2D sColor;
uniform sampler2D sCoCDepth;

// Six taps on a golden-angle spiral, unit radius.
const int kTaps = 6;
const vec2 kDisc[kTaps] = vec2[](
	vec2(0.4082, 0.0000), vec2(-0.4257, 0.3900), vec2(0.0618, -0.7044),
	vec2(0.4968, 0.6480), vec2(-0.8989, -0.1590), vec2(0.8438, -0.5367));

// Texel reads: the taps fall on whole pixels, and a read that filters costs more.
vec4 colour_at(ivec2 p, ivec2 size)
{
	return texelFetch(sColor, clamp(p, ivec2(0), size - 1), 0);
}

void main()
{
	ivec2 size = textureSize(sColor, 0);
	ivec2 p = ivec2(vTexcoord0 * vec2(size));
	float centre_coc = texelFetch(sCoCDepth, clamp(p, ivec2(0), textureSize(sCoCDepth, 0) - 1), 0).r;
	float centre_radius = abs(centre_coc) * kDofMaxRadius;
	if (dof_params.debug_blur_size > 0.5)
	{
		outColor = vec4(max(centre_coc, 0.0), 1.0 - abs(centre_coc), max(-centre_coc, 0.0), 1.0);
		return;
	}

	if (centre_radius < 0.5)
	{
		outColor = colour_at(p, size);
		return;
	}
	// Offsets in destination pixels, read at the matching source pixel; the innermost
	// tap stands in for the pixel itself.
	vec2 scale = vec2(size) * dof_params.inv_resolution;
	vec4 sum = vec4(0.0);
	for (int i = 0; i < kTaps; ++i)
	{
		vec2 offset = kDisc[i] * centre_radius * scale;
		sum += colour_at(p + ivec2(round(offset)), size);
	}
	outColor = sum / float(kTaps);
}
