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

// acos within 0.007 rad, from a first-order polynomial under a square root: the
// horizon angles need no more, and the exact function costs more than the samples.
float fast_acos(float x)
{
	float a = abs(x);
	float r = (-0.156583 * a + GTAO_HALF_PI) * sqrt(max(1.0 - a, 0.0));
	return x >= 0.0 ? r : GTAO_PI - r;
}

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

	// Slice directions at (i + 0.5) pi / GTAO_SLICES.
	const vec2 slice_directions[GTAO_SLICES] = vec2[](vec2(0.866025404, 0.5), vec2(0.0, 1.0), vec2(-0.866025404, 0.5));
	float visibility = 0.0;
	float open = 0.0;
	for (int slice = 0; slice < GTAO_SLICES; ++slice)
	{
		vec3 direction = vec3(slice_directions[slice], 0.0);
		vec2 direction_pixels = vec2(direction.x, -direction.y);  // rows run downwards

		// The slice plane: v at angle 0, tangent at +pi/2; axis is its normal.
		vec3 tangent = normalize(direction - dot(direction, v) * v);
		vec3 axis = cross(tangent, v);
		vec3 projected = n - axis * dot(n, axis);
		float projected_length = length(projected);
		if (projected_length < 1e-6) continue;
		float cos_gamma = clamp(dot(projected, v) / projected_length, -1.0, 1.0);
		float sin_gamma = dot(projected, tangent) / projected_length;
		float gamma = (sin_gamma >= 0.0 ? 1.0 : -1.0) * fast_acos(cos_gamma);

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
				vec2 point = vec2(p) + 0.5 + offset;
				ivec2 pixel = ivec2(floor(point));
				if (any(lessThan(pixel, ivec2(0))) || any(greaterThanEqual(pixel, size))) continue;
				ivec2 texel = pixel >> mip;
				// The pyramid's sizes are the halved sizes rounded down: a pixel in the
				// last odd row or column belongs to no texel of the coarser mips.
				if (any(greaterThanEqual(texel, max(size >> mip, ivec2(1))))) continue;
				if (mip == 0 && texel == p) continue;
				// The sample stays on the slice's line: placed at its texel's centre, off
				// the line, a point of a slanted plane would rise above the plane's
				// horizon. The texel's depth is carried from its centre to the point along
				// the pixel's own tangent plane, which is exact wherever the surface is
				// that plane and a change within one texel anywhere else.
				vec2 centre = vec2(texel << mip) + 0.5 * float(1 << mip);
				float z_sample = texelFetch(sTextureDepthPyramid, texel, mip).r;
				float plane_at_centre = dot(n, view_position(centre, 1.0));
				float plane_at_point = dot(n, view_position(point, 1.0));
				if (plane_at_centre * plane_at_point > 0.0)
					z_sample *= clamp(plane_at_centre / plane_at_point, 0.5, 2.0);
				vec3 sample_position = view_position(point, z_sample);
				vec3 delta = sample_position - position;
				float distance_view = length(delta);
				if (distance_view < 1e-6) continue;
				float c = dot(delta / distance_view, v);
				float weight = clamp(distance_view * falloff_mul + falloff_add, 0.0, 1.0);
				horizon_cos[side] = max(horizon_cos[side], mix(-1.0, c, weight));
			}
		}

		// Horizon angles measured towards +tangent, clamped to the normal's hemisphere;
		// cos(2h - gamma) from the horizon's own cosine and sine, no further angles.
		float c0 = clamp(horizon_cos[0], -1.0, 1.0);
		float c1 = clamp(horizon_cos[1], -1.0, 1.0);
		float s0 = sqrt(max(1.0 - c0 * c0, 0.0));
		float s1 = -sqrt(max(1.0 - c1 * c1, 0.0));
		float h0 = fast_acos(c0);
		float h1 = -fast_acos(c1);
		float cos_term0 = (c0 * c0 - s0 * s0) * cos_gamma + 2.0 * s0 * c0 * sin_gamma;
		float cos_term1 = (c1 * c1 - s1 * s1) * cos_gamma + 2.0 * s1 * c1 * sin_gamma;
		if (h0 - gamma > GTAO_HALF_PI)
		{
			h0 = gamma + GTAO_HALF_PI;
			cos_term0 = -cos_gamma;
		}
		if (h1 - gamma < -GTAO_HALF_PI)
		{
			h1 = gamma - GTAO_HALF_PI;
			cos_term1 = -cos_gamma;
		}
		float arc0 = 0.25 * (-cos_term0 + cos_gamma + 2.0 * h0 * sin_gamma);
		float arc1 = 0.25 * (-cos_term1 + cos_gamma + 2.0 * h1 * sin_gamma);
		visibility += projected_length * (arc0 + arc1);
		// Both horizons at the hemisphere's edge (gamma -+ pi/2): cos g + g sin g.
		open += projected_length * (cos_gamma + gamma * sin_gamma);
	}
	visibility = open > 0.0 ? clamp(visibility / open, 0.0, 1.0) : 1.0;
	imageStore(imTarget, p, vec4(visibility));
}
