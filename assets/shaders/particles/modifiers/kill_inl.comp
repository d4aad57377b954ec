// Kill: a live particle dies when
//   - its age is above "Max Lifetime", or
//   - its age is at least "Min Lifetime" and its modifier factor is below its own
//     threshold base - range x u (u its random value in [0, 1)): with the defaults
//     (1, 0.01) an unchanged factor of 1 keeps every particle, a factor set to 0 kills.
#include <shaders/particles/modifiers/particle_modifier_common.glsl>

struct ParticleModifierKill_Params
{
	float factor_base;
	float factor_range;
	float min_lifetime;
	float max_lifetime;
};

void particle_modifier_kill(ParticleModifierKill_Params params, ModifierFactor modifier_factor, inout ParticleData p,
	uint id)
{
	bool by_age = p.state.age > params.max_lifetime;
	// The threshold lies between base - range and base, so a factor at or above both
	// keeps the particle without its random value being drawn.
	bool by_factor = false;
	if (p.state.age >= params.min_lifetime
		&& modifier_factor.factor < max(params.factor_base, params.factor_base - params.factor_range))
	{
		float threshold = params.factor_base - params.factor_range * particle_modifier_random(id, p.state, 5u);
		by_factor = modifier_factor.factor < threshold;
	}
	if (by_age || by_factor)
		p.state = prt_killed(p.state);
}
