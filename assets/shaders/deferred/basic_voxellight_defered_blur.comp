#version 460
// One step of the voxel lighting's denoising blur (an a-trous filter): each pixel of
// "imTarget" is the weighted mean of "imSource" over a (2 SEARCH_RANGE + 1)^2 grid of
// taps uBlurStep x SEARCH_STEP pixels apart. A tap's weight falls with its distance in
// world space, the angle between the normals and the difference of the colours, by the
// light smoothing position, normal and colour factors. Pixels without a surface are
// copied.
#include <shaders/deferred/voxel_lighting_common.glsl>

#ifndef SEARCH_RANGE
#define SEARCH_RANGE 2
#endif
#ifndef SEARCH_STEP
#define SEARCH_STEP 1
#endif

layout(local_size_x = 8, local_size_y = 4) in;

layout(rgba16f) uniform readonly image2D imSource;
layout(rgba16f) uniform writeonly image2D imTarget;

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imTarget);
	if (any(greaterThanEqual(p, size))) return;

	vec4 centre = imageLoad(imSource, p);
	uint packed_normal = texelFetch(imNormalMaterial, p, 0).r;
	if (gbuffer_is_empty(packed_normal))
	{
		imageStore(imTarget, p, centre);
		return;
	}
	vec3 world = deferred_world_position(p, texelFetch(sTextureDepth, p, 0).r);
	vec3 n = gbuffer_unpack_normal(packed_normal);
	float position_factor = max(vx_params.vLightSmoothing.x, 0.0) / voxel_size();
	float normal_factor = max(vx_params.vLightSmoothing.y, 0.0);
	float colour_factor = max(vx_params.vLightSmoothing.z, 0.0);
	int spacing = int(max(vx_params.uBlurStep, 1u)) * SEARCH_STEP;

	vec4 sum = vec4(0.0);
	float weights = 0.0;
	for (int y = -SEARCH_RANGE; y <= SEARCH_RANGE; ++y)
	{
		for (int x = -SEARCH_RANGE; x <= SEARCH_RANGE; ++x)
		{
			ivec2 q = p + ivec2(x, y) * spacing;
			if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size))) continue;
			uint tap_normal = texelFetch(imNormalMaterial, q, 0).r;
			if (gbuffer_is_empty(tap_normal)) continue;
			vec4 value = imageLoad(imSource, q);
			vec3 tap_world = deferred_world_position(q, texelFetch(sTextureDepth, q, 0).r);
			float w = exp(-distance(world, tap_world) * position_factor);
			w *= pow(max(dot(n, gbuffer_unpack_normal(tap_normal)), 0.0), normal_factor);
			w *= exp(-length(value.rgb - centre.rgb) * colour_factor);
			sum += value * w;
			weights += w;
		}
	}
	imageStore(imTarget, p, weights > 0.0 ? sum / weights : centre);
}
