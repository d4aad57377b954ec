// Swirl: live particles turn about the axis through the position.
//   offset = p - position; t = clamp(1 - |offset / radius|, 0, 1) (an empty region for a
//   radius component at or below 0); w = curve(t) from the falloff curve's row (the
//   identity without a row), 1 - w with "inverse";
//   rate = angular_velocity x (1 - velocity_randomness x u0);
//   axis = normalize(axis + angle_randomness x (2 (u1, u2, u3) - 1)) (the block's axis
//   when that sum is near zero), the u the particle's own random values; with no angle
//   randomness the block's axis as it is (a unit vector: the rotation's third column);
//   angle = rate x w x factor x time_step; the offset turns by angle about the axis
//   (Rodrigues) and p moves by (turned - offset) x scale, per axis.
#include <shaders/materials/commons_curves.glsl>
#include <shaders/particles/modifiers/particle_modifier_common.glsl>

struct ParticleModifierSwirl_Params
{
	vec3  position;
	int   falloff_curve_row;
	vec3  radius;
	int   falloff_inverse;
	float angular_velocity;     // radians per second
	float velocity_randomness;
	float time_step;            // the frame's delta when the block was written
	float angle_randomness;
	vec3  axis;
	float reserved0;
	vec3  scale;
	float reserved1;
};

void particle_modifier_swirl(ParticleModifierSwirl_Params params, ParticleLifecycleParams lifecycle,
	ModifierFactor modifier_factor, inout ParticleData p, uint id)
{
	vec3 offset = p.pos - params.position;
	float t = clamp(1.0 - particle_region_distance(offset, params.radius), 0.0, 1.0);
	float w = curve_sample(params.falloff_curve_row, t);
	if (params.falloff_inverse != 0)
		w = 1.0 - w;
	// The randomness amounts are the same for every particle: a particle's random values
	// are drawn only when their amount is not 0 (a 0 amount leaves rate and axis as
	// they are).
	float rate = params.angular_velocity;
	if (params.velocity_randomness != 0.0)
		rate *= 1.0 - params.velocity_randomness * particle_modifier_random(id, p.state, 1u);
	vec3 axis = params.axis;
	if (params.angle_randomness != 0.0)
	{
		vec3 jitter = vec3(particle_modifier_random(id, p.state, 2u), particle_modifier_random(id, p.state, 3u),
			particle_modifier_random(id, p.state, 4u)) * 2.0 - 1.0;
		vec3 jittered = axis + params.angle_randomness * jitter;
		float jittered_length = length(jittered);
		axis = jittered_length > 1e-6 ? jittered / jittered_length : params.axis;
	}
	float angle = rate * w * modifier_factor.factor * lifecycle.time_step;
	float c = cos(angle);
	float s = sin(angle);
	vec3 turned = offset * c + cross(axis, offset) * s + axis * dot(axis, offset) * (1.0 - c);
	p.pos += (turned - offset) * params.scale;
}
