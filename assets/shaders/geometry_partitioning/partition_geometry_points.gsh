#version 460
// Stands in for the geometry stage of the point voxelization partitioning root:
// takes points and emits nothing yet.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>

layout (points) in;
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

}
