#version 460
// Vertex stage of the instanced particle root: one small shape (the built-in
// tetrahedron) per live particle, scaled by `size` at the particle's position and
// coloured with the particle's colour; the fragment stage is 0texture.fsh.
#include <shaders/materials/commons.glsl>
#include <shaders/particles/particle_commons.glsl>
#include <shaders/materials/vertex_attributes.glsl>
#include <shaders/materials/0texture_common.glsl>
#include <shaders/materials/particle_instancing.glsl>

out VertexData
{
	MATERIAL_VERTEX_OUT_DATA
} vtx_out;

void main()
{
	uint vertex_id = uint(SYS_VertexIndex);
	uint particle = particle_of_vertex(vertex_id, uint(SYS_InstanceIndex));
	MaterialVertex mv;
	mv.local_pos = vec4(0.0, 0.0, 0.0, 1.0);
	mv.local_normal = vec3(0.0, 1.0, 0.0);
	mv.world_pos_rel = vec3(0.0);
	mv.world_normal = vec3(0.0, 1.0, 0.0);
	mv.color = vec4(0.0);
	mv.uv = vec4(0.0);
	mv.clip = kParticleCulledClip;
	if (particle_drawn(particle))
	{
		vec3 local = vtx_fetch_coords(vertex_id, 0u);
		vec3 normal = vtx_fetch_normal(vertex_id, 0u);
		vec3 placed = particle_position(particle) + local * particle_scale();
		mat4 model = transform_params.mModel;
		vec3 world = vector_transform_by_mat43(placed, model).xyz;
		mv.local_pos = vec4(local, 1.0);
		mv.local_normal = normal;
		mv.world_pos_rel = world - transform_params.vCameraPosition;
		mv.world_normal = material_normal_matrix(model) * normal;
		mv.color = vec4(vtx_fetch_albedo(vertex_id, 0u), 1.0) * particle_color(particle);
		mv.uv = vec4(vtx_fetch_uv0(vertex_id, 0u), 0.0, 0.0);
		mv.clip = transform_params.mProjection * (transform_params.mView * vec4(world, 1.0));
	}
	MATERIAL_VERTEX_OUT_WRITE(vtx_out, mv, particle)
	gl_Position = mv.clip;
}
