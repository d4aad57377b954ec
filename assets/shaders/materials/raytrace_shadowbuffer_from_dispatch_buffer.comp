#version 460
// Traces one shadow ray per pixel the dispatch elements list (raytrace_build_rt_dispatch_elements.comp,
// shadow entry) towards the light of "RTSetupBuffer" and writes the shadow amount into
// imOutShadowbuffer: 1 where a face of the ray-traced scene lies between the surface and
// the light, else 0 (raytrace_shadowbuffer_common.glsl says where the ray starts and ends).
// Groups: W / 8 across by 16 per 64-pixel tile row, 64 invocations each. The groups of a
// tile row walk its run of listed pixels together with a grid stride, so every listed
// pixel is traced whatever W and the wave width are.
#ifndef TILE_SIZE
#define TILE_SIZE 64
#endif
#ifndef MATERIAL_PROPERTIES_BINDING
#define MATERIAL_PROPERTIES_BINDING 1
#endif
#ifndef LIGHT_PROPERTIES_BINDING
#define LIGHT_PROPERTIES_BINDING 1
#endif

#include <shaders/materials/commons.glsl>
#include <shaders/materials/gbuffer.glsl>

// Faces of materials with a flag of the select mask let shadow rays through.
bool rt_shadow_face_passes(uint face);
#define RT_FACE_PASSES(face) rt_shadow_face_passes(face)
#define RT_SETUP_BINDING 1
#define RT_TRACE_SCENE 1
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
#include <shaders/materials/raytrace_shadowbuffer_common.glsl>

// Groups per tile row, down the dispatch.
#define RT_SHADOW_GROUPS_PER_TILE_ROW 16u

layout (local_size_x = 8, local_size_y = 8) in;

layout (std430) readonly buffer buff_dispatch_elements
{
	uint dispatch_words[];
};

layout (r8) uniform writeonly image2D imOutShadowbuffer;
layout (r32ui) uniform readonly uimage2D imNormalMaterial;
uniform sampler2D sTextureDepth;

bool rt_shadow_face_passes(uint face)
{
	if (rt_setup.select_mask <= 0)
		return false;
	uint material = rt_face_material(face);
	return material < uint(materials.length()) && (materials[material].flags & uint(rt_setup.select_mask)) != 0u;
}

void trace_pixel(uvec2 pixel, uint light)
{
	float depth = texelFetch(sTextureDepth, ivec2(pixel), 0).r;
	vec3 world = rt_setup_world_position(rt_setup, vec2(pixel) + 0.5, depth);
	vec3 normal = gbuffer_unpack_normal(imageLoad(imNormalMaterial, ivec2(pixel)).x);
	RtShadowRay ray = rt_shadow_ray(light, world, rt_setup.trace_range);
	float start = rt_setup.start_distance;
	// Off the surface on the light's side, so the ray does not find the surface itself.
	vec3 origin = world + normal * (dot(normal, ray.direction) >= 0.0 ? start : -start);
	RtHit hit;
	bool shadowed = rt_trace(origin, ray.direction, 0.0, max(ray.distance - start, 0.0), true, hit);
	imageStore(imOutShadowbuffer, ivec2(pixel), vec4(shadowed ? 1.0 : 0.0));
}

void main()
{
	uvec2 size = uvec2(imageSize(imOutShadowbuffer));
	uint light = rt_setup_light_index(rt_setup);
	if (light >= rt_setup.light_count || light >= uint(LIGHT_LIST_SIZE))
		return;
	uint row = gl_WorkGroupID.y / RT_SHADOW_GROUPS_PER_TILE_ROW;
	if (row >= rt_dispatch_tile_rows(size))
		return;
	uint group_size = gl_WorkGroupSize.x * gl_WorkGroupSize.y;
	uint group = gl_WorkGroupID.x + gl_NumWorkGroups.x * (gl_WorkGroupID.y % RT_SHADOW_GROUPS_PER_TILE_ROW);
	uint stride = gl_NumWorkGroups.x * RT_SHADOW_GROUPS_PER_TILE_ROW * group_size;
	uint slots = size.x * rt_dispatch_row_height(size, row);
	uint columns = rt_dispatch_tile_columns(size);
	uint words = uint(dispatch_words.length());
	for (uint slot = group * group_size + gl_LocalInvocationIndex; slot < slots; slot += stride)
	{
		uvec2 at = rt_dispatch_row_slot(size, row, slot);
		uint tile_word = at.x + columns * row;
		if (at.x >= columns || tile_word >= words || at.y >= dispatch_words[tile_word])
			continue;
		uint word = rt_dispatch_tile_base(size, at.x, row) + at.y;
		if (word >= words)
			continue;
		uvec2 pixel = rt_dispatch_unpack_pixel(dispatch_words[word]);
		if (all(lessThan(pixel, size)))
			trace_pixel(pixel, light);
	}
}
