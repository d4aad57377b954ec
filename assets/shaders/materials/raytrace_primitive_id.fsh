#version 460
// Fragment stage of the ray tracer's primitive-id pass (draw path): compiles with the
// pass's defines; writes nothing until the tracing passes fill it in.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>

in VertexData
{
	MATERIAL_VERTEX_DATA
} vtx_in;

void main()
{
}
