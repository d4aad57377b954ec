#version 460
// Attribute creation: the output is the source with standard attributes added. One
// workgroup per source surface; surface 0's declares the output header (positions, the
// source's attributes without albedo, plus the created ones; albedo only when created),
// takes the output's pool space itself and writes every vertex; each writes its
// surface's indices, copied. Created attributes, and present ones while "copy present"
// is off, get the values vertex fetch gives an absent attribute (normal (0, 0, 1),
// albedo 1, UVs and customs 0). A refused placement writes nothing.
// MAIN_CREATE_ATTRIBUTE_GEOMETRY_PREPARE_BUFFERS_FINALIZE: defined as main.
#include <shaders/geometry/geometry_common.glsl>
#include <shaders/gpu_memory_pool.glsl>

layout (local_size_x = 64) in;

// "GeometryCreateAttributeParamsBuffer", 16 bytes of CPU data per surface.
layout (std140) uniform GeometryCreateAttributeParamsBuffer
{
	int attribute_mask;   // bit 0 always; bits 1, 2, 3, 4, 6, 7: the attributes to create
	int copy_present;     // 1: attributes the source has keep their values
	int surface_index;    // the surface this dispatch copies the indices of
	int surface_count;
} create_params;

shared bool placed;

#ifdef MAIN_CREATE_ATTRIBUTE_GEOMETRY_PREPARE_BUFFERS_FINALIZE
void MAIN_CREATE_ATTRIBUTE_GEOMETRY_PREPARE_BUFFERS_FINALIZE()
{
	const uint V = in_geometry.vertex_count;
	const uint s = uint(create_params.surface_index);
	const uint created = uint(create_params.attribute_mask) & 0xDFu;  // bit 5 never
	if (s == 0u)
	{
		if (gl_LocalInvocationIndex == 0u)
		{
			geo_out_declare(V, uint(create_params.surface_count), geo_in_mask_without_albedo() | created | 1u);
			for (uint i = 0u; i < GEOMETRY_MAX_SURFACES; i++)
				out_geometry.surface_triangle_count[i] = i < out_geometry.surface_count ? geo_in_triangles(i) : 0u;
			GeometryInformation g = out_geometry;
			placed = gpu_memory_place_geometry(g);
			out_geometry = g;
		}
		memoryBarrierShared();
		memoryBarrierBuffer();
		barrier();
		if (!placed)
			return;
		const bool copy = create_params.copy_present != 0;
		for (uint v = gl_LocalInvocationIndex; v < V; v += gl_WorkGroupSize.x)
		{
			for (uint c = 0u; c < 3u; c++)
				geo_out_store_bits(0u, v, c, geo_in_bits(0u, v, c));
			for (uint k = 1u; k < GEOMETRY_BUILTIN_ENTRIES; k++)
			{
				if (out_geometry.builtin_attributes[k].stride == 0u)
					continue;
				const bool keep = copy && geo_in_has(k);
				for (uint c = 0u; c < GEO_ATTRIBUTE_WORDS[k]; c++)
					geo_out_store_bits(k, v, c, keep ? geo_in_bits(k, v, c) : geo_absent_bits(k, c));
			}
		}
	}
	if (!geo_out_placed() || s >= GEOMETRY_MAX_SURFACES)
		return;
	const uint T = geo_in_triangles(s);
	if (out_geometry.surface_triangle_count[s] != T)
		return;
	const uint in_first = geo_in_surface_first_index(s);
	const uint out_first = geo_out_surface_first_index(s);
	for (uint i = gl_LocalInvocationIndex; i < 3u * T; i += gl_WorkGroupSize.x)
		out_indices.data[out_first + i] = in_indices.data[in_first + i];
}
#endif
