// Curl: live particles are pushed along the curl of a noise field, a flow without
// sources or sinks.
//   q = p x noise_scale + global time x noise_speed (on every axis);
//   potential psi: three simplex noises over one walk of the lattice. At each corner c,
//   with offset x_c and t_c = max(0.6 - |x_c|^2, 0), component k takes the gradient
//   direction g_k(c) from the corner's hash h (k = 0, so psi.x is simplex_noise_3d
//   itself) or from h rehashed with k (k = 1, 2):
//     psi_k(q) = 32 sum_c t_c^4 (g_k(c) . x_c),
//     d psi_k / dq = 32 sum_c [t_c^4 g_k(c) - 8 t_c^3 (g_k(c) . x_c) x_c];
//   velocity = curl psi = (dpsi.z/dy - dpsi.y/dz, dpsi.x/dz - dpsi.z/dx,
//   dpsi.y/dx - dpsi.x/dy), exact from the gradients above;
//   w = falloff(|(p - position) / radius|, mode, inverse);
//   p += velocity x strength x w x factor x time_step.
// particle_modifier_curl_fast spares the two rehashes per corner: components 1 and 2
// take their directions from h shifted right by 8 and 16 bits, a field of the same
// kind and scale that is cheaper to evaluate.
#include <shaders/modifier_factor/simplex_noise_3d.glsl>
#include <shaders/particles/modifiers/particle_modifier_common.glsl>

#ifndef PARTICLE_MODIFIER_CURL_INL
#define PARTICLE_MODIFIER_CURL_INL

// The corner's gradient direction for potential component k.
vec3 particle_curl_direction(uint corner_hash, uint k, bool sliced)
{
	if (k == 0u)
		return simplex_noise_gradient(corner_hash);
	return simplex_noise_gradient(sliced ? corner_hash >> (8u * k) : prt_hash(corner_hash ^ (k * 0x9e3779b9u)));
}

// curl psi at q, from the potential's gradients.
vec3 particle_curl_exact(vec3 q, bool sliced)
{
	ivec3 c[4];
	vec3 x[4];
	simplex_noise_3d_cell(q, c, x);
	vec3 g0 = vec3(0.0);  // d psi_k / dq
	vec3 g1 = vec3(0.0);
	vec3 g2 = vec3(0.0);
	for (int n = 0; n < 4; ++n)
	{
		float t = 0.6 - dot(x[n], x[n]);
		if (t <= 0.0)
			continue;
		float t2 = t * t;
		float t4 = t2 * t2;
		float t3x8 = 8.0 * t2 * t;
		uint h = simplex_noise_hash(c[n]);
		vec3 d0 = particle_curl_direction(h, 0u, sliced);
		vec3 d1 = particle_curl_direction(h, 1u, sliced);
		vec3 d2 = particle_curl_direction(h, 2u, sliced);
		g0 += t4 * d0 - t3x8 * dot(d0, x[n]) * x[n];
		g1 += t4 * d1 - t3x8 * dot(d1, x[n]) * x[n];
		g2 += t4 * d2 - t3x8 * dot(d2, x[n]) * x[n];
	}
	return 32.0 * vec3(g2.y - g1.z, g0.z - g2.x, g1.x - g0.y);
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
