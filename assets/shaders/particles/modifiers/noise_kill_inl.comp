// Noise Kill: within its region a live particle dies where the noise says so:
//   w = falloff(|(p - position) / radius|, mode, inverse) (position as written, not
//   moved by a parent); n = 0.5 + 0.5 x simplex(p x noise_scale), in about [0, 1];
//   the particle dies when w > 0 and n < noise_kill_range x w.
#include <shaders/modifier_factor/simplex_noise_3d.glsl>
#include <shaders/particles/modifiers/particle_modifier_common.glsl>

struct ParticleModifierNoiseKill_Params
{
	vec3  position;
	int   falloff_mode;
	vec3  radius;
	int   falloff_inverse;
	vec3  noise_scale;
	float noise_kill_range;
};

void particle_modifier_noise_kill(ParticleModifierNoiseKill_Params params, inout ParticleData p, uint id)
{
	float w = particle_falloff_weight(particle_region_distance(p.pos - params.position, params.radius),
		params.falloff_mode, params.falloff_inverse);
	if (!(w > 0.0))
		return;
	float n = 0.5 + 0.5 * simplex_noise_3d(p.pos * params.noise_scale);
	if (n < params.noise_kill_range * w)
		p.state = prt_killed(p.state);
}
