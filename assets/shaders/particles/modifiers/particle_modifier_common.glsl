// What the particle modifiers share: the falloff of a field around its position and the
// per-particle random values. Each law has a C++ twin in the tests, step for step.
// No version line: the lifecycle program sets it.
#ifndef PARTICLE_MODIFIER_COMMON_GLSL
#define PARTICLE_MODIFIER_COMMON_GLSL

#include <shaders/particles/particle_commons.glsl>

#define PARTICLE_FALLOFF_LINEAR 0
#define PARTICLE_FALLOFF_QUADRATIC 1
#define PARTICLE_FALLOFF_SMOOTHSTEP 2

// The distance of offset from the centre in units of the region's radius per axis:
// below 1 inside the ellipsoid. A radius component at or below 0 (or not a number)
// makes the region empty: the distance is then 2, outside.
float particle_region_distance(vec3 offset, vec3 radius)
{
	if (!(radius.x > 0.0) || !(radius.y > 0.0) || !(radius.z > 0.0))
		return 2.0;
	return length(offset / radius);
}

// The falloff weight in [0, 1]: t = clamp(1 - distance, 0, 1), shaped by the mode
// (Linear t, Quadratic t^2, Smoothstep t^2 (3 - 2t)); inverse gives 1 - weight, so the
// field acts outside the region instead.
float particle_falloff_weight(float distance, int mode, int inverse)
{
	float t = clamp(1.0 - distance, 0.0, 1.0);
	float w = t;
	if (mode == PARTICLE_FALLOFF_QUADRATIC)
		w = t * t;
	else if (mode == PARTICLE_FALLOFF_SMOOTHSTEP)
		w = t * t * (3.0 - 2.0 * t);
	return inverse != 0 ? 1.0 - w : w;
}

// A value in [0, 1) fixed for the particle in its slot for its whole life (the slot,
// its generation and a salt per use).
float particle_modifier_random(uint id, ParticleState state, uint salt)
{
	uint h = prt_hash(id * 0x9e3779b9u ^ salt);
	h = prt_hash(h ^ prt_generation(state));
	return prt_unit(h);
}

#endif
