#version 460
// Stands in for the fragment stage of the "raytrace_simple" root: compiles with the
// root's defines and writes nothing yet.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>

in VertexData
{
	MATERIAL_VERTEX_DATA
} vtx_in;

void main()
{
}
