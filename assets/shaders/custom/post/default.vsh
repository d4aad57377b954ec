#version 460
// Vertex stage of file-based custom post effects: the shared unit quad over the render
// area, its first texture coordinate passed on as vTexcoord0 with v = 0 at the top row.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(std430) readonly buffer VTXCoords { float coords[]; } vtx_coords;
layout(std430) readonly buffer VTXUV0 { float uv0[]; } vtx_uv0;
layout(std140, row_major) uniform BasicDeferredParamsBuffer { BasicDeferredParams basic_params; };

layout(location = 0) out vec2 vTexcoord0;

void main()
{
	uint i = SYS_VertexIndex;
	vec3 p = vec3(vtx_coords.coords[i * 3], vtx_coords.coords[i * 3 + 1], vtx_coords.coords[i * 3 + 2]);
	gl_Position = basic_params.mProjection * basic_params.mModelview * vec4(p, 1.0);
	vTexcoord0 = vec2(vtx_uv0.uv0[i * 2], 1.0 - vtx_uv0.uv0[i * 2 + 1]);
}
