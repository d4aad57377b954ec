#version 460
// Vertex stage of the blended particle root: one quad per live particle, facing the
// camera (spanned by the camera's right and up axes), `size` wide, at the particle's
// position, coloured with the particle's colour; the fragment stage is 0texture.fsh.
#define PARTICLE_MESH_PARAMS_LIGHTS 1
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
	mv.local_normal = vec3(0.0, 0.0, 1.0);
	mv.world_pos_rel = vec3(0.0);
	mv.world_normal = vec3(0.0, 0.0, 1.0);
	mv.color = vec4(0.0);
	mv.uv = vec4(0.0);
	mv.clip = kParticleCulledClip;
	if (particle_drawn(particle))
	{
		vec3 local = vtx_fetch_coords(vertex_id, 0u);
		mat4 camera = transform_params.mCameraTransform;
		vec3 right = camera[0].xyz;
		vec3 up = camera[1].xyz;
		vec3 centre = vector_transform_by_mat43(particle_position(particle), transform_params.mModel).xyz;
		float s = particle_scale();
		vec3 world = centre + (right * local.x + up * local.y) * s;
		vec3 to_camera = transform_params.vCameraPosition - centre;
		float distance = length(to_camera);
		mv.local_pos = vec4(local, 1.0);
		mv.local_normal = vec3(0.0, 0.0, 1.0);
		mv.world_pos_rel = world - transform_params.vCameraPosition;
		mv.world_normal = distance > 0.0 ? to_camera / distance : vec3(0.0, 0.0, 1.0);
		mv.color = particle_color(particle);
		mv.uv = vec4(vtx_fetch_uv0(vertex_id, 0u), 0.0, 0.0);
		mv.clip = transform_params.mProjection * (transform_params.mView * vec4(world, 1.0));
	}
	MATERIAL_VERTEX_OUT_WRITE(vtx_out, mv, particle)
	gl_Position = mv.clip;
}
