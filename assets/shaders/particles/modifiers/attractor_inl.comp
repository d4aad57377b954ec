// Attractor: live particles within "radius" of the position move straight towards it
// at "velocity" units per second, away from it for a negative velocity:
//   d = |position - p|; if radius > 0 and 0 < d < radius:
//   step = velocity x factor x time_step (towards the position at most d, so a particle
//   never passes it); p += (position - p) / d x step.
#include <shaders/particles/modifiers/particle_modifier_common.glsl>

struct ParticleModifierAttractor_Params
{
	vec3  position;  // world position
	float radius;
	float velocity;
};

void particle_modifier_attractor(ParticleModifierAttractor_Params params, ModifierFactor modifier_factor,
	ParticleLifecycleParams lifecycle, inout ParticleData p, uint id)
{
	vec3 to_centre = params.position - p.pos;
	float d = length(to_centre);
	if (!(params.radius > 0.0) || !(d > 0.0) || !(d < params.radius))
		return;
	float step = params.velocity * modifier_factor.factor * lifecycle.time_step;
	if (step > d)
		step = d;
	p.pos += to_centre / d * step;
}
