#version 460
// Depth of field, main draw: a gather over a disc whose radius is the pixel's own
// circle of confusion, so pixels on the focus plane stay as they are. Four filtered
// taps, each the bilinear mean of the four source pixels around it, cover the disc:
// image reads are what a pass pays for most on the CPU rasterizer, and a filtered tap
// averages four pixels for little more than the price of one. Taps sit at continuous
// offsets, so the blur grows smoothly with the circle of confusion. They read colour
// only, which keeps the pass within a few copies' cost; the price is that a sharp
// surface lends some of its colour to blurred pixels next to it.
#include <shaders/post/single_pass_depth_of_field_common.glsl>

layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

uniform sampler2D sColor;
uniform sampler2D sCoCDepth;

// Four taps on a square turned by about 27 degrees, radius 0.67 of the disc: centred
// on the pixel, with the same spread along every axis.
const vec2 kDisc0 = vec2(0.6, 0.3);
const vec2 kDisc1 = vec2(-0.3, 0.6);
const vec2 kDisc2 = vec2(-0.6, -0.3);
const vec2 kDisc3 = vec2(0.3, -0.6);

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
		// In focus: the pixel as it is, unfiltered.
		outColor = texelFetch(sColor, clamp(p, ivec2(0), size - 1), 0);
		return;
	}
	// The radius is in destination pixels; the taps read the source at the same place
	// in the frame, whatever its size.
	vec2 reach = centre_radius * dof_params.inv_resolution;
	vec4 sum = textureLod(sColor, vTexcoord0 + kDisc0 * reach, 0.0);
	sum += textureLod(sColor, vTexcoord0 + kDisc1 * reach, 0.0);
	sum += textureLod(sColor, vTexcoord0 + kDisc2 * reach, 0.0);
	sum += textureLod(sColor, vTexcoord0 + kDisc3 * reach, 0.0);
	outColor = sum * 0.25;
}
