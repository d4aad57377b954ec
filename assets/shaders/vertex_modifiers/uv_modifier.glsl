// UV vertex modifier: texture coordinates from a projection of each vertex's local
// position, transformed by U = R x D (rotation with the shift in its fourth column,
// after the scale).
// - Projection by "Override Mode": 0 "X-Y Plane" (x, y), 1 "Y-Z Plane" (y, z),
//   2 "X-Z Plane" (x, z), 3 "Radial" (atan(z, x) / 2 pi + 0.5, y): cylindrical about
//   the Y axis (u 0.5 on the axis itself); any other value projects on X-Y.
// - uv = (U (a, b, 0, 1)).xy.
// - "Override Original" 1: uv0 = uv; otherwise the coordinates are added: uv0 += uv.
// The C++ tests hold a twin of it step for step.
#ifndef VERTEX_MODIFIER_UV_GLSL
#define VERTEX_MODIFIER_UV_GLSL

#include <shaders/materials/commons.glsl>

#define UV_OVERRIDE_MODE_YZ 1
#define UV_OVERRIDE_MODE_XZ 2
#define UV_OVERRIDE_MODE_RADIAL 3

struct VertexModifierUVParams
{
	mat4 uv_transform;           // U = R x D
	int  override_original;
	int  override_mode;
};

void vertex_modifier_uv_apply(VertexModifierUVParams params, inout VertexInput vtx_input)
{
	vec3 p = vtx_input.pos;
	vec2 ab = p.xy;
	if (params.override_mode == UV_OVERRIDE_MODE_YZ)
		ab = p.yz;
	else if (params.override_mode == UV_OVERRIDE_MODE_XZ)
		ab = p.xz;
	else if (params.override_mode == UV_OVERRIDE_MODE_RADIAL)
		ab = vec2((p.x != 0.0 || p.z != 0.0) ? atan(p.z, p.x) / 6.28318530718 + 0.5 : 0.5, p.y);
	vec2 uv = (params.uv_transform * vec4(ab, 0.0, 1.0)).xy;
	if (params.override_original == 1)
		vtx_input.uv0 = uv;
	else
		vtx_input.uv0 += uv;
}

#endif
