#version 460
// Chromatic aberration: a short radial blur of "s_texture0" towards the screen's centre
// (moved by the camera's sub-pixel jitter so the streaks do not shimmer with it). Every
// tap is read once; the colour channels weigh the taps differently, red those nearer the
// centre and blue those nearer the pixel, so the channels spread apart by "Spread".
// The tag mask travels with the block; this template does not use it.

layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

layout(std140) uniform PostAberrationParamsBuffer
{
	vec2 resolution;
	vec2 inv_resolution;
	vec2 jitter;    // the projection's off-centre terms, in clip units
	vec2 pad0;
	float strength;
	float spread;
	uint tag_mask;
	float pad1;
} aberration_params;

uniform sampler2D s_texture0;

const int kTaps = 3;

void main()
{
	vec2 centre = vec2(0.5) + aberration_params.jitter * 0.5;
	vec2 towards_centre = centre - vTexcoord0;
	// Streak length: "Strength" percent of the distance to the centre.
	vec2 step = towards_centre * aberration_params.strength * 0.01 / float(kTaps - 1);
	float spread = aberration_params.spread;
	vec3 sum = vec3(0.0);
	vec3 weight = vec3(0.0);
	float alpha = 0.0;
	for (int i = 0; i < kTaps; ++i)
	{
		float f = float(i) / float(kTaps - 1);  // 0 at the pixel, 1 at the streak's end
		vec4 tap = textureLod(s_texture0, vTexcoord0 + step * float(i), 0.0);
		vec3 w = vec3(max(1.0 + spread * (f - 0.5), 0.0), 1.0, max(1.0 - spread * (f - 0.5), 0.0));
		sum += tap.rgb * w;
		weight += w;
		alpha += tap.a;
	}
	outColor = vec4(sum / weight, alpha / float(kTaps));
}
