#version 460
// Volumetric fog, one invocation a pixel: the view ray from the camera to the pixel's
// surface (or the trace range, whichever is nearer), clipped to the voxel box, is
// marched in "Trace Step" equal steps through the filtered occupancy and colour
// volumes at the "Sampling Mip" level.
// - Per step of length dt the fog scatters with coefficient
//     s = occupancy * Scattering * max(Noise Base + Noise Strength * noise, 0)
//   and absorbs Absopbtion Factor * s besides, so the extinction is
//   e = s * (1 + Absopbtion Factor) and the transmittance falls by exp(-e dt)
//   (Beer-Lambert). The light scattered towards the eye is the voxel colour times the
//   tint, weighted by s / e and by the transmittance in front of the step.
// - Output (rgba16f): alpha = the transmittance along the ray, rgb = the colour of
//   the fog the ray met (the scattered light divided by 1 - transmittance; 0 where
//   the ray met none). The composite keeps alpha of the scene and puts 1 - alpha of
//   that colour over it, so (1, 1, 1, 1) reads as "no fog".
#include <shaders/deferred/voxel_volume.glsl>

layout(local_size_x = 16, local_size_y = 16) in;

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
	float fTraceStep;                 // the number of steps along the ray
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
// Below this the rest of the ray cannot show through.
const float kOpaque = 1e-3;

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

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imTarget);
	if (any(greaterThanEqual(p, size))) return;

	vec3 eye = (deferred_params.mCameraWorld * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
	vec3 surface = deferred_world_position(p, texelFetch(sTextureDepth, p, 0).r);
	vec3 ray = surface - eye;
	float surface_distance = length(ray);
	vec3 direction = ray / max(surface_distance, 1e-20);
	float range = fog_params.fTraceMaxRange > 0.0 ? min(surface_distance, fog_params.fTraceMaxRange) : surface_distance;

	vec2 span = voxel_box_span(eye, direction);
	span.x = max(span.x, 0.0);
	span.y = min(span.y, range);

	float transmittance = 1.0;
	vec3 scattered = vec3(0.0);
	if (span.y > span.x)
	{
		int steps = clamp(int(fog_params.fTraceStep), 1, kMaxSteps);
		float dt = (span.y - span.x) / float(steps);
		vec3 tint = fog_params.vTint;
		vec3 noise_offset = fog_params.vNoiseOffset;
		float mip = max(fog_params.fSamplingMip, 0.0);
		for (int i = 0; i < steps; ++i)
		{
			vec3 world = eye + direction * (span.x + (float(i) + 0.5) * dt);
			vec3 uvw = voxel_uvw(world);
			float occupancy = textureLod(s_voxel_occupancy_filtered, uvw, mip).r;
			if (occupancy <= 0.0) continue;  // empty space: no noise or colour to read
			float density = max(fog_params.fNoiseBase + fog_params.fNoiseStrength * value_noise(world + noise_offset), 0.0);
			float s = occupancy * max(fog_params.fScattering, 0.0) * density;
			float e = s * (1.0 + max(fog_params.fAbsorptionFactor, 0.0));
			if (e <= 0.0) continue;
			float step_transmittance = exp(-e * dt);
			vec3 colour = textureLod(s_voxel_colors_filtered, uvw, mip).rgb * tint;
			scattered += transmittance * (s / e) * (1.0 - step_transmittance) * colour;
			transmittance *= step_transmittance;
			if (transmittance < kOpaque) break;
		}
	}
	float covered = 1.0 - transmittance;
	vec3 fog_colour = covered > 1e-5 ? scattered / covered : vec3(0.0);
	imageStore(imTarget, p, vec4(fog_colour, transmittance));
}
