#version 460
// The ray tracer's compute trace of the first hit: one ray per pixel the dispatch
// elements list (raytrace_build_rt_dispatch_elements.comp), its hit record into
// "imOutHitDirectionPrimitiveID" and the hit face's colour into "imOutDebug" (0 where
// nothing was hit). Where the ray starts and goes: raytrace_trace.glsl.
// Groups: W / 8 across by 16 per 64-pixel tile row, 32 invocations each: one invocation
// per slot of the row's run, so the groups of a list that is mostly empty cost little.
// The groups of a tile row walk its run of listed pixels together with a grid stride,
// bounded by each tile's listed count, so every listed pixel is traced whatever W and the
// wave width.
#ifndef TILE_SIZE
#define TILE_SIZE 64
#endif
#ifndef MATERIAL_PROPERTIES_BINDING
#define MATERIAL_PROPERTIES_BINDING 1
#endif

#include <shaders/materials/commons.glsl>
#include <shaders/materials/gbuffer.glsl>
#define RT_SETUP_BINDING 1
#define RT_TRACE_SCENE 1
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
#include <shaders/materials/raytrace_trace.glsl>

// Groups per tile row, down the dispatch.
#define RT_TRACE_GROUPS_PER_TILE_ROW 16u

layout (local_size_x = 8, local_size_y = 4) in;

layout (std430) readonly buffer buff_dispatch_elements
{
	uint dispatch_words[];
};

layout (rgba32f) uniform writeonly image2D imOutHitDirectionPrimitiveID;
layout (rgba8) uniform writeonly image2D imOutDebug;
layout (r32ui) uniform readonly uimage2D imNormalMaterial;
layout (rgba16ui) uniform readonly uimage2D imMetalnessRoughnessMaterialTags;
layout (rgba16f) uniform readonly image2D imAlbedo;
uniform sampler2D sTextureDepth;

void trace_pixel(ivec2 pixel)
{
	RtPixel p = rt_pixel(pixel, texelFetch(sTextureDepth, pixel, 0).r, imageLoad(imNormalMaterial, pixel).x,
	                     imageLoad(imMetalnessRoughnessMaterialTags, pixel), imageLoad(imAlbedo, pixel).rgb);
	vec4 record = rt_trace_pixel(p, rt_setup.reflection_pass != 0u);
	imageStore(imOutHitDirectionPrimitiveID, pixel, record);
	imageStore(imOutDebug, pixel, rt_hit_record_is_hit(record) ? rt_face_colour(rt_hit_record_face(record)) : vec4(0.0));
}

// rt_dispatch_row_slot without its integer division, which a CPU device does lane by
// lane: a float quotient (slots stay far below 2^24), then corrected to the exact one.
uvec2 trace_row_slot(uint share, uint slot)
{
	uint column = uint(float(slot) / float(share));
	int index = int(slot) - int(column * share);
	if (index < 0)
	{
		column -= 1u;
		index += int(share);
	}
	else if (index >= int(share))
	{
		column += 1u;
		index -= int(share);
	}
	return uvec2(column, uint(index));
}

void main()
{
	uvec2 size = uvec2(imageSize(imOutHitDirectionPrimitiveID));
	uint row = gl_WorkGroupID.y / RT_TRACE_GROUPS_PER_TILE_ROW;
	if (row >= rt_dispatch_tile_rows(size))
		return;
	uint group_size = gl_WorkGroupSize.x * gl_WorkGroupSize.y;
	uint group = gl_WorkGroupID.x + gl_NumWorkGroups.x * (gl_WorkGroupID.y % RT_TRACE_GROUPS_PER_TILE_ROW);
	uint stride = gl_NumWorkGroups.x * RT_TRACE_GROUPS_PER_TILE_ROW * group_size;
	uint slots = size.x * rt_dispatch_row_height(size, row);
	uint columns = rt_dispatch_tile_columns(size);
	uint share = RT_TILE_SIZE * max(rt_dispatch_row_height(size, row), 1u);
	uint words = uint(dispatch_words.length());
	for (uint slot = group * group_size + gl_LocalInvocationIndex; slot < slots; slot += stride)
	{
		uvec2 at = trace_row_slot(share, slot);
		uint tile_word = at.x + columns * row;
		if (at.x >= columns || tile_word >= words || at.y >= dispatch_words[tile_word])
			continue;
		uint word = rt_dispatch_tile_base(size, at.x, row) + at.y;
		if (word >= words)
			continue;
		uvec2 pixel = rt_dispatch_unpack_pixel(dispatch_words[word]);
		if (all(lessThan(pixel, size)))
			trace_pixel(ivec2(pixel));
	}
}
