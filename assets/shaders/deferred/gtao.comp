#version 460
// Ground-truth ambient occlusion, one invocation a pixel: "imTarget" gets the pixel's
// visibility, 1 unoccluded, 0 fully occluded (what the lighting and composite passes
// read from "txtDeferredHBAO").
// - The hemisphere over the pixel is cut into three planes through the view vector, at
//   fixed screen angles (slices). In each, the horizon on both sides is the highest
//   point of the depth pyramid found in GTAO_STEPS steps out to the projected radius;
//   occluders fade out between (1 - GTAO_FALLOFF_RANGE) and 1 of the radius. The
//   cosine-weighted visible arc between the two horizons, clamped to the hemisphere
//   of the pixel's normal projected into the slice, is integrated in closed form and
//   weighted by the projected normal's length. The sum over the slices is divided by
//   the same sum for an open hemisphere, so the few fixed slices cost no visibility on
//   surfaces at a slant to the view: any unoccluded surface gets 1.
// - Every pixel searches its own three slices on every device: fewer (slices shared
//   across a 2 x 2 block, or fewer steps) nearly doubled the error against a dense
//   reference. GTAO_SLICES, when defined, replaces the three with that many at
//   (i + 0.5) pi / GTAO_SLICES: the dense reference tests measure that error against.
// - Far samples read coarser pyramid mips (up to 4), nearby ones mip 0.
// - Empty pixels, samples outside the image and a radius of 0 or less leave the pixel
//   unoccluded.
// - Shaped for the CPU driver, where a sample costs about as much as the baseline
//   pass's whole pixel: the steps (distance, mip) are worked out once for all slices,
//   a slice reads all its depths before it uses any (each read is a call that spills
//   every live register), coordinates stay in floats, and floats become ints without
//   the saturating conversion (which the driver does one lane at a time).
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/gbuffer.glsl>
#include <shaders/deferred/gtao_shared.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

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

// An integral float as an int, exact below 2^22 in magnitude. A plain conversion
// saturates out-of-range values, which the CPU driver does one lane at a time.
int exact_int(float integral)
{
	return floatBitsToInt(integral + 12582912.0) - 0x4B400000;
}
ivec2 exact_int(vec2 integral)
{
	return floatBitsToInt(integral + 12582912.0) - 0x4B400000;
}

// The view-space point of a pixel position q (pixel units, row 0 at the top) at linear
// depth z is z * ray(q), ray(q) = (q * ray_scale + ray_bias, 1): linear in q, so a step
// along a slice moves the ray by a fixed amount.
struct View
{
	vec2 size;        // of the image, in pixels
	vec2 centre;      // the pixel's centre
	vec3 ray;         // ray(centre)
	vec3 position;    // z * ray
	vec3 v;           // towards the camera, unit
	vec3 n;           // the surface normal, view space
	vec2 n_scale;     // n . ray(q) = dot(q, n_scale) + n_bias
	float n_bias;
	vec2 ray_scale;
	float falloff_mul;
	float falloff_add;
};

// Step i of the horizon search, the same in every slice: at ((i + 0.5) / GTAO_STEPS)^2
// of the radius and at least i + 1 pixels, reading the pyramid mip whose texels are at
// most an eighth of that distance (mips 0 to 4).
struct Step
{
	float along;      // pixels from the centre
	int mip;
	float texel_size; // pixels, 2^mip
	float inv_texel_size;
	vec2 mip_size;    // texels of the mip
};

Step make_step(float t2, float log2_t2, float least, float radius_pixels, float log2_radius_pixels, ivec2 size)
{
	Step s;
	s.along = max(t2 * radius_pixels, least);
	s.mip = exact_int(clamp(floor(log2_radius_pixels + log2_t2) - 3.0, 0.0, 4.0));
	s.texel_size = intBitsToFloat((s.mip + 127) << 23);
	s.inv_texel_size = intBitsToFloat((127 - s.mip) << 23);
	s.mip_size = vec2(max(size >> s.mip, ivec2(1)));
	return s;
}

// The sample of a step on one side of a slice: the pyramid's depth of the texel under
// the point `along` pixels from the centre (negative: the other side), and the tangent
// plane's n . ray at the texel's centre. `found` is false for a point outside the
// image.
struct Sample
{
	float z;
	float along;
	float plane_at_centre;
	bool found;
};

Sample fetch(View view, Step s, vec2 direction_pixels, float side)
{
	Sample o;
	o.along = side * s.along;
	vec2 point = view.centre + direction_pixels * o.along;
	vec2 texel = floor(point * s.inv_texel_size);
	// The pyramid's sizes are the halved sizes rounded down: a pixel in the last odd row
	// or column belongs to no texel of the coarser mips.
	o.found = all(greaterThanEqual(point, vec2(0.0))) && all(lessThan(point, view.size)) && all(lessThan(texel, s.mip_size));
	o.plane_at_centre = dot((texel + 0.5) * s.texel_size, view.n_scale) + view.n_bias;
	// Read whether found or not, so that a slice's reads follow one another; always at a
	// texel that exists.
	o.z = texelFetch(sTextureDepthPyramid, exact_int(o.found ? texel : vec2(0.0)), s.mip).r;
	return o;
}

// The highest horizon cosine so far, raised by one sample.
float raise_horizon(View view, Sample o, vec3 ray_step, float n_step, float horizon)
{
	// The sample stays on the slice's line: placed at its texel's centre, off the line, a
	// point of a slanted plane would rise above the plane's horizon. The texel's depth is
	// carried to the point along the tangent plane (depth (n . position) / (n . ray)),
	// exact wherever the surface is that plane and a change within a texel elsewhere.
	float plane_at_point = view.n_bias + dot(view.centre, view.n_scale) + o.along * n_step;
	float z = o.z;
	if (o.plane_at_centre * plane_at_point > 0.0) z *= clamp(o.plane_at_centre / plane_at_point, 0.5, 2.0);
	vec3 delta = z * (view.ray + o.along * ray_step) - view.position;
	float distance_sq = dot(delta, delta);
	float inv_distance = inversesqrt(max(distance_sq, 1e-12));
	float weight = clamp(distance_sq * inv_distance * view.falloff_mul + view.falloff_add, 0.0, 1.0);
	float c = mix(-1.0, dot(delta, view.v) * inv_distance, weight);
	return o.found && distance_sq >= 1e-12 ? max(horizon, c) : horizon;
}

// Adds one slice's visible arc to visibility and the open hemisphere's to open.
void slice(View view, Step s0, Step s1, Step s2, Step s3, vec2 direction, inout float visibility, inout float open)
{
	vec2 direction_pixels = vec2(direction.x, -direction.y);  // rows run downwards
	// All of the slice's depths first: each read is a call into the driver, and nothing
	// else between them keeps registers alive across it.
	Sample a0 = fetch(view, s0, direction_pixels, 1.0);
	Sample b0 = fetch(view, s0, direction_pixels, -1.0);
	Sample a1 = fetch(view, s1, direction_pixels, 1.0);
	Sample b1 = fetch(view, s1, direction_pixels, -1.0);
	Sample a2 = fetch(view, s2, direction_pixels, 1.0);
	Sample b2 = fetch(view, s2, direction_pixels, -1.0);
	Sample a3 = fetch(view, s3, direction_pixels, 1.0);
	Sample b3 = fetch(view, s3, direction_pixels, -1.0);

	vec3 dir3 = vec3(direction, 0.0);
	// The slice plane: v at angle 0, tangent at +pi/2; axis is its normal.
	vec3 tangent = normalize(dir3 - dot(dir3, view.v) * view.v);
	vec3 axis = cross(tangent, view.v);
	vec3 projected = view.n - axis * dot(view.n, axis);
	float projected_length = length(projected);
	if (projected_length < 1e-6) return;
	float cos_gamma = clamp(dot(projected, view.v) / projected_length, -1.0, 1.0);
	float sin_gamma = dot(projected, tangent) / projected_length;
	float gamma = (sin_gamma >= 0.0 ? 1.0 : -1.0) * fast_acos(cos_gamma);

	// One pixel along the slice moves the ray by ray_step.
	vec3 ray_step = vec3(direction_pixels * view.ray_scale, 0.0);
	float n_step = dot(view.n, ray_step);
	// Highest horizon cosine on each side (0 along +tangent).
	float horizon_cos0 = -1.0;
	float horizon_cos1 = -1.0;
	horizon_cos0 = raise_horizon(view, a0, ray_step, n_step, horizon_cos0);
	horizon_cos1 = raise_horizon(view, b0, ray_step, n_step, horizon_cos1);
	horizon_cos0 = raise_horizon(view, a1, ray_step, n_step, horizon_cos0);
	horizon_cos1 = raise_horizon(view, b1, ray_step, n_step, horizon_cos1);
	horizon_cos0 = raise_horizon(view, a2, ray_step, n_step, horizon_cos0);
	horizon_cos1 = raise_horizon(view, b2, ray_step, n_step, horizon_cos1);
	horizon_cos0 = raise_horizon(view, a3, ray_step, n_step, horizon_cos0);
	horizon_cos1 = raise_horizon(view, b3, ray_step, n_step, horizon_cos1);

	// Horizon angles measured towards +tangent, clamped to the normal's hemisphere;
	// cos(2h - gamma) from the horizon's own cosine and sine, no further angles.
	float c0 = clamp(horizon_cos0, -1.0, 1.0);
	float c1 = clamp(horizon_cos1, -1.0, 1.0);
	float s0c = sqrt(max(1.0 - c0 * c0, 0.0));
	float s1c = -sqrt(max(1.0 - c1 * c1, 0.0));
	float h0 = fast_acos(c0);
	float h1 = -fast_acos(c1);
	float cos_term0 = (c0 * c0 - s0c * s0c) * cos_gamma + 2.0 * s0c * c0 * sin_gamma;
	float cos_term1 = (c1 * c1 - s1c * s1c) * cos_gamma + 2.0 * s1c * c1 * sin_gamma;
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

	View view;
	float z = texelFetch(sTextureDepthPyramid, p, 0).r;
	view.size = vec2(size);
	view.ray_scale = vec2(2.0, -2.0) * deferred_params.vOutputInvSize * deferred_params.vProjectionParams.zw;
	vec2 ray_bias = (vec2(-1.0, 1.0) - deferred_params.vJitter) * deferred_params.vProjectionParams.zw;
	view.centre = vec2(p) + 0.5;
	view.ray = vec3(view.centre * view.ray_scale + ray_bias, 1.0);
	view.position = z * view.ray;
	view.v = -view.ray * inversesqrt(dot(view.ray, view.ray));
	// The camera is rigid: its rotation's transpose takes world directions to view space.
	view.n = normalize(transpose(mat3(deferred_params.mCameraWorld)) * gbuffer_unpack_normal(packed_normal));
	view.n_scale = view.n.xy * view.ray_scale;
	view.n_bias = dot(view.n.xy, ray_bias) + view.n.z;
	view.falloff_mul = -1.0 / (GTAO_FALLOFF_RANGE * radius);
	view.falloff_add = (1.0 - GTAO_FALLOFF_RANGE) / GTAO_FALLOFF_RANGE + 1.0;

	// Pixels per world unit at this depth (the same on both axes).
	float radius_pixels = radius * 0.5 * view.size.y / (deferred_params.vProjectionParams.w * z);
	float log2_radius_pixels = log2(max(radius_pixels, 1e-30));
	Step s0 = make_step(0.015625, -6.0, 1.0, radius_pixels, log2_radius_pixels, size);
	Step s1 = make_step(0.140625, -2.830075, 2.0, radius_pixels, log2_radius_pixels, size);
	Step s2 = make_step(0.390625, -1.356144, 3.0, radius_pixels, log2_radius_pixels, size);
	Step s3 = make_step(0.765625, -0.385290, 4.0, radius_pixels, log2_radius_pixels, size);

	float visibility = 0.0;
	float open = 0.0;
#ifdef GTAO_SLICES
	for (int i = 0; i < GTAO_SLICES; ++i)
	{
		float angle = (float(i) + 0.5) * GTAO_PI / float(GTAO_SLICES);
		slice(view, s0, s1, s2, s3, vec2(cos(angle), sin(angle)), visibility, open);
	}
#else
	// Slice directions at (i + 0.5) pi / 3.
	slice(view, s0, s1, s2, s3, vec2(0.866025404, 0.5), visibility, open);
	slice(view, s0, s1, s2, s3, vec2(0.0, 1.0), visibility, open);
	slice(view, s0, s1, s2, s3, vec2(-0.866025404, 0.5), visibility, open);
#endif
	visibility = open > 0.0 ? clamp(visibility / open, 0.0, 1.0) : 1.0;
	imageStore(imTarget, p, vec4(visibility));
}
