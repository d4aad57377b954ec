// VoxelCurl: Curl's field (curl_inl.comp, the plain call's), for the particles of a
// container that lives beside a ray-traced scene. The block also carries the frame
// material entry that holds the scene's voxel occupancy volume (-1 when there is none)
// and the sub-item range of the entity on "fx_ent"; the field does not read them yet.
#include <shaders/particles/modifiers/curl_inl.comp>

struct ParticleModifierVoxelCurl_Params
{
	vec3  position;
	int   falloff_mode;
	vec3  radius;
	int   falloff_inverse;
	vec3  strength;
	float noise_speed;
	vec3  noise_scale;
	int   voxel_material_index;
	int   first_sub_item;
	int   sub_item_count;
};

void particle_modifier_voxel_curl(ParticleModifierVoxelCurl_Params params, ParticleLifecycleParams lifecycle,
	ModifierFactor modifier_factor, inout ParticleData p, uint id)
{
	float w = particle_curl_weight(params.position, params.radius, params.falloff_mode, params.falloff_inverse, p.pos);
	if (w <= 0.0)
		return;
	vec3 q = p.pos * params.noise_scale + vec3(global_variables.time * params.noise_speed);
	p.pos += particle_curl_exact(q, false) * params.strength * (w * modifier_factor.factor * lifecycle.time_step);
}
