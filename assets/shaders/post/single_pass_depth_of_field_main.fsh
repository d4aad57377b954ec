#version 460
// Depth of field, main draw: a gather over a disc whose radius is the pixel's own
// circle of confusion. A tap counts as far as its own blur reaches the pixel, so sharp
// surfaces do not smear into their blurred surroundings, and a tap behind the pixel
// counts no more than the pixel's own blur allows (no halo of background over a sharp
// foreground).
#include <shaders/post/single_pass_depth_of_field_common.glsl>

layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

uniform sampler2D sColor;
uniform sampler2D sCoCDepth;

// Two rings of taps on a golden-angle spiral, unit radius.
const int kTaps = 8;
const vec2 kDisc[kTaps] = vec2[](
	vec2(0.2500, 0.0000), vec2(-0.3187, 0.2919), vec2(0.0470, -0.5572), vec2(0.4157, 0.5112),
	vec2(-0.7376, -0.1433), vec2(0.6898, -0.4543), vec2(-0.2376, 0.8952), vec2(-0.4868, -0.8737));

void main()
{
	vec2 centre_coc_depth = textureLod(sCoCDepth, vTexcoord0, 0.0).rg;
	float centre_radius = abs(centre_coc_depth.r) * kDofMaxRadius;
	if (dof_params.debug_blur_size > 0.5)
	{
		float c = centre_coc_depth.r;
		outColor = vec4(max(c, 0.0), 1.0 - abs(c), max(-c, 0.0), 1.0);
		return;
	}

	vec4 colour = textureLod(sColor, vTexcoord0, 0.0);
	if (centre_radius < 0.5)
	{
		outColor = colour;
		return;
	}
	vec4 sum = colour;
	float weight = 1.0;
	for (int i = 0; i < kTaps; ++i)
	{
		vec2 offset = kDisc[i] * centre_radius;
		vec2 uv = vTexcoord0 + offset * dof_params.inv_resolution;
		vec2 tap = textureLod(sCoCDepth, uv, 0.0).rg;
		float reach = abs(tap.r) * kDofMaxRadius;
		float w = clamp(reach - length(offset) + 1.0, 0.0, 1.0);
		if (tap.g > centre_coc_depth.g)
			w = min(w, clamp(centre_radius - length(offset) + 1.0, 0.0, 1.0));
		sum += textureLod(sColor, uv, 0.0) * w;
		weight += w;
	}
	outColor = sum / weight;
}
