#version 460
// Stands in for the vertex stage of the line particle root (one line per particle): compiles with the root's defines
// and hands on the VertexData the fragment stage reads, but places every vertex beyond
// the far plane, so nothing is drawn yet.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>

out VertexData
{
	MATERIAL_VERTEX_OUT_DATA
} vtx_out;

void main()
{
	MaterialVertex mv;
	mv.local_pos = vec4(0.0, 0.0, 0.0, 1.0);
	mv.local_normal = vec3(0.0, 0.0, 1.0);
	mv.world_pos_rel = vec3(0.0);
	mv.world_normal = vec3(0.0, 0.0, 1.0);
	mv.color = vec4(1.0);
	mv.uv = vec4(0.0);
	mv.clip = vec4(0.0, 0.0, 2.0, 1.0);
	MATERIAL_VERTEX_OUT_WRITE(vtx_out, mv, uint(SYS_InstanceIndex))
	gl_Position = mv.clip;
}
