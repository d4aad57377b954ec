#version 460
// Vertex stage of the ribbon particle root: one ribbon per particle slot of the ribbon
// history, two vertices per subdivision point, `thickness` apart across the ribbon and
// facing the camera (the pass's camera: the light's in shadow maps).
// - Strip draws (render_as_strips, and every shadow-map pass): ribbon = instance, the
//   point from the vertex index. Indexed draws of 64-ribbon batches: ribbon =
//   instance x 64 + vertex / ((n + 1) x 2), the point from the rest (n = subdivisions x
//   (max_segments - 1) quads a ribbon).
// - A ribbon at or past the history's particles, past the buffers, of a dead particle
//   or with fewer than two snapshots of the slot's current particle (a reborn particle's
//   ring still holding its predecessor's trail) gives no primitive.
// - The injected vertex modifiers work on each generated vertex in the particles'
//   space (vtx_input); uv0 = (position along the ribbon, side), uv1.x the position in
//   the segment. The modifier factor is that position along the ribbon or the segment
//   when the render block asks to export it.
// With RIBBON_MATERIAL_TRANSPARENT the fragment stage adds premultiplied light.
#include <shaders/materials/commons.glsl>
#include <shaders/particles/particle_commons.glsl>
#include <shaders/particles/ribbon_commons.glsl>
#include <shaders/materials/0texture_common.glsl>

layout (std430) readonly buffer ParticleStatesData
{
	ParticleState particle_states[];
};

// The names the snippet templates work on.
VertexInput vtx_input;
ModifierFactor modifier_factor;
CoordinateSystemTrasforms cs_transforms;

#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>

out VertexData
{
	MATERIAL_VERTEX_OUT_DATA
} vtx_out;

const vec4 kRibbonCulledClip = vec4(0.0, 0.0, 2.0, 1.0);

void main()
{
	uint vertex_id = uint(SYS_VertexIndex);
	uint instance = uint(SYS_InstanceIndex);
	uint max_segments = uint(max(ribbon_params.max_segments, 2));
	uint subdivisions = uint(clamp(ribbon_params.segment_subdivisions, 1, 32));
	uint quads = subdivisions * (max_segments - 1u);
	uint per_ribbon = (quads + 1u) * 2u;
	bool strips = ribbon_params.render_as_strips != 0;
#ifdef SHADOWMAP_PASS
	strips = true;
#endif
	uint ribbon = strips ? instance : instance * 64u + vertex_id / per_ribbon;
	uint local = strips ? vertex_id : vertex_id % per_ribbon;
	uint point = min(local / 2u, quads);
	float side = (local & 1u) == 0u ? -0.5 : 0.5;

	MaterialVertex mv;
	mv.local_pos = vec4(0.0, 0.0, 0.0, 1.0);
	mv.local_normal = vec3(0.0, 0.0, 1.0);
	mv.world_pos_rel = vec3(0.0);
	mv.world_normal = vec3(0.0, 0.0, 1.0);
	mv.color = vec4(0.0);
	mv.uv = vec4(0.0);
	mv.clip = kRibbonCulledClip;

	bool drawn = ribbon < uint(max(ribbon_params.particles_per_segment, 0)) &&
	             ribbon < uint(particle_states.length()) && ribbon < uint(ribbon_states.length());
	ParticleState state;
	uint info = 0u;
	if (drawn)
	{
		state = particle_states[ribbon];
		ParticleRibbonState ring = ribbon_states[ribbon];
		info = ring.segment_info;
		drawn = prt_is_alive(state) && ribbon_ring_has_trail(ring, prt_generation(state));
	}
	if (drawn)
	{
		vec3 tangent;
		float segment_t;
		vec3 centre = ribbon_curve_point(ribbon, point, subdivisions, info, max_segments, tangent, segment_t);
		mat4 model = transform_params.mModel;
		mat4 model_inverse = mat_inverse_affine(model);
		vec3 world_centre = vector_transform_by_mat43(centre, model).xyz;
		vec3 world_tangent = mat3(model) * tangent;
		vec3 to_camera = transform_params.vCameraPosition - world_centre;
		vec3 across = cross(world_tangent, to_camera);
		if (dot(across, across) < 1e-20)
			across = transform_params.mCameraTransform[0].xyz;
		across = normalize(across);
		vec3 facing = cross(across, world_tangent);
		if (dot(facing, to_camera) < 0.0)
			facing = -facing;
		facing = dot(facing, facing) > 1e-20 ? normalize(facing) : normalize(to_camera + vec3(0.0, 0.0, 1e-6));
		float width = ribbon_params.thickness;
		width = (width > 0.0 && width < 1e30) ? width : 0.0;
		float ribbon_t = float(point) / float(quads);

		vtx_input.pos = centre + mat3(model_inverse) * across * (side * width);
		vtx_input.normal = normalize(transpose(mat3(model)) * facing);
		vtx_input.color = unpackUnorm4x8(state.color);
		vtx_input.uv0 = vec2(ribbon_t, side + 0.5);
		vtx_input.uv1 = vec2(segment_t, 0.0);
		vtx_input.vLocalPos = vec4(vtx_input.pos, 1.0);
		vtx_input.vCameraRelativeWorldPos = vec3(0.0);
		cs_transforms.mat_local_to_model = model;
		cs_transforms.mat_local_to_instance = mat4(1.0);
		cs_transforms.mat_local_to_model_inv = model_inverse;
		modifier_factor = modifier_factor_seed(vtx_input.pos, int(vertex_id));
		modifier_factor.instance_id = int(ribbon);
		modifier_factor.normal = vtx_input.normal;
		modifier_factor.color = vtx_input.color;
		modifier_factor.particle_age = state.age;
		modifier_factor.particle_lifetime = state.lifetime;
		modifier_factor.particle_generation = int(prt_generation(state));
		if (ribbon_params.export_ribbon_t_as_modifier_factor != 0)
			modifier_factor.factor = ribbon_t;
		if (ribbon_params.export_segment_t_as_modifier_factor != 0)
			modifier_factor.factor = segment_t;

		{
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
		}

		mv = material_vertex_transform(vtx_input, cs_transforms);
	}
	MATERIAL_VERTEX_OUT_WRITE(vtx_out, mv, ribbon)
	gl_Position = mv.clip;
}
