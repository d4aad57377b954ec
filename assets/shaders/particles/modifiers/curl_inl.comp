// Curl: live particles are pushed along the curl of a noise field, a flow without
// sources or sinks.
//   q = p x noise_scale + global time x noise_speed (on every axis);
//   potential psi = (n(q), n(q + o1), n(q + o2)), n the 3D simplex noise, o1 and o2
//   fixed offsets; velocity = curl psi = (dpsi.z/dy - dpsi.y/dz, dpsi.x/dz - dpsi.z/dx,
//   dpsi.y/dx - dpsi.x/dy);
//   w = falloff(|(p - position) / radius|, mode, inverse);
//   p += velocity x strength x w x factor x time_step.
// particle_modifier_curl takes the derivatives by central differences (12 noise
// samples); particle_modifier_curl_fast by forward differences (9 samples), a cheaper
// evaluation of the same field.
#include <shaders/modifier_factor/simplex_noise_3d.glsl>
#include <shaders/particles/modifiers/particle_modifier_common.glsl>

#ifndef PARTICLE_MODIFIER_CURL_INL
#define PARTICLE_MODIFIER_CURL_INL

#define PARTICLE_CURL_EPSILON 0.01
const vec3 kParticleCurlOffset1 = vec3(31.416, -47.853, 12.793);
const vec3 kParticleCurlOffset2 = vec3(-23.145, -11.408, 18.531);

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

vec3 particle_curl_potential(vec3 q)
{
	return vec3(simplex_noise_3d(q), simplex_noise_3d(q + kParticleCurlOffset1), simplex_noise_3d(q + kParticleCurlOffset2));
}

vec3 particle_curl_central(vec3 q)
{
	const float e = PARTICLE_CURL_EPSILON;
	vec3 dx = particle_curl_potential(q + vec3(e, 0.0, 0.0)) - particle_curl_potential(q - vec3(e, 0.0, 0.0));
	vec3 dy = particle_curl_potential(q + vec3(0.0, e, 0.0)) - particle_curl_potential(q - vec3(0.0, e, 0.0));
	vec3 dz = particle_curl_potential(q + vec3(0.0, 0.0, e)) - particle_curl_potential(q - vec3(0.0, 0.0, e));
	return vec3(dy.z - dz.y, dz.x - dx.z, dx.y - dy.x) / (2.0 * e);
}

vec3 particle_curl_forward(vec3 q)
{
	const float e = PARTICLE_CURL_EPSILON;
	vec3 c = particle_curl_potential(q);
	vec3 dx = particle_curl_potential(q + vec3(e, 0.0, 0.0)) - c;
	vec3 dy = particle_curl_potential(q + vec3(0.0, e, 0.0)) - c;
	vec3 dz = particle_curl_potential(q + vec3(0.0, 0.0, e)) - c;
	return vec3(dy.z - dz.y, dz.x - dx.z, dx.y - dy.x) / e;
}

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
	p.pos += particle_curl_central(q) * params.strength * (w * modifier_factor.factor * lifecycle.time_step);
}

void particle_modifier_curl_fast(ParticleModifierCurl_Params params, ParticleLifecycleParams lifecycle,
	ModifierFactor modifier_factor, inout ParticleData p, uint id)
{
	float w = particle_curl_weight(params.position, params.radius, params.falloff_mode, params.falloff_inverse, p.pos);
	if (w <= 0.0)
		return;
	vec3 q = p.pos * params.noise_scale + vec3(global_variables.time * params.noise_speed);
	p.pos += particle_curl_forward(q) * params.strength * (w * modifier_factor.factor * lifecycle.time_step);
}

#endif
