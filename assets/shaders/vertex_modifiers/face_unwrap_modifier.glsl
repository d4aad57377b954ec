// Face unwrapping of the mesh-separation geometry component ("Geometry: Separate"): a
// vertex modifier that unfolds the separated mesh ring by ring, and two factors that
// hand its face numbers on.
// - Every vertex of the separated mesh carries its face's code in "VTXTweenIdx" (one
//   uint a vertex), read at modifier_factor.element_id (a mesh renderer's vertex stage
//   sets it to the vertex index); an element outside the buffer reads code 0, and the
//   vertex modifier leaves such an element as it is.
//   code = distance x 4 + slot: distance = int(code) >> 2 (signed, in faces from the
//   nearest seed), slot = code & 3, the edge the face was reached across
//   (0: corners 0-1, 1: corners 1-2, 2: corners 2-0).
// - progress = clamp(unwrap_factor - distance x unwrap_spacing, 0, 1): 0 folded shut,
//   1 in place, so raising "Unwrap Factor" opens the rings one after another.
// - Face index factor: modifier_factor_combine(mode, factor, float(distance)).
// - Unwrap factor: modifier_factor_combine(mode, factor, progress).
// - Vertex modifier: vertex i belongs to face k = i / 3, whose stored corners are the
//   vertices 3k, 3k + 1 and 3k + 2 (VTXCoords). The face turns about its hinge, the
//   slot's edge from corner slot to corner (slot + 1) mod 3, by (1 - progress) x 180
//   degrees (Rodrigues' formula about the unit hinge direction; a hinge shorter than
//   1e-6 turns nothing), then is scaled about its turned centroid by face_stretching:
//   pos = c' + (R(pos) - c') x stretching, with c' = R(centroid of the corners). The
//   position turned is vtx_input.pos, so earlier modifiers' offsets ride along; the
//   normal turns with the face. The incoming factor is left as it is.
// The C++ tests hold a twin of each function.
#ifndef VERTEX_MODIFIER_FACE_UNWRAP_GLSL
#define VERTEX_MODIFIER_FACE_UNWRAP_GLSL

#include <shaders/materials/commons.glsl>
#include <shaders/materials/vertex_attributes.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>

layout (std430) readonly buffer VTXTweenIdx { uint face_codes[]; } vtx_tween_idx;

uint face_unwrap_code(int element)
{
	if (element < 0 || uint(element) >= uint(vtx_tween_idx.face_codes.length()))
		return 0u;
	return vtx_tween_idx.face_codes[element];
}

int face_unwrap_distance(uint code)
{
	return int(code) >> 2;
}

float face_unwrap_progress(uint code, float unwrap_factor, float unwrap_spacing)
{
	return clamp(unwrap_factor - float(face_unwrap_distance(code)) * unwrap_spacing, 0.0, 1.0);
}

vec3 face_unwrap_rotate(vec3 v, vec3 k, float t)
{
	float c = cos(t);
	float s = sin(t);
	return v * c + cross(k, v) * s + k * (dot(k, v) * (1.0 - c));
}

struct VertexModifierFaceUnwrapParams
{
	float unwrap_factor;
	float face_stretching;
	float unwrap_spacing;
	float _pad0;
};

void vertex_modifier_face_unwrap_apply(
	VertexModifierFaceUnwrapParams params,
	ModifierFactor modifier_factor,
	inout VertexInput vtx_input)
{
	int element = modifier_factor.element_id;
	if (element < 0 || uint(element) >= uint(vtx_tween_idx.face_codes.length()))
		return;
	uint code = vtx_tween_idx.face_codes[element];
	uint first = uint(element) / 3u * 3u;
	vec3 corners[3];
	for (uint c = 0u; c < 3u; c++)
		corners[c] = vtx_fetch_coords(first + c, 0u);
	uint slot = min(code & 3u, 2u);
	vec3 hinge = corners[slot];
	vec3 axis = corners[(slot + 1u) % 3u] - hinge;
	float len = length(axis);
	float angle = (1.0 - face_unwrap_progress(code, params.unwrap_factor, params.unwrap_spacing)) * 3.1415927;
	if (len < 1e-6)
	{
		axis = vec3(0.0);
		angle = 0.0;
	}
	else
	{
		axis /= len;
	}
	vec3 middle = (corners[0] + corners[1] + corners[2]) / 3.0;
	vec3 turned_middle = hinge + face_unwrap_rotate(middle - hinge, axis, angle);
	vec3 turned = hinge + face_unwrap_rotate(vtx_input.pos - hinge, axis, angle);
	vtx_input.pos = turned_middle + (turned - turned_middle) * params.face_stretching;
	vtx_input.normal = face_unwrap_rotate(vtx_input.normal, axis, angle);
}

struct ModifierFactorFaceUnwrapFaceIdxParams
{
	int modifier_function;
};

void modifier_factor_face_unwrap_face_idx(
	ModifierFactorFaceUnwrapFaceIdxParams params,
	inout ModifierFactor modifier_factor)
{
	uint code = face_unwrap_code(modifier_factor.element_id);
	modifier_factor.factor =
		modifier_factor_combine(params.modifier_function, modifier_factor.factor, float(face_unwrap_distance(code)));
}

struct ModifierFactorFaceUnwrapFactorParams
{
	int modifier_function;
	float unwrap_factor;
	float unwrap_spacing;
};

void modifier_factor_face_unwrap_factor(
	ModifierFactorFaceUnwrapFactorParams params,
	inout ModifierFactor modifier_factor)
{
	uint code = face_unwrap_code(modifier_factor.element_id);
	float progress = face_unwrap_progress(code, params.unwrap_factor, params.unwrap_spacing);
	modifier_factor.factor = modifier_factor_combine(params.modifier_function, modifier_factor.factor, progress);
}

#endif
