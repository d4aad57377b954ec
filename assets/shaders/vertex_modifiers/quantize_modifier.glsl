// Quantize vertex modifier: snaps the chosen axes of each vertex's local position to a
// grid of "Step" shifted by "Offset".
// - Per axis a that is chosen (quantize_a = 1) and whose step is not 0:
//   s_a = floor((pos_a - offset_a) / step_a + 0.5) x step_a + offset_a (the nearest grid
//   line, halves upwards); other axes keep pos_a (a step of 0 leaves its axis alone).
// - vtx_input.pos = mix(pos, s, quantization_factor x the incoming factor).
// The position is snapped in the vertex's own space; cs_transforms is not read.
// The C++ tests hold a twin of it step for step.
#ifndef VERTEX_MODIFIER_QUANTIZE_GLSL
#define VERTEX_MODIFIER_QUANTIZE_GLSL

#include <shaders/materials/commons.glsl>

struct VertexModifierQuantizeParams
{
	vec3  step_size;
	float quantization_factor;
	vec3  offset;
	int   quantize_x;
	int   quantize_y;
	int   quantize_z;
};

float vertex_modifier_quantize_axis(float value, float cell, float offset, int chosen)
{
	if (chosen != 1 || cell == 0.0)
		return value;
	return floor((value - offset) / cell + 0.5) * cell + offset;
}

void vertex_modifier_quantize_apply(
	VertexModifierQuantizeParams params,
	ModifierFactor modifier_factor,
	inout VertexInput vtx_input,
	CoordinateSystemTrasforms cs_transforms)
{
	vec3 p = vtx_input.pos;
	vec3 s = vec3(vertex_modifier_quantize_axis(p.x, params.step_size.x, params.offset.x, params.quantize_x),
	              vertex_modifier_quantize_axis(p.y, params.step_size.y, params.offset.y, params.quantize_y),
	              vertex_modifier_quantize_axis(p.z, params.step_size.z, params.offset.z, params.quantize_z));
	vtx_input.pos = mix(p, s, params.quantization_factor * modifier_factor.factor);
}

#endif
