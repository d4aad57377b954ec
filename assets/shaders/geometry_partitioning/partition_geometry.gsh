#version 460
// Stands in for the geometry stage of the partitioning roots: passes every triangle
// through unchanged until the partitioning sorts triangles into its grid.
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
