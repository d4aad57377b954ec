// Colorize: paints live particles; the colour goes into the state's packed rgba8.
//   variation v in [0, 1) by "Operation Mode": 0 Instance Based, the particle's own
//   random value; 1 Noise Based, 0.5 + 0.5 x simplex(p) clamped to [0, 1]; 2 Noise Based
//   On Spawn, the same noise, applied only in the pass the particle was born (age 0):
//   later passes leave its colour alone; 3 All, the mean of the instance and noise
//   values, every pass;
//   base = the gradient row's colour at v (row >= 0, from s_Gradients), else "Color";
//   base.rgb x= 1 - randomness x v;
//   from = by "Blend Mode": 0 the current colour, 1 black (0, 0, 0, 1), 2 white (1),
//   3 All: the mean of the three;
//   blended = mix(from, base, clamp(factor, 0, 1));
//   colour = mix(current, blended, blend_from_previous), clamped to [0, 1].
#include <shaders/modifier_factor/simplex_noise_3d.glsl>
#include <shaders/particles/modifiers/particle_modifier_common.glsl>

#ifndef PARTICLE_GRADIENTS_SAMPLER
#define PARTICLE_GRADIENTS_SAMPLER
uniform sampler2D s_Gradients;
#endif

struct ParticleModifierColorize_Params
{
	vec4  color;
	int   operation_mode;
	int   blend_mode;
	int   gradient_row;
	float randomness;
	float blend_from_previous;
};

void particle_modifier_colorize(ParticleModifierColorize_Params params, ModifierFactor modifier_factor,
	inout ParticleData p, uint id)
{
	int mode = params.operation_mode;
	if (mode == 2 && p.state.age != 0.0)
		return;
	// The mode is the same for every particle, so each value is computed only in the
	// modes that use it.
	float v = 0.0;
	if (mode != 1 && mode != 2)
		v = particle_modifier_random(id, p.state, 6u);
	if (mode != 0)
	{
		float noise_value = clamp(0.5 + 0.5 * simplex_noise_3d(p.pos), 0.0, 1.0);
		v = mode == 3 ? 0.5 * (v + noise_value) : noise_value;
	}

	vec4 base = params.color;
	if (params.gradient_row >= 0)
	{
		float rows = float(textureSize(s_Gradients, 0).y);
		base = vec4(texture(s_Gradients, vec2(v, (float(params.gradient_row) + 0.5) / rows)).rgb, params.color.a);
	}
	base.rgb *= 1.0 - params.randomness * v;

	vec4 current = unpackUnorm4x8(p.state.color);
	vec4 from = current;
	if (params.blend_mode == 1)
		from = vec4(0.0, 0.0, 0.0, 1.0);
	else if (params.blend_mode == 2)
		from = vec4(1.0);
	else if (params.blend_mode == 3)
		from = (current + vec4(0.0, 0.0, 0.0, 1.0) + vec4(1.0)) / 3.0;
	vec4 blended = mix(from, base, clamp(modifier_factor.factor, 0.0, 1.0));
	vec4 result = mix(current, blended, params.blend_from_previous);
	p.state.color = packUnorm4x8(result);  // packing clamps to [0, 1]
}
