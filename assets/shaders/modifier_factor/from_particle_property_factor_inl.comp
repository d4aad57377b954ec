// Factor from a particle property: the property of the particle being evaluated (the
// consumer seeds modifier_factor.particle_age, particle_lifetime and
// particle_generation), times multiplier:
//   0 life time:           age
//   1 life time remaining: lifetime - age
//   2 generation id:       float(generation)
// any other property reads as 0 (life time). v = property * multiplier meets the
// incoming factor by modifier_function (modifier_factor_combine).
// C++ twin: tests/components/modifiers/transfer_source_position_reference.h
// (particle_property).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>

#ifndef FROM_PARTICLE_PROPERTY_FACTOR_INL_COMP
#define FROM_PARTICLE_PROPERTY_FACTOR_INL_COMP

struct ModifierFactorFromParticleProperty_Params
{
	int   property;           // 0
	int   modifier_function;  // 4
	float multiplier;         // 8 (12 to 15 never written)
};

#define PARTICLE_PROPERTY_LIFE_TIME 0
#define PARTICLE_PROPERTY_LIFE_TIME_REMAINING 1
#define PARTICLE_PROPERTY_GENERATION_ID 2

void modifier_factor_from_particle_property(
	ModifierFactorFromParticleProperty_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	precise float property = modifier_factor.particle_age;
	if (params.property == PARTICLE_PROPERTY_LIFE_TIME_REMAINING)
		property = modifier_factor.particle_lifetime - modifier_factor.particle_age;
	else if (params.property == PARTICLE_PROPERTY_GENERATION_ID)
		property = float(modifier_factor.particle_generation);
	precise float v = property * params.multiplier;
	modifier_factor.factor = modifier_factor_combine(params.modifier_function, modifier_factor.factor, v);
}

#endif
