// Along Path: live particles travel along a path of sample transforms that the CPU
// writes (five a second of the modifier's own keyframed transform), reached through the
// device address in the block: sample i at byte 48 x i holds rows 0-2 of its 3 x 4
// matrix. Per step, for a particle of age t (this step's age) and factor f:
// - s(t) = clamp(t x velocity x samples_per_second, 0, n - 1), the path parameter; c(s)
//   the translations of samples floor(s) and floor(s) + 1 mixed by fract(s);
// - travel: p += (c(s(t)) - c(s(t - time_step))) x f, so the particle keeps its offset
//   from the path and moves with it;
// - attraction: p := mix(p, c(s(t)), clamp(attraction x f, 0, 1)).
// No path (address 0 or no sample): nothing moves.
// The C++ twin (tests) follows every change.
#ifndef ALONG_PATH_INL_COMP
#define ALONG_PATH_INL_COMP

#include <shaders/particles/modifiers/particle_modifier_common.glsl>

struct ParticleModifierAlongPath_Params
{
	float    velocity;
	float    attraction;
	float    samples_per_second;
	int      sample_count;
	uint64_t path_address;
};

layout (buffer_reference, scalar, buffer_reference_align = 4) readonly buffer AlongPathSamples
{
	vec4 rows[];
};

vec3 along_path_translation(AlongPathSamples samples, int i)
{
	return vec3(samples.rows[3 * i].w, samples.rows[3 * i + 1].w, samples.rows[3 * i + 2].w);
}

vec3 along_path_point(AlongPathSamples samples, int n, float s)
{
	s = clamp(s, 0.0, float(n - 1));
	int i0 = int(floor(s));
	int i1 = min(i0 + 1, n - 1);
	return mix(along_path_translation(samples, i0), along_path_translation(samples, i1), s - float(i0));
}

void particle_modifier_along_path(ParticleModifierAlongPath_Params params, ModifierFactor modifier_factor,
	ParticleLifecycleParams lifecycle, inout ParticleData p, uint id)
{
	if (params.path_address == 0ul || params.sample_count <= 0)
		return;
	AlongPathSamples samples = AlongPathSamples(params.path_address);
	int n = min(params.sample_count, 1024);
	float rate = params.velocity * params.samples_per_second;
	float age = p.state.age;
	vec3 now = along_path_point(samples, n, age * rate);
	vec3 before = along_path_point(samples, n, max(age - lifecycle.time_step, 0.0) * rate);
	p.pos += (now - before) * modifier_factor.factor;
	p.pos = mix(p.pos, now, clamp(params.attraction * modifier_factor.factor, 0.0, 1.0));
}

#endif
