#version 460
// Ground-truth ambient occlusion, one invocation a pixel: "imTarget" gets the pixel's
// visibility, 1 unoccluded, 0 fully occluded (what the lighting and composite passes
// read from "txtDeferredHBAO").
// - The hemisphere over the pixel is cut into GTAO_SLICES planes through the view
//   vector, at fixed screen angles. In each, the horizon on both sides is the highest
//   point of the depth pyramid found in GTAO_STEPS steps out to the projected radius;
//   occluders fade out between (1 - GTAO_FALLOFF_RANGE) and 1 of the radius. The
//   cosine-weighted visible arc between the two horizons, clamped to the hemisphere
//   of the pixel's normal projected into the slice, is integrated in closed form and
//   weighted by the projected normal's length. The sum over the slices is divided by
//   the same sum for an open hemisphere, so the few fixed slices cost no visibility on
//   surfaces at a slant to the view: any unoccluded surface gets 1.
// - Far samples read coarser pyramid mips (up to 4), nearby ones mip 0.
// - Empty pixels, samples outside the image and a radius of 0 or less leave the pixel
//   unoccluded.
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/gbuffer.glsl>
#include <shaders/deferred/gtao_shared.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

#define GTAO_SLICES 3
#define GTAO_STEPS 4
#define GTAO_PI 3.14159265358979
#define GTAO_HALF_PI 1.57079632679490

// "GTAOParamsBuffer" (16 bytes); twin of GTAOParams in
// src/engine/renderer/passes/gtao/gtao_pass.h.
layout(std140) uniform GTAOParamsBuffer
{
	float fRadius;   // world units
	float _unused0;
	float _unused1;
	float _unused2;
} gtao_params;

uniform sampler2D sTextureDepthPyramid;
uniform usampler2D sNormalMaterial;
layout(r16f) uniform writeonly image2D imTarget;

// View-space position of a point of the image (pixel units, row 0 at the top) at a
// linear depth z.
vec3 view_position(vec2 pixel, float z)
{
	vec2 uv = pixel * deferred_params.vOutputInvSize;
	vec2 ndc = vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0) - deferred_params.vJitter;
	return vec3(ndc.x * deferred_params.vProjectionParams.z * z, ndc.y * deferred_params.vProjectionParams.w * z, z);
}

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = ivec2(deferred_params.vOutputSize);
	if (any(greaterThanEqual(p, size))) return;

	uint packed_normal = texelFetch(sNormalMaterial, p, 0).r;
	float radius = gtao_params.fRadius * GTAO_RADIUS_MULTIPLIER;
	if (gbuffer_is_empty(packed_normal) || !(radius > 0.0))
	{
		imageStore(imTarget, p, vec4(1.0));
		return;
	}

	float z = texelFetch(sTextureDepthPyramid, p, 0).r;
	vec3 position = view_position(vec2(p) + 0.5, z);
	vec3 v = normalize(-position);
	// The camera is rigid: its rotation's transpose takes world directions to view space.
	vec3 n = normalize(transpose(mat3(deferred_params.mCameraWorld)) * gbuffer_unpack_normal(packed_normal));

	// Pixels per world unit at this depth (the same on both axes).
	float pixels_per_unit = 0.5 * float(size.y) / (deferred_params.vProjectionParams.w * z);
	float radius_pixels = radius * pixels_per_unit;
	float falloff_range = GTAO_FALLOFF_RANGE * radius;
	float falloff_mul = -1.0 / falloff_range;
	float falloff_add = radius * (1.0 - GTAO_FALLOFF_RANGE) / falloff_range + 1.0;

	float visibility = 0.0;
	float open = 0.0;
	for (int slice = 0; slice < GTAO_SLICES; ++slice)
	{
		float phi = (float(slice) + 0.5) * GTAO_PI / float(GTAO_SLICES);
		vec3 direction = vec3(cos(phi), sin(phi), 0.0);
		vec2 direction_pixels = vec2(direction.x, -direction.y);  // rows run downwards

		// The slice plane: v at angle 0, tangent at +pi/2; axis is its normal.
		vec3 tangent = normalize(direction - dot(direction, v) * v);
		vec3 axis = cross(tangent, v);
		vec3 projected = n - axis * dot(n, axis);
		float projected_length = length(projected);
		if (projected_length < 1e-6) continue;
		float gamma = atan(dot(projected, tangent), dot(projected, v));

		// Highest horizon cosine on each side (side 0 along +tangent).
		float horizon_cos[2] = float[](-1.0, -1.0);
		for (int side = 0; side < 2; ++side)
		{
			float sign_side = side == 0 ? 1.0 : -1.0;
			for (int step_index = 0; step_index < GTAO_STEPS; ++step_index)
			{
				float t = (float(step_index) + 0.5) / float(GTAO_STEPS);
				float distance_pixels = max(t * t * radius_pixels, float(step_index + 1));
				vec2 offset = sign_side * direction_pixels * distance_pixels;
				int mip = int(clamp(floor(log2(distance_pixels)) - 3.0, 0.0, 4.0));
				ivec2 texel = ivec2(floor((vec2(p) + 0.5 + offset) / float(1 << mip)));
				ivec2 mip_size = textureSize(sTextureDepthPyramid, mip);
				if (any(lessThan(texel, ivec2(0))) || any(greaterThanEqual(texel, mip_size))) continue;
				// A texel of mip m stands for the block of 2^m pixels it reduces.
				vec2 centre = (vec2(texel) + 0.5) * float(1 << mip);
				if (mip == 0 && texel == p) continue;
				vec3 sample_position = view_position(centre, texelFetch(sTextureDepthPyramid, texel, mip).r);
				vec3 delta = sample_position - position;
				float distance_view = length(delta);
				if (distance_view < 1e-6) continue;
				float c = dot(delta / distance_view, v);
				float weight = clamp(distance_view * falloff_mul + falloff_add, 0.0, 1.0);
				horizon_cos[side] = max(horizon_cos[side], mix(-1.0, c, weight));
			}
		}

		// Horizon angles measured towards +tangent, clamped to the normal's hemisphere.
		float h0 = acos(clamp(horizon_cos[0], -1.0, 1.0));
		float h1 = -acos(clamp(horizon_cos[1], -1.0, 1.0));
		h0 = gamma + min(h0 - gamma, GTAO_HALF_PI);
		h1 = gamma + max(h1 - gamma, -GTAO_HALF_PI);
		float cos_gamma = cos(gamma);
		float sin_gamma = sin(gamma);
		float arc0 = 0.25 * (-cos(2.0 * h0 - gamma) + cos_gamma + 2.0 * h0 * sin_gamma);
		float arc1 = 0.25 * (-cos(2.0 * h1 - gamma) + cos_gamma + 2.0 * h1 * sin_gamma);
		visibility += projected_length * (arc0 + arc1);
		// Both horizons at the hemisphere's edge (gamma -+ pi/2): cos g + g sin g.
		open += projected_length * (cos_gamma + gamma * sin_gamma);
	}
	visibility = open > 0.0 ? clamp(visibility / open, 0.0, 1.0) : 1.0;
	imageStore(imTarget, p, vec4(visibility));
}
