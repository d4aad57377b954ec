#version 460
// Lists the pixels a tracing pass shoots rays from, one work group per 64 x 64 tile
// (groups: tile columns x tile rows), into "buff_dispatch_elements" (zero-filled by the
// caller; layout in raytrace_commons.glsl). Each invocation walks one pixel column of the
// tile and appends the pixels its entry lists through a shared-memory counter; the
// tile's count is written last. One entry per define set to "main":
//   BUILD_RT_DISPATCH_ELEMENTS_MAIN              the ray tracer's reflection and
//                                                transparency pixels
//   BUILD_RT_SHADOWBUFFER_DISPATCH_ELEMENTS_MAIN the pixels a ray-traced shadow
//                                                buffer's light may be blocked from
#ifndef TILE_SIZE
#define TILE_SIZE 64
#endif
#ifndef MATERIAL_PROPERTIES_BINDING
#define MATERIAL_PROPERTIES_BINDING 1
#endif
#if defined(BUILD_RT_SHADOWBUFFER_DISPATCH_ELEMENTS_MAIN) && !defined(LIGHT_PROPERTIES_BINDING)
#define LIGHT_PROPERTIES_BINDING 1
#endif

#include <shaders/materials/commons.glsl>
#include <shaders/materials/gbuffer.glsl>
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout (local_size_x = TILE_SIZE) in;

layout (rgba16ui) uniform readonly uimage2D imMetalnessRoughnessMaterialTags;
layout (r32ui) uniform readonly uimage2D imNormalMaterial;

layout (std430) buffer buff_dispatch_elements
{
	uint dispatch_words[];
};

shared uint tile_listed;

// The entry's choice of pixel; defined by the entry's section below.
bool rt_pixel_listed(ivec2 pixel, uvec2 size);

// Lists the tile's chosen pixels: invocation i walks column i, appending at the tile's
// share of its row run; then the tile's count. Nothing past the bound buffer is written.
void rt_build_tile(uvec2 size, uint tile_columns)
{
	uvec2 tile = gl_WorkGroupID.xy;
	if (gl_LocalInvocationIndex == 0u)
		tile_listed = 0u;
	barrier();
	uint base = rt_dispatch_tile_base(size, tile.x, tile.y);
	uint words = uint(dispatch_words.length());
	uint x = tile.x * RT_TILE_SIZE + gl_LocalInvocationID.x;
	if (x < size.x && tile.x < tile_columns)
	{
		uint rows = rt_dispatch_row_height(size, tile.y);
		for (uint r = 0u; r < rows; r++)
		{
			ivec2 pixel = ivec2(x, tile.y * RT_TILE_SIZE + r);
			if (!rt_pixel_listed(pixel, size))
				continue;
			uint slot = atomicAdd(tile_listed, 1u);
			if (base + slot < words)
				dispatch_words[base + slot] = rt_dispatch_pack_pixel(uvec2(pixel));
		}
	}
	barrier();
	uint tile_word = tile.x + tile_columns * tile.y;
	if (gl_LocalInvocationIndex == 0u && tile.x < tile_columns && tile_word < words)
		dispatch_words[tile_word] = tile_listed;
}

#ifdef BUILD_RT_DISPATCH_ELEMENTS_MAIN
// "BuildRTDispatchElementsParamsBuffer" (16 bytes).
layout (std140) uniform BuildRTDispatchElementsParamsBuffer
{
	uint mode;          // the material flags the pass traces (RT_SELECT_* masks)
	uint tile_columns;
	uint subsampling_a;
	uint subsampling_b;
} build_params;

// The material of the invocation's last surface pixel and whether it is listed: down a
// pixel column the material seldom changes, and reading its record again for every
// pixel (one read per invocation on CPU devices) costs more than both image loads.
uint rt_cached_index = 0xFFFFFFFFu;
bool rt_cached_listed = false;

// A pixel with a surface whose frame material has a flag of the mode (the selection of
// rt_material_select.glsl). Every such pixel is listed: the compute trace runs at full
// rate, whatever the subsampling values say.
bool rt_pixel_listed(ivec2 pixel, uvec2 size)
{
	// Both loads up front: on CPU devices a load under the surface test is no cheaper.
	uint packed_normal = imageLoad(imNormalMaterial, pixel).x;
	uint index = gbuffer_unpack_material(imageLoad(imMetalnessRoughnessMaterialTags, pixel)).material_index;
	if (gbuffer_is_empty(packed_normal))
		return false;
	if (index != rt_cached_index)
	{
		rt_cached_index = index;
		rt_cached_listed = index < uint(materials.length()) && (materials[index].flags & build_params.mode) != 0u;
	}
	return rt_cached_listed;
}

void BUILD_RT_DISPATCH_ELEMENTS_MAIN()
{
	uvec2 size = uvec2(imageSize(imNormalMaterial));
	rt_build_tile(size, build_params.tile_columns);
}
#endif

#ifdef BUILD_RT_SHADOWBUFFER_DISPATCH_ELEMENTS_MAIN
#include <shaders/deferred/deferred_shared.glsl>
#include <shaders/materials/raytrace_shadowbuffer_common.glsl>

// "BuildRTShadowbufferDispatchElementsParamsBuffer" (20 bytes; the shadow pass writes
// light, 512, tile columns, 0, 3).
layout (std140) uniform BuildRTShadowbufferDispatchElementsParamsBuffer
{
	uint light;         // index in the light list
	uint receive_mask;  // material flags of the surfaces that receive the shadow (512: shadow receive)
	uint tile_columns;
	uint reserved;
	uint tests;         // RT_SHADOW_TEST_* bits (3: facing the light and reached by it)
} shadow_params;

uniform sampler2D sTextureDepth;

bool rt_pixel_listed(ivec2 pixel, uvec2 size)
{
	// Sky costs one load.
	uint packed_normal = imageLoad(imNormalMaterial, pixel).x;
	if (gbuffer_is_empty(packed_normal))
		return false;
	float depth = texelFetch(sTextureDepth, pixel, 0).r;
	vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
	vec3 view = deferred_view_position(uv, depth, deferred_params.vProjectionParams, deferred_params.vNearFarParams,
	                                   deferred_params.vJitter);
	vec3 world = deferred_world_position(deferred_params.mCameraWorld, view);
	return rt_shadow_pixel_listed(shadow_params.light, uint(LIGHT_LIST_SIZE), shadow_params.receive_mask,
	                              shadow_params.tests, packed_normal,
	                              imageLoad(imMetalnessRoughnessMaterialTags, pixel), world);
}

void BUILD_RT_SHADOWBUFFER_DISPATCH_ELEMENTS_MAIN()
{
	uvec2 size = uvec2(imageSize(imNormalMaterial));
	rt_build_tile(size, shadow_params.tile_columns);
}
#endif
