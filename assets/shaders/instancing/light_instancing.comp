#version 460
// Light instancing: instances on the surfaces a shadow-map capture saw, one invocation
// per requested instance. Rules:
// - Instance i (i below "replicas" and below the set's capacity; spare invocations of the
//   last group do nothing) tries up to LIGHT_TEXEL_TRIES texels of the depth map "sDepth",
//   texel t of try k at (h mod width, h' mod height) with h = prt_hash((i x TRIES + k) ^ s),
//   h' = prt_hash(h ^ 0x68e31da4), s = prt_hash(seed ^ 0x9e3779b9). The first texel that
//   passes is used:
//   - the mask "sMask" (read at the same uv, texel-exact when sizes differ) is above 0.5
//     there; with "only on mask edge" one of its four neighbours also is at or below 0.5
//     or lies outside the mask;
//   - the depth is below 1.0 (1.0 is the clear value: nothing was captured);
//   - the point's view depth, as a fraction of the way from the near to the far plane,
//     lies in ["near plane scale", "far plane scale"].
// - The point: uv = texel centre / size, ndc = (2u - 1, 1 - 2v, depth) (row 0 is the top
//   of the light's view), unprojected through the inverse of the light's projection
//   (offset 0 of the block; this covers directional and spot captures alike, near plane
//   included) into the light's space, then through the capture's transform into the
//   world, then moved "surface distance" towards the light: towards the capture's
//   position for a perspective projection, against the capture's +Z for an orthographic
//   one. The directional box at offset 64 is carried in the block but not read.
// - The instance: +Y towards the light, X and Z completing a right-handed frame, scaled by
//   the mask value with "modulate size by mask" (else 1), white, hash h of the used try,
//   card 0.
// - An instance whose tries all fail is written with scale 0 at the capture's position,
//   so that every one of the "replicas" slots the block announces holds a whole record.
#include <shaders/instancing/instancing_commons.glsl>
#include <shaders/particles/particle_commons.glsl>

layout (local_size_x = 64) in;

#define LIGHT_TEXEL_TRIES 16u

layout (std140, row_major) uniform InstancingGeneratorParamsBuffer
{
	mat4  light_projection;
	mat4  light_box;
	mat4  capture_transform;
	vec3  capture_position;
	int   seed;
	int   replicas;
	float surface_distance;
	int   modulate_by_mask;
	int   mask_edge_only;
	float near_plane_scale;
	float far_plane_scale;
	ivec2 reserved;
} light;

uniform sampler2D sDepth;
uniform sampler2D sMask;

float light_mask_at(ivec2 texel, ivec2 depth_size)
{
	ivec2 mask_size = textureSize(sMask, 0);
	ivec2 m = ivec2((vec2(texel) + 0.5) * vec2(mask_size) / vec2(depth_size));
	if (any(lessThan(m, ivec2(0))) || any(greaterThanEqual(m, mask_size)))
		return 0.0;
	return texelFetch(sMask, m, 0).r;
}

bool light_on_mask_edge(ivec2 texel, ivec2 depth_size)
{
	ivec2 offsets[4] = ivec2[4](ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));
	for (int n = 0; n < 4; n++)
	{
		ivec2 q = texel + offsets[n];
		if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, depth_size)))
			return true;
		if (!(light_mask_at(q, depth_size) > 0.5))
			return true;
	}
	return false;
}

vec3 light_unproject(mat4 inverse_projection, vec2 uv, float depth)
{
	vec4 p = inverse_projection * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
	return p.xyz / p.w;
}

void main()
{
	uint count = uint(max(light.replicas, 0));
	count = min(count, uint(max(instance_params.buffer_capacity, 0)));
	count = min(count, uint(instance_transforms.length()));
	ivec2 size = textureSize(sDepth, 0);
	mat4 inverse_projection = inverse(light.light_projection);
	bool perspective = abs(light.light_projection[3][3]) < 0.5;  // row 3 is (0, 0, 1, 0)
	float near_z = light_unproject(inverse_projection, vec2(0.5), 0.0).z;
	float far_z = light_unproject(inverse_projection, vec2(0.5), 1.0).z;
	uint seed_hash = prt_hash(uint(light.seed) ^ 0x9e3779b9u);

	for (uint i = gl_GlobalInvocationID.x; i < count; i += instance_walk_stride())
	{
		bool found = false;
		vec3 world = light.capture_position;
		float mask_value = 0.0;
		uint hash = 0u;
		for (uint k = 0u; k < LIGHT_TEXEL_TRIES && !found && size.x > 0 && size.y > 0; k++)
		{
			uint h = prt_hash((i * LIGHT_TEXEL_TRIES + k) ^ seed_hash);
			ivec2 texel = ivec2(int(h % uint(size.x)), int(prt_hash(h ^ 0x68e31da4u) % uint(size.y)));
			float m = light_mask_at(texel, size);
			if (!(m > 0.5))
				continue;
			if (light.mask_edge_only != 0 && !light_on_mask_edge(texel, size))
				continue;
			float depth = texelFetch(sDepth, texel, 0).r;
			if (!(depth < 1.0))
				continue;
			vec2 uv = (vec2(texel) + 0.5) / vec2(size);
			vec3 local = light_unproject(inverse_projection, uv, depth);
			float fraction = far_z != near_z ? (local.z - near_z) / (far_z - near_z) : 0.0;
			if (fraction < light.near_plane_scale || fraction > light.far_plane_scale)
				continue;
			world = (light.capture_transform * vec4(local, 1.0)).xyz;
			mask_value = m;
			hash = h;
			found = true;
		}

		InstanceRecord instance;
		instance.hash = hash;
		instance.card = 0u;
		instance.color = vec4(1.0);
		if (!found)
		{
			instance.m0 = vec4(0.0, 0.0, 0.0, world.x);
			instance.m1 = vec4(0.0, 0.0, 0.0, world.y);
			instance.m2 = vec4(0.0, 0.0, 0.0, world.z);
			instance_store(i, instance);
			continue;
		}
		vec3 forward = normalize(light.capture_transform[2].xyz);  // the capture's +Z in the world
		vec3 towards = perspective ? light.capture_position - world : -forward;
		towards = dot(towards, towards) > 0.0 ? normalize(towards) : -forward;
		world += towards * light.surface_distance;

		vec3 helper = abs(towards.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 0.0, 1.0);
		vec3 x_axis = normalize(cross(towards, helper));
		vec3 z_axis = cross(x_axis, towards);
		float s = light.modulate_by_mask != 0 ? mask_value : 1.0;
		instance.m0 = vec4(x_axis.x * s, towards.x * s, z_axis.x * s, world.x);
		instance.m1 = vec4(x_axis.y * s, towards.y * s, z_axis.y * s, world.y);
		instance.m2 = vec4(x_axis.z * s, towards.z * s, z_axis.z * s, world.z);
		instance_store(i, instance);
	}
}
