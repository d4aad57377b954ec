#version 460
// Normal rebuild: the output is the source with every vertex's normal recomputed as the
// normalised sum of the unit normals of the triangles that use it (triangles without
// area, with a non-finite normal or naming a vertex past the vertex count add nothing;
// an unused vertex gets (0, 0, 0)). Every other attribute is copied, albedo excepted.
// - Accumulation buffer ("AccumulationBuffer", cleared to 0 before the first prepare
//   dispatch): V vertex records of 4 floats (the sum's x, y, z, one unused), then the
//   source's indices, every surface's after the previous one's, kept as floats (exact:
//   the buffer holds far fewer than 2^24 vertices). A source whose records and indices
//   do not fit is refused: nothing is accumulated and the output declares no vertices,
//   so no kernel ever indexes past the buffer's length.
// - Prepare (once per source surface, "GeometryRebuildNormalsParamsBuffer" = {n, i}):
//   surface i's face normals summed into the records by float atomics, its indices
//   staged. Invocation 0 of surface 0's dispatch also declares the output header (the
//   source's counts) and takes its pool space, which the final kernel needs placed.
// - Final (once, {-1, -1}): every vertex written from the source and its record, every
//   surface's indices from the staged copy. A refused placement writes nothing.
// MAIN_REBUILD_NORMALS_PREPARE_BUFFERS / MAIN_REBUILD_NORMALS: defined as main.
// GPU_THREADS_COUNT: the invocations of a dispatch. GPU_MEMORY_POOL_SIZE: the pool's bytes.
#extension GL_EXT_shader_atomic_float : require

#include <shaders/geometry/geometry_common.glsl>
#include <shaders/gpu_memory_pool.glsl>

layout (local_size_x = 64) in;

#ifndef GPU_THREADS_COUNT
#define GPU_THREADS_COUNT 131072
#endif

// "GeometryRebuildNormalsParamsBuffer", 16 bytes of CPU data per dispatch.
layout (std140) uniform GeometryRebuildNormalsParamsBuffer
{
	int surface_count;   // -1 in the final dispatch
	int surface_index;   // -1 in the final dispatch
	int reserved0;
	int reserved1;
} rebuild_params;

layout (std430) buffer AccumulationBuffer { float data[]; } accumulation;

// Floats per vertex record.
#define REBUILD_RECORD_FLOATS 4u

uint rebuild_source_triangles()
{
	uint total = 0u;
	for (uint s = 0u; s < GEOMETRY_MAX_SURFACES; s++)
		total += geo_in_triangles(s);
	return total;
}

// Whether V records and every staged index fit the bound accumulation buffer.
bool rebuild_fits(uint V)
{
	const uint64_t needed = uint64_t(V) * REBUILD_RECORD_FLOATS + 3ul * uint64_t(rebuild_source_triangles());
	return needed <= uint64_t(accumulation.data.length());
}

uint rebuild_index_base(uint V)
{
	return V * REBUILD_RECORD_FLOATS;
}

// The first triangle of surface s among every surface's triangles.
uint rebuild_first_triangle(uint s)
{
	uint first = 0u;
	for (uint i = 0u; i < s && i < GEOMETRY_MAX_SURFACES; i++)
		first += geo_in_triangles(i);
	return first;
}

#ifdef MAIN_REBUILD_NORMALS_PREPARE_BUFFERS
void MAIN_REBUILD_NORMALS_PREPARE_BUFFERS()
{
	const uint V = in_geometry.vertex_count;
	const uint s = uint(max(rebuild_params.surface_index, 0));
	const uint surfaces = uint(max(rebuild_params.surface_count, 0));
	const bool fits = rebuild_fits(V);

	if (s == 0u && gl_GlobalInvocationID.x == 0u)
	{
		// Normals are always written, whether the source has them or not.
		geo_out_declare(fits ? V : 0u, surfaces, geo_in_mask_without_albedo() | 2u);
		for (uint i = 0u; i < GEOMETRY_MAX_SURFACES; i++)
			out_geometry.surface_triangle_count[i] = fits && i < out_geometry.surface_count ? geo_in_triangles(i) : 0u;
		if (fits && V != 0u)
		{
			GeometryInformation g = out_geometry;
			gpu_memory_place_geometry(g);
			out_geometry = g;
		}
	}
	if (!fits || s >= GEOMETRY_MAX_SURFACES)
		return;

	const uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	const uint T = geo_in_triangles(s);
	const uint in_first = geo_in_surface_first_index(s);
	const uint staged = rebuild_index_base(V) + 3u * rebuild_first_triangle(s);
	for (uint t = gl_GlobalInvocationID.x; t < T; t += threads)
	{
		const uint i0 = in_indices.data[in_first + 3u * t];
		const uint i1 = in_indices.data[in_first + 3u * t + 1u];
		const uint i2 = in_indices.data[in_first + 3u * t + 2u];
		// Past the vertex count an index is kept as a value no vertex has.
		accumulation.data[staged + 3u * t] = float(min(i0, V));
		accumulation.data[staged + 3u * t + 1u] = float(min(i1, V));
		accumulation.data[staged + 3u * t + 2u] = float(min(i2, V));
		if (i0 >= V || i1 >= V || i2 >= V)
			continue;
		const vec3 p0 = geo_in_position(i0);
		const vec3 n = cross(geo_in_position(i1) - p0, geo_in_position(i2) - p0);
		const float len = length(n);
		if (!(len > 0.0) || isinf(len) || isnan(len))
			continue;
		const vec3 u = n / len;
		const uint corners[3] = uint[](i0, i1, i2);
		for (int c = 0; c < 3; c++)
		{
			const uint r = corners[c] * REBUILD_RECORD_FLOATS;
			atomicAdd(accumulation.data[r], u.x);
			atomicAdd(accumulation.data[r + 1u], u.y);
			atomicAdd(accumulation.data[r + 2u], u.z);
		}
	}
}
#endif

#ifdef MAIN_REBUILD_NORMALS
void MAIN_REBUILD_NORMALS()
{
	const uint V = in_geometry.vertex_count;
	if (!geo_out_placed() || out_geometry.vertex_count != V || !rebuild_fits(V))
		return;
	const uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	const uint id = gl_GlobalInvocationID.x;

	for (uint v = id; v < V; v += threads)
	{
		const uint r = v * REBUILD_RECORD_FLOATS;
		const vec3 sum = vec3(accumulation.data[r], accumulation.data[r + 1u], accumulation.data[r + 2u]);
		const float len = length(sum);
		geo_out_store_vec3(0u, v, geo_in_position(v));
		geo_out_store_vec3(1u, v, len > 0.0 ? sum / len : vec3(0.0));
		geo_copy_other_attributes(v, v);
	}

	const uint base = rebuild_index_base(V);
	const uint surfaces = min(out_geometry.surface_count, uint(GEOMETRY_MAX_SURFACES));
	for (uint s = 0u; s < surfaces; s++)
	{
		const uint words = 3u * out_geometry.surface_triangle_count[s];
		if (words != 3u * geo_in_triangles(s))
			return;
		const uint staged = base + 3u * rebuild_first_triangle(s);
		const uint out_first = geo_out_surface_first_index(s);
		for (uint w = id; w < words; w += threads)
			out_indices.data[out_first + w] = uint(accumulation.data[staged + w]);
	}
}
#endif
