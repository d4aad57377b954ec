// VoxelCurl: Curl's field (curl_inl.comp, the plain call's) in the free space of the
// ray-traced scene, so that a swarm flows around the scene's voxelized surfaces.
// Per live particle p, factor f, lifecycle time step dt:
// - d = Curl's step at p (Curl's weight, noise, strength, f and dt; 0 outside its region);
// - o(x): the occupancy volume (the albedo texture of the frame material entry
//   voxel_material_index, level 0) over the scene box ("BBoxBuffer": box_min, box_max),
//   interpolated trilinearly between voxel centres from fetched texels, voxels outside
//   the volume reading 0. Without an entry or a volume texture o is 0 everywhere;
// - q = p + d (p itself outside Curl's region). Free (o(q) <= 0.2): p = q, Curl's
//   result to the bit;
// - occupied: g = central differences of o one voxel either side of q along each axis,
//   per world unit; n = -g / |g| points out of the surface. Without a slope (g = 0) the
//   particle stays at p. Else q = p + d - min(d . n, 0) n (the step without its part
//   into the surface), then, at most VOXEL_CURL_PUSHES (4) times while o(q) > 0.2,
//   q += n h, h half the smallest voxel side; p = q.
// The obstacle holds wherever the volume is, whatever Curl's region, falloff and factor:
// those shape the field, not the geometry. The voxelizer fills the voxels the surfaces
// cross, a shell about one voxel thick whose o rises above 0.2 some 0.8 voxel before its
// centre: a particle moved further than that in one step (by this field or by modifiers
// before it) can land past the centre, where the slope points inwards, or step over the
// shell. The sub-item range is not read: the volume
// does not record which entry a voxel came from.
// The C++ twin (twin::voxel_curl in the particle tests) follows every change.
#include <shaders/particles/modifiers/curl_inl.comp>
#include <shaders/geometry_partitioning/raytrace_buffers.glsl>

#ifndef PARTICLE_MODIFIER_VOXEL_CURL_INL
#define PARTICLE_MODIFIER_VOXEL_CURL_INL

#ifndef MATERIAL_TEXTURE_SLOTS
#define MATERIAL_TEXTURE_SLOTS 512
#endif
// The frame material table and its volume textures, under the names the container binds
// (buffer_bindings_create, BindMaterialTextures); commons.glsl declares the table itself
// when the program is built with MATERIAL_PROPERTIES_BINDING.
#if !defined(MATERIAL_PROPERTIES_BINDING) && !defined(MATERIAL_PROPERTIES_DECLARED)
#define MATERIAL_PROPERTIES_DECLARED 1
layout (std430) readonly buffer MaterialPropertiesDataBuffer
{
	MaterialPropertiesGPU materials[];
};
#endif
#ifndef MATERIAL_TEXTURES_3D_DECLARED
#define MATERIAL_TEXTURES_3D_DECLARED 1
uniform sampler3D material_textures_3d[MATERIAL_TEXTURE_SLOTS];
#endif

// Occupied above this: under the 0.25 the interpolation gives at the corner two diagonal
// voxels share, so a voxelized surface has no gaps there to slip through.
#define VOXEL_CURL_SOLID 0.2
#define VOXEL_CURL_PUSHES 4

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

// The occupancy volume of the frame: its slot in material_textures_3d (-1 for none), its
// size in voxels and the world box it spans.
struct VoxelCurlVolume
{
	int   slot;
	ivec3 size;
	vec3  box_min;
	vec3  box_size;
};

VoxelCurlVolume voxel_curl_volume(int material_index)
{
	VoxelCurlVolume v;
	v.slot = -1;
	v.size = ivec3(0);
	v.box_min = rt_bbox.box_min;
	v.box_size = max(rt_bbox.box_max - rt_bbox.box_min, vec3(1e-6));
	if (material_index < 0 || material_index >= materials.length())
		return v;
	int slot = materials[material_index].albedo_texture_idx;
	if (slot < 0 || slot >= MATERIAL_TEXTURE_SLOTS)
		return v;
	v.slot = slot;
	v.size = textureSize(material_textures_3d[slot], 0);
	return v;
}

float voxel_curl_texel(VoxelCurlVolume v, ivec3 at)
{
	if (any(lessThan(at, ivec3(0))) || any(greaterThanEqual(at, v.size)))
		return 0.0;
	return texelFetch(material_textures_3d[v.slot], at, 0).r;
}

// o at x, in voxel units (voxel k spans [k, k + 1), its centre at k + 0.5).
float voxel_curl_occupancy_at(VoxelCurlVolume v, vec3 x)
{
	// Far outside (or not a number) every texel read would be 0; integers stay small.
	if (v.slot < 0 || !(all(greaterThan(x, vec3(-1.0))) && all(lessThan(x, vec3(v.size) + 1.0))))
		return 0.0;
	vec3 c = x - 0.5;
	vec3 b = floor(c);
	vec3 t = c - b;
	ivec3 i = ivec3(b);
	float o000 = voxel_curl_texel(v, i);
	float o100 = voxel_curl_texel(v, i + ivec3(1, 0, 0));
	float o010 = voxel_curl_texel(v, i + ivec3(0, 1, 0));
	float o110 = voxel_curl_texel(v, i + ivec3(1, 1, 0));
	float o001 = voxel_curl_texel(v, i + ivec3(0, 0, 1));
	float o101 = voxel_curl_texel(v, i + ivec3(1, 0, 1));
	float o011 = voxel_curl_texel(v, i + ivec3(0, 1, 1));
	float o111 = voxel_curl_texel(v, i + ivec3(1, 1, 1));
	float o00 = o000 + (o100 - o000) * t.x;
	float o10 = o010 + (o110 - o010) * t.x;
	float o01 = o001 + (o101 - o001) * t.x;
	float o11 = o011 + (o111 - o011) * t.x;
	float o0 = o00 + (o10 - o00) * t.y;
	float o1 = o01 + (o11 - o01) * t.y;
	return o0 + (o1 - o0) * t.z;
}

vec3 voxel_curl_to_voxels(VoxelCurlVolume v, vec3 world)
{
	return (world - v.box_min) / v.box_size * vec3(v.size);
}

void particle_modifier_voxel_curl(ParticleModifierVoxelCurl_Params params, ParticleLifecycleParams lifecycle,
	ModifierFactor modifier_factor, inout ParticleData p, uint id)
{
	// Curl's step, with Curl's operations in Curl's order, so free space gives its bits.
	vec3 d = vec3(0.0);
	vec3 q = p.pos;
	float w = particle_curl_weight(params.position, params.radius, params.falloff_mode, params.falloff_inverse, p.pos);
	if (w > 0.0)
	{
		vec3 noise_at = p.pos * params.noise_scale + vec3(global_variables.time * params.noise_speed);
		d = particle_curl_exact(noise_at, false) * params.strength * (w * modifier_factor.factor * lifecycle.time_step);
		q = p.pos + d;
	}
	VoxelCurlVolume v = voxel_curl_volume(params.voxel_material_index);
	vec3 x = voxel_curl_to_voxels(v, q);
	if (!(voxel_curl_occupancy_at(v, x) > VOXEL_CURL_SOLID))
	{
		p.pos = q;
		return;
	}
	vec3 per_world = vec3(v.size) / v.box_size;
	vec3 g;
	g.x = (voxel_curl_occupancy_at(v, x + vec3(1.0, 0.0, 0.0)) - voxel_curl_occupancy_at(v, x - vec3(1.0, 0.0, 0.0))) * per_world.x;
	g.y = (voxel_curl_occupancy_at(v, x + vec3(0.0, 1.0, 0.0)) - voxel_curl_occupancy_at(v, x - vec3(0.0, 1.0, 0.0))) * per_world.y;
	g.z = (voxel_curl_occupancy_at(v, x + vec3(0.0, 0.0, 1.0)) - voxel_curl_occupancy_at(v, x - vec3(0.0, 0.0, 1.0))) * per_world.z;
	float slope = length(g);
	if (!(slope > 0.0))
		return;
	vec3 n = -g / slope;
	q = p.pos + (d - min(dot(d, n), 0.0) * n);
	vec3 voxel = v.box_size / vec3(v.size);
	float h = 0.5 * min(voxel.x, min(voxel.y, voxel.z));
	for (int k = 0; k < VOXEL_CURL_PUSHES; ++k)
	{
		if (!(voxel_curl_occupancy_at(v, voxel_curl_to_voxels(v, q)) > VOXEL_CURL_SOLID))
			break;
		q += n * h;
	}
	p.pos = q;
}

#endif
