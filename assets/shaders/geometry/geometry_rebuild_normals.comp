#version 460
// Normal rebuild: the output is the source with every vertex's normal recomputed as the
// normalised sum of the unit normals of the triangles that use it (triangles without
// area, with a non-finite normal or naming a vertex past the vertex count add nothing;
// an unused vertex gets (0, 0, 0)). Every other attribute is copied, albedo excepted.
// - Accumulation buffer ("AccumulationBuffer", its V records cleared to 0 before the
//   first prepare dispatch): V vertex records of 4 floats (the sum's x, y, z, one
//   unused), then, for a source whose surfaces' indices lie in separate buffers (several
//   surfaces of a CPU mesh), the indices staged for the final dispatch (written before
//   they are read, so never cleared), which binds only one index buffer:
//   every surface's after the previous one's, kept as floats (exact: the buffer holds far
//   fewer than 2^24 vertices). Other sources' indices are read by the final dispatch
//   from "InIndexBuffer" (surface 0's buffer, or the pool that holds every surface). A
//   source whose records and staged indices do not fit is refused: nothing is
//   accumulated and the output declares no vertices, so no kernel ever indexes past the
//   buffer's length.
// - Prepare (once per source surface, "GeometryRebuildNormalsParamsBuffer" = {n, i}):
//   surface i's face normals summed into the records by float atomics, its indices
//   staged when they must be. An invocation takes two consecutive triangles, which mostly share an edge:
//   a vertex both use is read and added to once. Invocation 0 of surface 0's dispatch also declares the output header (the
//   source's counts) and takes its pool space, which the final kernel needs placed.
// - Final (once, {-1, -1}): every vertex written from the source and its record, every
//   surface's indices from the staged copy or the source's. An index past the vertex
//   count becomes the vertex count, a value no vertex has. A refused placement writes
//   nothing.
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

// Whether the indices go through the accumulation buffer: several surfaces, each in a
// buffer of its own.
bool rebuild_stages_indices()
{
	return in_geometry.index_offset == 0u && in_geometry.surface_count > 1u;
}

// Whether V records and every staged index fit the bound accumulation buffer.
bool rebuild_fits(uint V)
{
	const uint64_t staged = rebuild_stages_indices() ? 3ul * uint64_t(rebuild_source_triangles()) : 0ul;
	const uint64_t needed = uint64_t(V) * REBUILD_RECORD_FLOATS + staged;
	return needed <= uint64_t(accumulation.data.length());
}

#ifdef MAIN_REBUILD_NORMALS_PREPARE_BUFFERS
// Source vertex v's position through the header's offset and stride (the last vertex's
// for an index past the count, which adds nothing).
vec3 rebuild_position(uint coords_at, uint coords_stride, uint v, uint V)
{
	const uint w = coords_at + min(v, V - 1u) * coords_stride;
	return vec3(in_coords.data[w], in_coords.data[w + 1u], in_coords.data[w + 2u]);
}

// The position of v, taken from the first triangle's corners when it is one of them.
vec3 rebuild_shared_position(uint coords_at, uint coords_stride, uint v, uint V, uvec3 a, vec3 p0, vec3 p1, vec3 p2)
{
	if (v == a.x)
		return p0;
	if (v == a.y)
		return p1;
	if (v == a.z)
		return p2;
	return rebuild_position(coords_at, coords_stride, v, V);
}

// Adds value to vertex v's sum.
void rebuild_add(uint v, vec3 value)
{
	const uint r = v * REBUILD_RECORD_FLOATS;
	atomicAdd(accumulation.data[r], value.x);
	atomicAdd(accumulation.data[r + 1u], value.y);
	atomicAdd(accumulation.data[r + 2u], value.z);
}
#endif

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
	const bool stage = rebuild_stages_indices();
	const uint staged = rebuild_index_base(V) + 3u * rebuild_first_triangle(s);
	// Positions through the header's offset and stride, read once for the whole loop.
	const bool has_coords = geo_in_has(0u);
	const uint coords_at = in_geometry.builtin_attributes[0].offset;
	const uint coords_stride = in_geometry.builtin_attributes[0].stride;
	// Triangles in pairs (2p, 2p + 1): neighbours in the index order mostly share an edge,
	// and a vertex both use has its position read and its sum added once for the pair.
	const uint pairs = (T + 1u) / 2u;
	for (uint p = gl_GlobalInvocationID.x; p < pairs; p += threads)
	{
		const uint t = 2u * p;
		const bool has_b = t + 1u < T;
		const uint at = in_first + 3u * t;
		const uvec3 a = uvec3(in_indices.data[at], in_indices.data[at + 1u], in_indices.data[at + 2u]);
		uvec3 b = uvec3(V);
		if (has_b)
			b = uvec3(in_indices.data[at + 3u], in_indices.data[at + 4u], in_indices.data[at + 5u]);
		const uint o = staged + 3u * t;
		if (stage)
		{
			accumulation.data[o] = float(min(a.x, V));
			accumulation.data[o + 1u] = float(min(a.y, V));
			accumulation.data[o + 2u] = float(min(a.z, V));
		}
		if (stage && has_b)
		{
			accumulation.data[o + 3u] = float(min(b.x, V));
			accumulation.data[o + 4u] = float(min(b.y, V));
			accumulation.data[o + 5u] = float(min(b.z, V));
		}
		if (!has_coords || V == 0u)
			continue;

		// Which corners the two triangles share, by vertex: the second triangle's shared
		// corners take the first's positions, and a shared vertex gets one addition with
		// both normals. Within the first triangle only the first corner of a vertex adds
		// (repeated corners mean no area, so only the second triangle's normal is left).
		const bvec3 b_in_a = bvec3(any(equal(uvec3(b.x), a)), any(equal(uvec3(b.y), a)), any(equal(uvec3(b.z), a)));
		const bvec3 a_in_b = bvec3(any(equal(uvec3(a.x), b)), any(equal(uvec3(a.y), b)), any(equal(uvec3(a.z), b)));
		const bvec3 a_first = bvec3(true, a.y != a.x, a.z != a.x && a.z != a.y);

		const vec3 pa0 = rebuild_position(coords_at, coords_stride, a.x, V);
		const vec3 pa1 = rebuild_position(coords_at, coords_stride, a.y, V);
		const vec3 pa2 = rebuild_position(coords_at, coords_stride, a.z, V);
		const vec3 pb0 = rebuild_shared_position(coords_at, coords_stride, b.x, V, a, pa0, pa1, pa2);
		const vec3 pb1 = rebuild_shared_position(coords_at, coords_stride, b.y, V, a, pa0, pa1, pa2);
		const vec3 pb2 = rebuild_shared_position(coords_at, coords_stride, b.z, V, a, pa0, pa1, pa2);

		// A triangle without area, with a non-finite normal or naming a vertex past the
		// vertex count adds nothing.
		const vec3 na = cross(pa1 - pa0, pa2 - pa0);
		const float la = length(na);
		const bool a_valid = all(lessThan(a, uvec3(V))) && la > 0.0 && !isinf(la) && !isnan(la);
		const vec3 ua = a_valid ? na / la : vec3(0.0);
		const vec3 nb = cross(pb1 - pb0, pb2 - pb0);
		const float lb = length(nb);
		const bool b_valid = has_b && all(lessThan(b, uvec3(V))) && lb > 0.0 && !isinf(lb) && !isnan(lb);
		const vec3 ub = b_valid ? nb / lb : vec3(0.0);

		const bvec3 a_gets_b = bvec3(b_valid && a_in_b.x, b_valid && a_in_b.y, b_valid && a_in_b.z);
		if (a_valid || a_gets_b.x)
			rebuild_add(a.x, ua + (a_gets_b.x ? ub : vec3(0.0)));
		if (a_first.y && (a_valid || a_gets_b.y))
			rebuild_add(a.y, ua + (a_gets_b.y ? ub : vec3(0.0)));
		if (a_first.z && (a_valid || a_gets_b.z))
			rebuild_add(a.z, ua + (a_gets_b.z ? ub : vec3(0.0)));
		if (b_valid && !b_in_a.x)
			rebuild_add(b.x, ub);
		if (b_valid && !b_in_a.y)
			rebuild_add(b.y, ub);
		if (b_valid && !b_in_a.z)
			rebuild_add(b.z, ub);
	}
}
#endif

#ifdef MAIN_REBUILD_NORMALS
// The attributes the final kernel copies besides coordinates and normals: UV0, UV1,
// custom 0 and custom 1 (the output never declares albedo, and bones are never carried).
#define REBUILD_OTHERS 4u
const uint REBUILD_OTHER_ATTRIBUTES[REBUILD_OTHERS] = uint[](3u, 4u, 6u, 7u);

// Word w of other attribute i's source buffer, as raw bits.
uint rebuild_in_bits(uint i, uint w)
{
	switch (i)
	{
	case 0u: return floatBitsToUint(in_uv0.data[w]);
	case 1u: return floatBitsToUint(in_uv1.data[w]);
	case 2u: return in_custom0.data[w];
	default: return in_custom1.data[w];
	}
}

// Stores word w of other attribute i's output buffer.
void rebuild_out_bits(uint i, uint w, uint bits)
{
	switch (i)
	{
	case 0u: out_uv0.data[w] = uintBitsToFloat(bits); break;
	case 1u: out_uv1.data[w] = uintBitsToFloat(bits); break;
	case 2u: out_custom0.data[w] = bits; break;
	default: out_custom1.data[w] = bits; break;
	}
}

void MAIN_REBUILD_NORMALS()
{
	const uint V = in_geometry.vertex_count;
	if (!geo_out_placed() || out_geometry.vertex_count != V || !rebuild_fits(V))
		return;
	const uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	const uint id = gl_GlobalInvocationID.x;

	// Every attribute through offsets and strides read once, before the loop: the output
	// header is a writable buffer that, for all a compiler knows, any store may change,
	// so a read of it per vertex word would be made again after every store. Normals are
	// always declared (the prepare kernel put them in the mask).
	const uint in_at = in_geometry.builtin_attributes[0].offset;
	const uint in_stride = in_geometry.builtin_attributes[0].stride;
	const bool has_coords = geo_in_has(0u);
	const uint coords_at = out_geometry.builtin_attributes[0].offset;
	const uint normals_at = out_geometry.builtin_attributes[1].offset;
	uint others_in_at[REBUILD_OTHERS], others_in_stride[REBUILD_OTHERS];
	uint others_out_at[REBUILD_OTHERS], others_out_stride[REBUILD_OTHERS];
	bool others = false;
	for (uint i = 0u; i < REBUILD_OTHERS; i++)
	{
		const uint k = REBUILD_OTHER_ATTRIBUTES[i];
		const bool declared = out_geometry.builtin_attributes[k].stride >= GEO_ATTRIBUTE_WORDS[k];
		others = others || declared;
		others_out_stride[i] = declared ? out_geometry.builtin_attributes[k].stride : 0u;
		others_out_at[i] = out_geometry.builtin_attributes[k].offset;
		// 0: the source lacks it, and the output gets zeroes, as vertex fetch reads it.
		others_in_stride[i] = geo_in_has(k) ? in_geometry.builtin_attributes[k].stride : 0u;
		others_in_at[i] = in_geometry.builtin_attributes[k].offset;
	}
	for (uint v = id; v < V; v += threads)
	{
		const uint r = v * REBUILD_RECORD_FLOATS;
		const vec3 sum = vec3(accumulation.data[r], accumulation.data[r + 1u], accumulation.data[r + 2u]);
		const float len = length(sum);
		const vec3 n = len > 0.0 ? sum / len : vec3(0.0);
		// The output declares coordinates exactly when the source has them.
		if (has_coords)
		{
			const uint w = in_at + v * in_stride;
			out_coords.data[coords_at + 3u * v] = in_coords.data[w];
			out_coords.data[coords_at + 3u * v + 1u] = in_coords.data[w + 1u];
			out_coords.data[coords_at + 3u * v + 2u] = in_coords.data[w + 2u];
		}
		out_normals.data[normals_at + 3u * v] = n.x;
		out_normals.data[normals_at + 3u * v + 1u] = n.y;
		out_normals.data[normals_at + 3u * v + 2u] = n.z;
		if (others)
			for (uint i = 0u; i < REBUILD_OTHERS; i++)
			{
				if (others_out_stride[i] == 0u)
					continue;
				for (uint c = 0u; c < GEO_ATTRIBUTE_WORDS[REBUILD_OTHER_ATTRIBUTES[i]]; c++)
				{
					const uint bits =
						others_in_stride[i] != 0u ? rebuild_in_bits(i, others_in_at[i] + v * others_in_stride[i] + c) : 0u;
					rebuild_out_bits(i, others_out_at[i] + v * others_out_stride[i] + c, bits);
				}
			}
	}

	const uint base = rebuild_index_base(V);
	const bool staged_indices = rebuild_stages_indices();
	const uint surfaces = min(out_geometry.surface_count, uint(GEOMETRY_MAX_SURFACES));
	for (uint s = 0u; s < surfaces; s++)
	{
		const uint words = 3u * out_geometry.surface_triangle_count[s];
		if (words != 3u * geo_in_triangles(s))
			return;
		const uint out_first = geo_out_surface_first_index(s);
		if (staged_indices)
		{
			const uint staged = base + 3u * rebuild_first_triangle(s);
			for (uint w = id; w < words; w += threads)
				out_indices.data[out_first + w] = uint(accumulation.data[staged + w]);
		}
		else
		{
			const uint in_first = geo_in_surface_first_index(s);
			for (uint w = id; w < words; w += threads)
				out_indices.data[out_first + w] = min(in_indices.data[in_first + w], V);
		}
	}
}
#endif
