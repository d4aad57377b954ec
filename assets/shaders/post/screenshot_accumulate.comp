#version 460
// Accumulates the frames the screenshot effect sees into its supersampled image, one
// invocation a supersampled pixel. The frames differ by the camera's sub-pixel jitter,
// so together they sample the scene more finely than any one of them.
// - Where a pixel lies in the frame: the frame was drawn with vJitter added to the
//   projection's off-centre terms, so what an unjittered camera shows at clip position c
//   appears at c + vJitter (the lighting passes read pixels the same way). The terms
//   are used as they come, in clip units on both axes.
// - What the pixel takes: the frame's texel nearest to its centre, weighted by a narrow
//   Gaussian of the distance between the two (sigma a quarter of a supersampled pixel).
//   A texel whose centre falls inside the pixel rules it; one further away barely
//   counts, and only fills pixels that no closer sample has reached yet.
// - What it keeps: rgb the running weighted mean, alpha the summed weight. The restart
//   flag (or a weight of 0, as the image is made) makes the sample replace what was
//   there. Samples that are not finite are left out, so one bad frame cannot poison the
//   whole accumulation.
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

// "PostScreenshotAccumulateParamsBuffer" (4 bytes); twin of ScreenshotAccumulateParams in
// src/components/image/screenshot.h.
layout(std140) uniform PostScreenshotAccumulateParamsBuffer
{
	int iReset;  // 1: this pass starts the accumulation afresh
} screenshot_params;

uniform sampler2D sAlbedo;
layout(rgba32f) uniform image2D imTarget;

// exp(-d^2 / (2 sigma^2)) with d in supersampled pixels and sigma = 1/4.
const float kFalloff = 8.0;
// Keeps every weight above 0, so the first sample into an empty pixel always lands.
const float kSmallestWeight = 1e-30;

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imTarget);
	if (p.x >= size.x || p.y >= size.y)
		return;
	ivec2 frame_size = textureSize(sAlbedo, 0);

	// The pixel centre in the frame's texel units (texel centres at i + 0.5): uv moved by
	// the jitter, whose y points up while uv rows go down.
	vec2 uv = (vec2(p) + 0.5) / vec2(size);
	vec2 frame_uv = uv + vec2(0.5, -0.5) * deferred_params.vJitter;
	vec2 position = frame_uv * vec2(frame_size);
	ivec2 texel = clamp(ivec2(floor(position)), ivec2(0), frame_size - 1);
	vec2 distance_in_pixels = (position - (vec2(texel) + 0.5)) * vec2(size) / vec2(frame_size);
	float weight = max(exp(-kFalloff * dot(distance_in_pixels, distance_in_pixels)), kSmallestWeight);

	vec3 sample_colour = texelFetch(sAlbedo, texel, 0).rgb;
	bool restart = screenshot_params.iReset != 0;
	if (any(isnan(sample_colour)) || any(isinf(sample_colour)))
	{
		if (restart)
			imageStore(imTarget, p, vec4(0.0));
		return;
	}

	vec4 previous = restart ? vec4(0.0) : imageLoad(imTarget, p);
	float total = previous.a + weight;
	// An empty pixel takes the sample as it is (weight / total may round away from 1).
	vec3 mean = previous.a > 0.0 ? previous.rgb + (sample_colour - previous.rgb) * (weight / total) : sample_colour;
	imageStore(imTarget, p, vec4(mean, total));
}
