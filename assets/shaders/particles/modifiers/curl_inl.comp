// Curl: live particles are pushed along the curl of a noise field, a flow without
// sources or sinks.
//   q = p x noise_scale + global time x noise_speed (on every axis);
//   two simplex noises over one walk of the lattice: n1 is simplex_noise_3d itself, n2
//   takes each corner's gradient direction from the corner's hash h rehashed, so the
//   two noises are unrelated. At each corner c, with offset x_c, t_c = max(0.6 - |x_c|^2, 0)
//   and direction g_k(c) of noise k,
//     n_k(q) = 32 sum_c t_c^4 (g_k(c) . x_c),
//     grad n_k(q) = 32 sum_c [t_c^4 g_k(c) - 8 t_c^3 (g_k(c) . x_c) x_c];
//   velocity = 0.58 (grad n1 x grad n2), exact from the gradients above. This is the
//   curl of the vector potential 0.58 n1 grad n2 (the curl of a gradient is zero), so
//   the field has no divergence; 0.58 gives it the root-mean-square speed of the curl
//   of a potential of three such noises while needing only two gradients;
//   w = falloff(|(p - position) / radius|, mode, inverse);
//   p += velocity x strength x w x factor x time_step.
// particle_modifier_curl_fast spares the rehash per corner: n2 takes its direction from
// h shifted right by 8 bits, a field of the same kind and scale that is cheaper to
// evaluate.
#include <shaders/modifier_factor/simplex_noise_3d.glsl>
#include <shaders/particles/modifiers/particle_modifier_common.glsl>

#ifndef PARTICLE_MODIFIER_CURL_INL
#define PARTICLE_MODIFIER_CURL_INL

// The ratio of the root-mean-square speeds of the curl of a three-noise potential and of
// grad n1 x grad n2, over the noise's domain.
#define PARTICLE_CURL_SCALE 0.58

// The corner's gradient direction for the second noise.
vec3 particle_curl_second_direction(uint corner_hash, bool sliced)
{
	return simplex_noise_gradient(sliced ? corner_hash >> 8u : prt_hash(corner_hash ^ 0x9e3779b9u));
}

// grad n1 x grad n2 at q, scaled.
vec3 particle_curl_exact(vec3 q, bool sliced)
{
	ivec3 c[4];
	vec3 x[4];
	simplex_noise_3d_cell(q, c, x);
	vec3 g1 = vec3(0.0);  // grad n_k / 32
	vec3 g2 = vec3(0.0);
	for (int n = 0; n < 4; ++n)
	{
		float t = max(0.6 - dot(x[n], x[n]), 0.0);
		float t2 = t * t;
		float t4 = t2 * t2;
		float t3x8 = 8.0 * t2 * t;
		uint h = simplex_noise_hash(c[n]);
		vec3 d1 = simplex_noise_gradient(h);
		vec3 d2 = particle_curl_second_direction(h, sliced);
		g1 += t4 * d1 - t3x8 * dot(d1, x[n]) * x[n];
		g2 += t4 * d2 - t3x8 * dot(d2, x[n]) * x[n];
	}
	return (32.0 * 32.0 * PARTICLE_CURL_SCALE) * cross(g1, g2);
}

struct ParticleModifierCurl_Params
{
	vec3  position;
	int   falloff_mode;
	vec3  radius;
	int   falloff_inverse;
	vec3  strength;
	float noise_speed;
	vec3  noise_scale;
};

// The falloff weight of the field at p; 0 outside its region (inside with inverse).
float particle_curl_weight(vec3 position, vec3 radius, int mode, int inverse, vec3 p)
{
	return particle_falloff_weight(particle_region_distance(p - position, radius), mode, inverse);
}

void particle_modifier_curl(ParticleModifierCurl_Params params, ParticleLifecycleParams lifecycle,
	ModifierFactor modifier_factor, inout ParticleData p, uint id)
{
	float w = particle_curl_weight(params.position, params.radius, params.falloff_mode, params.falloff_inverse, p.pos);
	if (w <= 0.0)
		return;
	vec3 q = p.pos * params.noise_scale + vec3(global_variables.time * params.noise_speed);
	p.pos += particle_curl_exact(q, false) * params.strength * (w * modifier_factor.factor * lifecycle.time_step);
}

void particle_modifier_curl_fast(ParticleModifierCurl_Params params, ParticleLifecycleParams lifecycle,
	ModifierFactor modifier_factor, inout ParticleData p, uint id)
{
	float w = particle_curl_weight(params.position, params.radius, params.falloff_mode, params.falloff_inverse, p.pos);
	if (w <= 0.0)
		return;
	vec3 q = p.pos * params.noise_scale + vec3(global_variables.time * params.noise_speed);
	p.pos += particle_curl_exact(q, true) * params.strength * (w * modifier_factor.factor * lifecycle.time_step);
}

#endif
