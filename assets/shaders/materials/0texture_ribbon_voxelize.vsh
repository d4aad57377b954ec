#version 460
// Vertex stage of the ribbon voxelization root: a line-strip draw of one ribbon per
// instance (instance = particle slot), one vertex per subdivision point of its ring, the
// same curve the ribbon draws (ribbon_commons.glsl) with the render block's
// subdivisions. A point hands on its world position (the item's matrix applied; the
// voxelization transforms put the camera at the origin) and the particle's colour; the
// points of a ribbon that is not drawn (past the history or the buffers, dead, fewer
// than two snapshots of the slot's current particle) carry the instance id 0xffffffff and the geometry stage drops
// every line that touches one.
#include <shaders/materials/commons.glsl>
#include <shaders/particles/particle_commons.glsl>
#include <shaders/particles/ribbon_commons.glsl>
#include <shaders/materials/0texture_common.glsl>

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
	uint ribbon = uint(SYS_InstanceIndex);
	uint max_segments = uint(max(ribbon_params.max_segments, 2));
	uint subdivisions = uint(clamp(ribbon_params.segment_subdivisions, 1, 32));
	uint point = min(uint(SYS_VertexIndex), subdivisions * (max_segments - 1u));
	bool drawn = ribbon < uint(max(ribbon_params.particles_per_segment, 0)) &&
	             ribbon < uint(particle_states.length()) && ribbon < uint(ribbon_states.length());
	uint info = 0u;
	ParticleState state;
	if (drawn)
	{
		state = particle_states[ribbon];
		ParticleRibbonState ring = ribbon_states[ribbon];
		info = ring.segment_info;
		drawn = prt_is_alive(state) && ribbon_ring_has_trail(ring, prt_generation(state));
	}
	vec3 world = vec3(0.0);
	vec4 color = vec4(0.0);
	if (drawn)
	{
		vec3 tangent;
		float segment_t;
		vec3 p = ribbon_curve_point(ribbon, point, subdivisions, info, max_segments, tangent, segment_t);
		world = vector_transform_by_mat43(p, transform_params.mModel).xyz;
		color = unpackUnorm4x8(state.color);
	}
	vtx_out.local_pos = vec4(world, 1.0);
	vtx_out.local_normal = vec3(0.0);
	vtx_out.world_pos_rel = world - transform_params.vCameraPosition;
	vtx_out.world_normal = vec3(0.0);
	vtx_out.color = color;
	vtx_out.uv = vec4(0.0);
	vtx_out.instance_id = drawn ? ribbon : 0xffffffffu;
	gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
