#version 460
// Full-screen plane of the deferred lighting passes: the unit quad placed over the
// render area, with the far-plane corner of each vertex handed on for view rays.
#include <shaders/materials/commons_deferred.glsl>

layout(std430) readonly buffer VTXCoords { float coords[]; } vtx_coords;
layout(std430) readonly buffer VTXUV0 { float uv0[]; } vtx_uv0;
layout(std430) readonly buffer VTXDeferredProjectionPlane { float plane[]; } vtx_plane;
layout(std140, row_major) uniform BasicDeferredParamsBuffer { BasicDeferredParams basic_params; };

layout(location = 0) out vec2 vTexcoord0;
layout(location = 1) out vec3 vFarPlane;

void main()
{
	uint i = gl_VertexIndex;
	vec3 p = vec3(vtx_coords.coords[i * 3], vtx_coords.coords[i * 3 + 1], vtx_coords.coords[i * 3 + 2]);
	gl_Position = basic_params.mProjection * basic_params.mModelview * vec4(p, 1.0);
	vTexcoord0 = vec2(vtx_uv0.uv0[i * 2], 1.0 - vtx_uv0.uv0[i * 2 + 1]);
	vFarPlane = vec3(vtx_plane.plane[i * 3], vtx_plane.plane[i * 3 + 1], vtx_plane.plane[i * 3 + 2]);
}
