#version 460
// Vertex stage of the point voxelization root: one point per particle slot (a
// point-list draw of max particles vertices). A live particle hands on its world
// position (the item's matrix applied; the voxelization transforms put the camera at
// the origin) and its colour; a dead one, or a slot past the buffers, is marked with
// the instance id 0xffffffff and the geometry stage drops it.
#include <shaders/materials/commons.glsl>
#include <shaders/particles/particle_commons.glsl>
#include <shaders/materials/0texture_common.glsl>

layout (std430) readonly buffer ParticlePositionsData
{
	float particle_positions[];
};

layout (std430) readonly buffer ParticleStatesData
{
	ParticleState particle_states[];
};

out VertexData
{
	MATERIAL_VERTEX_DATA
} vtx_out;

void main()
{
	uint particle = uint(SYS_VertexIndex);
	bool alive = particle < uint(particle_states.length()) && prt_is_alive(particle_states[particle]);
	vec3 world = vec3(0.0);
	vec4 color = vec4(0.0);
	if (alive)
	{
		uint at = particle * 3u;
		vec3 pos = vec3(particle_positions[at], particle_positions[at + 1u], particle_positions[at + 2u]);
		world = vector_transform_by_mat43(pos, transform_params.mModel).xyz;
		color = unpackUnorm4x8(particle_states[particle].color);
	}
	vtx_out.local_pos = vec4(world, 1.0);
	vtx_out.local_normal = vec3(0.0);
	vtx_out.world_pos_rel = world - transform_params.vCameraPosition;
	vtx_out.world_normal = vec3(0.0);
	vtx_out.color = color;
	vtx_out.uv = vec4(0.0);
	vtx_out.instance_id = alive ? particle : 0xffffffffu;
	gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
