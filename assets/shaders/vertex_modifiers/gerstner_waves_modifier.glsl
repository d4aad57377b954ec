// Gerstner waves vertex modifier: moves each vertex by a sum of Gerstner waves over the
// gizmo's X-Z plane, one octave per wave.
// - g = inverse(W) pos, the vertex in the gizmo's frame (around "Position", turned by
//   "Rotation"); q = g x domain_scale.
// - Octave o (0 <= o < octave_count): direction D = (cos, sin) unpacked from the halves
//   of direction word o mod 64 (cos in the high half); wave length
//   L = wave_length x octave_scale^o; an octave whose L is not above 1e-6 adds nothing.
//   k = 2 pi / L, f = k dot(D, q.xz) + phase.x, amplitude A = 1 / k:
//   d.xz += steepness A D cos f, d.y += A sin f.
// - vtx_input.pos += mat3(W) (d x strength) x the incoming factor.
// The C++ tests hold a twin of it step for step.
#ifndef VERTEX_MODIFIER_GERSTNER_WAVES_GLSL
#define VERTEX_MODIFIER_GERSTNER_WAVES_GLSL

#include <shaders/materials/commons.glsl>

#define GERSTNER_DIRECTIONS 64
#define GERSTNER_TWO_PI 6.28318530718

struct VertexModifierGerstnerWavesParams
{
	mat4  mat_world_inv;         // inverse(W)
	mat4  mat_world;             // W
	mat4  mat_gizmo;             // G
	mat4  mat_gizmo_inv;         // inverse(G)
	mat4  mat_gizmo_inv_world;   // inverse(G) x W
	mat4  mat_world_inv_gizmo;   // inverse(inverse(G) x W)
	uvec4 directions[16];        // word i: half(cos) << 16 | half(sin)
	vec4  phase;                 // "Phase" four times
	vec3  domain_scale;
	float _pad0;
	vec3  strength;
	float _pad1;
	vec3  position;
	int   reserved0;
	int   reserved1;
	int   reserved2;
	int   reserved3;
	float wave_length;
	float wave_steepness;
	int   octave_count;
	float octave_scale;
};

void vertex_modifier_gerstner_waves_apply(
	VertexModifierGerstnerWavesParams params,
	ModifierFactor modifier_factor,
	inout VertexInput vtx_input)
{
	vec3 g = vector_transform_by_mat43(vtx_input.pos, params.mat_world_inv).xyz;
	vec2 q = (g * params.domain_scale).xz;
	vec3 d = vec3(0.0);
	float wave_length = params.wave_length;
	for (int o = 0; o < params.octave_count; ++o)
	{
		if (wave_length > 1e-6)
		{
			uint word = params.directions[(o % GERSTNER_DIRECTIONS) >> 2][o & 3];
			vec2 sin_cos = unpackHalf2x16(word);  // x: the low half (sin), y: the high half (cos)
			vec2 direction = vec2(sin_cos.y, sin_cos.x);
			float k = GERSTNER_TWO_PI / wave_length;
			float f = k * dot(direction, q) + params.phase.x;
			float amplitude = 1.0 / k;
			d.xz += params.wave_steepness * amplitude * direction * cos(f);
			d.y += amplitude * sin(f);
		}
		wave_length *= params.octave_scale;
	}
	vtx_input.pos += (mat3(params.mat_world) * (d * params.strength)) * modifier_factor.factor;
}

#endif
