#version 460
// Volumetric fog. A work group covers a 16 x 16 pixel tile and marches the four view
// rays through its corners, which the neighbouring tiles march alike, so the fog is
// continuous across tiles. Each pixel then takes the fog of the four rays at its own
// surface distance and blends them bilinearly: the fog reads the volumes at the coarse
// "Sampling Mip" and changes little across a tile, while the depth, which changes
// sharply, stays the pixel's own.
// - A ray runs from the camera (or where it enters the voxel box) to where it leaves the
//   box or reaches the trace range, in "Trace Step" equal steps through the filtered
//   occupancy and colour volumes at the "Sampling Mip" level.
// - Per step of length dt the fog scatters with coefficient
//     s = occupancy * Scattering * max(Noise Base + Noise Strength * noise, 0)
//   and absorbs Absopbtion Factor * s besides, so the extinction is
//   e = s * (1 + Absopbtion Factor) and the transmittance falls by exp(-e dt)
//   (Beer-Lambert). The light scattered towards the eye is the voxel colour times the
//   tint, weighted by s / e and by the transmittance in front of the step.
// - Each ray keeps its transmittance and scattered light at up to kIntervals + 1 points
//   along it (every step end while "Trace Step" is at most kIntervals). A pixel whose
//   surface lies between two points takes the part of the interval in front of it, as a
//   constant medium over the interval gives it; past the ray's end, the whole ray. In a
//   uniform medium this is exactly the march of the pixel's own ray to its surface.
// - A quarter of the group marches one ray, each invocation a run of its intervals from
//   transmittance 1; the runs are then chained in order, and each interval's log2
//   transmittance ratio and light slope are kept once, so a pixel pays one exp2 per ray
//   and no division or logarithm. Each invocation then writes its square block of the
//   tile. A surface past the end of all four rays sees each ray whole: where all
//   invocations alongside have such a surface, they blend the rays' totals and look up
//   no interval.
// - FOG_INVOCATIONS_PER_SIDE (4 or 8) sets the group's side, which the caller chooses for
//   the device: few invocations a group keep the cost of the group's barriers low on CPU
//   devices, while 64 fill a GPU's waves.
// - Output (rgba16f): alpha = the transmittance along the ray, rgb = the colour of
//   the fog the ray met (the scattered light divided by 1 - transmittance; 0 where
//   the ray met none). The composite keeps alpha of the scene and puts 1 - alpha of
//   that colour over it, so (1, 1, 1, 1) reads as "no fog".
#extension GL_EXT_control_flow_attributes : require
#extension GL_KHR_shader_subgroup_vote : require
#include <shaders/deferred/voxel_volume.glsl>

#ifndef FOG_INVOCATIONS_PER_SIDE
#define FOG_INVOCATIONS_PER_SIDE 8
#endif
layout(local_size_x = FOG_INVOCATIONS_PER_SIDE, local_size_y = FOG_INVOCATIONS_PER_SIDE) in;

// "VoxelFogParams" (88 bytes); twin of VoxelFogParams in
// src/engine/renderer/passes/volumetric_fog/volumetric_fog_pass.h.
layout(std140) uniform VoxelFogParams
{
	vec4 vLightSmoothing;             // position, normal, colour factors, light falloff
	float fOcclusionFalloff;
	float fLightTraceDistanceScale;
	float fTraceMaxRange;
	float fReprojectionTolerance;
	float fScattering;
	float fSamplingMip;
	float fTraceStep;                 // the number of steps along a ray
	uint uZero;
	vec3 vNoiseOffset;
	float fAbsorptionFactor;
	vec3 vTint;
	float fNoiseBase;
	float fNoiseStrength;
	float fTemporalAccumulationFactor;
} fog_params;

uniform sampler2D sTextureDepth;
layout(rgba16f) uniform writeonly image2D imTarget;

// The most steps one ray takes, whatever "Trace Step" says.
const int kMaxSteps = 512;
// Below this the rest of a run cannot show through.
const float kOpaque = 1e-3;

const int kTile = 16;
const int kInvocationsPerSide = FOG_INVOCATIONS_PER_SIDE;  // the local size
const int kPixelsPerSide = kTile / kInvocationsPerSide;  // each invocation's block
const int kRays = 4;                  // the tile's corners: (0, 0), (1, 0), (0, 1), (1, 1)
const int kRuns = kInvocationsPerSide * kInvocationsPerSide / kRays;  // invocations marching one ray
const int kIntervals = 128;           // most points kept along a ray, less the start

// Per ray: (scattered rgb, transmittance) at the interval ends, from the camera on.
shared vec4 s_profile[kRays][kIntervals + 1];
// Per ray and interval: what a pixel inside the interval needs besides the interval's
// start in s_profile: (the scattered light of the whole interval, divided by
// 1 - ratio when the interval absorbs, log2 of the ratio of its end and start
// transmittances); see fog_along.
shared vec4 s_slope[kRays][kIntervals];
// Per ray and run: the run's own scattered light and transmittance.
shared vec4 s_run[kRays][kRuns];
// Per ray: where the march starts, 1 / step length, steps, steps per interval.
shared vec4 s_ray[kRays];
// Per ray: (scattered rgb, transmittance) at its end.
shared vec4 s_end[kRays];

float hash13(vec3 p)
{
	p = fract(p * 0.1031);
	p += dot(p, p.zyx + 31.32);
	return fract((p.x + p.y) * p.z);
}

// Smooth value noise in [0, 1] with one lattice cell a world unit.
float value_noise(vec3 p)
{
	vec3 cell = floor(p);
	vec3 f = p - cell;
	f = f * f * (3.0 - 2.0 * f);
	float a = mix(hash13(cell), hash13(cell + vec3(1, 0, 0)), f.x);
	float b = mix(hash13(cell + vec3(0, 1, 0)), hash13(cell + vec3(1, 1, 0)), f.x);
	float c = mix(hash13(cell + vec3(0, 0, 1)), hash13(cell + vec3(1, 0, 1)), f.x);
	float d = mix(hash13(cell + vec3(0, 1, 1)), hash13(cell + vec3(1, 1, 1)), f.x);
	return mix(mix(a, b, f.y), mix(c, d, f.y), f.z);
}

vec3 camera_position() { return (deferred_params.mCameraWorld * vec4(0.0, 0.0, 0.0, 1.0)).xyz; }

// World direction of the view ray through the image point q (in pixels, (0, 0) the
// image's corner), undoing the jitter as the depth reconstruction does.
vec3 view_ray_direction(vec2 q, vec3 eye)
{
	vec2 ndc = q * deferred_params.vOutputInvSize * 2.0 - 1.0 - deferred_params.vJitter;
	vec3 view = vec3(ndc.x * deferred_params.vProjectionParams.z, ndc.y * deferred_params.vProjectionParams.w, 1.0);
	return normalize((deferred_params.mCameraWorld * vec4(view, 1.0)).xyz - eye);
}

int interval_count(int steps, int per_interval) { return (steps + per_interval - 1) / per_interval; }

// One invocation's part of a ray: intervals [first, last) from transmittance 1, each
// end kept in s_profile; the run's total goes to s_run.
void march_run(int ray, int run)
{
	ivec2 corner = ivec2(ray & 1, ray >> 1);
	vec2 q = vec2(gl_WorkGroupID.xy + uvec2(corner)) * float(kTile);
	vec3 eye = camera_position();
	vec3 direction = view_ray_direction(q, eye);
	vec2 span = voxel_box_span(eye, direction);
	span.x = max(span.x, 0.0);
	if (fog_params.fTraceMaxRange > 0.0) span.y = min(span.y, fog_params.fTraceMaxRange);

	int steps = span.y > span.x ? clamp(int(fog_params.fTraceStep), 1, kMaxSteps) : 0;
	int per_interval = max((steps + kIntervals - 1) / kIntervals, 1);
	int intervals = interval_count(steps, per_interval);
	float dt = steps > 0 ? (span.y - span.x) / float(steps) : 0.0;
	int first = intervals * run / kRuns;
	int last = intervals * (run + 1) / kRuns;
	if (run == 0)
	{
		s_ray[ray] = vec4(span.x, steps > 0 ? 1.0 / dt : 0.0, float(steps), float(per_interval));
		s_profile[ray][0] = vec4(0.0, 0.0, 0.0, 1.0);
	}

	// What does not change along the ray.
	vec3 uvw_origin = voxel_uvw(eye);
	vec3 uvw_direction = direction / voxel_box_size();
	vec3 noise_origin = eye + fog_params.vNoiseOffset;
	vec3 tint = fog_params.vTint;
	float mip = max(fog_params.fSamplingMip, 0.0);
	float scattering = max(fog_params.fScattering, 0.0);
	float extinction_per_scatter = 1.0 + max(fog_params.fAbsorptionFactor, 0.0);

	float transmittance = 1.0;
	vec3 scattered = vec3(0.0);
	for (int b = first; b < last; ++b)
	{
		int k_end = min((b + 1) * per_interval, steps);
		for (int k = b * per_interval; k < k_end && transmittance >= kOpaque; ++k)
		{
			float t = span.x + (float(k) + 0.5) * dt;
			vec3 uvw = uvw_origin + uvw_direction * t;
			float occupancy = textureLod(s_voxel_occupancy_filtered, uvw, mip).r;
			if (occupancy <= 0.0) continue;  // empty space: no noise or colour to read
			float density = max(fog_params.fNoiseBase + fog_params.fNoiseStrength * value_noise(noise_origin + direction * t), 0.0);
			float s = occupancy * scattering * density;
			float e = s * extinction_per_scatter;
			if (e <= 0.0) continue;
			float step_transmittance = exp(-e * dt);
			vec3 colour = textureLod(s_voxel_colors_filtered, uvw, mip).rgb * tint;
			scattered += transmittance * (s / e) * (1.0 - step_transmittance) * colour;
			transmittance *= step_transmittance;
		}
		s_profile[ray][b + 1] = vec4(scattered, transmittance);
	}
	s_run[ray][run] = vec4(scattered, transmittance);
}

// Below this log2 of the ratio an interval counts as absorbing nothing (a ratio of
// 0.999999), and its light is spread over it in proportion to the part of it taken.
const float kLog2RatioOfClear = -1.4426958e-6;

// The slope of interval b from its chained start a and end c (see s_slope).
vec4 interval_slope(vec4 a, vec4 c)
{
	float ratio = a.a > 0.0 ? clamp(c.a / a.a, 1e-30, 1.0) : 1.0;
	float log2_ratio = log2(ratio);
	vec3 light = c.rgb - a.rgb;
	return vec4(log2_ratio < kLog2RatioOfClear ? light / (1.0 - ratio) : light, log2_ratio);
}

// Puts the runs before this one in front of its interval ends, and keeps the slope of
// each of its intervals.
void chain_run(int ray, int run)
{
	int intervals = interval_count(int(s_ray[ray].z), int(s_ray[ray].w));
	vec3 scattered = vec3(0.0);
	float transmittance = 1.0;
	for (int r = 0; r < run; ++r)
	{
		scattered += transmittance * s_run[ray][r].rgb;
		transmittance *= s_run[ray][r].a;
	}
	int first = intervals * run / kRuns;
	int last = intervals * (run + 1) / kRuns;
	vec4 start = vec4(scattered, transmittance);
	for (int b = first; b < last; ++b)
	{
		vec4 own = s_profile[ray][b + 1];
		vec4 end = vec4(scattered + transmittance * own.rgb, transmittance * own.a);
		s_profile[ray][b + 1] = end;
		s_slope[ray][b] = interval_slope(start, end);
		start = end;
	}
	// A ray with no steps: one interval that lets everything through.
	if (intervals == 0 && run == 0) s_slope[ray][0] = vec4(0.0);
	if (run == kRuns - 1) s_end[ray] = start;
}

// Where a ray's intervals lie, in intervals from the march start: x = t * scale + offset
// (clamped to [0, end]) is the distance t in intervals; the last interval's index, and
// the part of the last interval one interval's length covers (it may hold fewer steps).
struct RaySpan
{
	float scale;
	float offset;
	float end;
	float last;
	float last_scale;
};

// Float arithmetic throughout: whole numbers below 2^24 are exact, and CPU devices
// divide vectors of floats, not of integers. A ray with no steps has one interval of
// one step that lets everything through.
RaySpan ray_span(int ray)
{
	vec4 info = s_ray[ray];
	RaySpan span;
	bool marched = info.z > 0.0 && info.y > 0.0;
	float steps = marched ? info.z : 1.0;
	float per_interval = marched ? info.w : 1.0;
	float intervals = ceil(steps / per_interval);
	span.scale = marched ? info.y / per_interval : 0.0;
	span.offset = -info.x * span.scale;
	span.end = steps / per_interval;
	span.last = intervals - 1.0;
	span.last_scale = per_interval / (steps - span.last * per_interval);
	return span;
}

// (scattered rgb, transmittance) of a ray from the camera to distance t: the start of
// the interval holding t, and over the part f of the interval what a constant medium
// gives: it lets through ratio^f and scatters the share (1 - ratio^f) / (1 - ratio)
// of the interval's light.
vec4 fog_along(int ray, RaySpan span, float t)
{
	float x = clamp(t * span.scale + span.offset, 0.0, span.end);
	float b = min(floor(x), span.last);
	float f = min((x - b) * (b < span.last ? 1.0 : span.last_scale), 1.0);
	vec4 a = s_profile[ray][int(b)];
	vec4 slope = s_slope[ray][int(b)];
	float through = exp2(f * slope.a);
	float share = slope.a < kLog2RatioOfClear ? 1.0 - through : f;
	return vec4(a.rgb + slope.rgb * share, a.a * through);
}

// Where a ray's march ends (its start when it takes no step).
float ray_end(int ray)
{
	vec4 info = s_ray[ray];
	return info.z > 0.0 && info.y > 0.0 ? info.x + info.z / info.y : 0.0;
}

void main()
{
	int index = int(gl_LocalInvocationIndex);
	if (index < kRays * kRuns) march_run(index / kRuns, index % kRuns);
	barrier();
	if (index < kRays * kRuns) chain_run(index / kRuns, index % kRuns);
	barrier();

	RaySpan spans[kRays] = RaySpan[kRays](ray_span(0), ray_span(1), ray_span(2), ray_span(3));
	// Where the last of the four rays ends: a surface past it sees every ray whole.
	float rays_end = max(max(ray_end(0), ray_end(1)), max(ray_end(2), ray_end(3)));
	ivec2 size = imageSize(imTarget);
	ivec2 block = ivec2(gl_LocalInvocationID.xy) * kPixelsPerSide;
	// Kept as loops: unrolled, the sixteen copies of the four blends are more code than
	// CPU devices keep close at hand, and they run slower.
	[[dont_unroll]] for (int y = 0; y < kPixelsPerSide; ++y)
	{
		[[dont_unroll]] for (int x = 0; x < kPixelsPerSide; ++x)
		{
			ivec2 local = block + ivec2(x, y);
			ivec2 p = ivec2(gl_WorkGroupID.xy) * kTile + local;
			if (any(greaterThanEqual(p, size))) continue;
			// The camera's frame is rigid: the distance in view space is the world's.
			float distance_to_surface = length(deferred_view_position(p, texelFetch(sTextureDepth, p, 0).r));
			vec2 w = (vec2(local) + 0.5) / float(kTile);
			vec4 fog;
			// Surfaces past every ray's end (the box's far side, the trace range) see the
			// whole rays; when all invocations alongside have such a surface, none needs
			// the intervals.
			if (subgroupAll(distance_to_surface >= rays_end))
				fog = mix(mix(s_end[0], s_end[1], w.x), mix(s_end[2], s_end[3], w.x), w.y);
			else
				fog = mix(mix(fog_along(0, spans[0], distance_to_surface), fog_along(1, spans[1], distance_to_surface), w.x),
				          mix(fog_along(2, spans[2], distance_to_surface), fog_along(3, spans[3], distance_to_surface), w.x), w.y);
			float transmittance = fog.a;
			float covered = 1.0 - transmittance;
			vec3 fog_colour = covered > 1e-5 ? fog.rgb * (1.0 / covered) : vec3(0.0);
			imageStore(imTarget, p, vec4(fog_colour, transmittance));
		}
	}
}
