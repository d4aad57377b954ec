#version 460
// Geometry stage of the geometry-pass programs (Material::BuildGeometryPassProgram).
// Stands in until the transformed geometry is captured: passes every triangle through
// unchanged (the fragment stage writes nothing under GEOMETRY_PASS).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>

layout (triangles) in;
layout (triangle_strip, max_vertices = 3) out;

in VertexData
{
	MATERIAL_VERTEX_DATA
} gs_in[];

out VertexData
{
	MATERIAL_VERTEX_DATA
} gs_out;

void main()
{
	for (int i = 0; i < 3; i++)
	{
		MATERIAL_VERTEX_COPY(gs_out, gs_in[i])
		gl_Position = gl_in[i].gl_Position;
		EmitVertex();
	}
	EndPrimitive();
}
