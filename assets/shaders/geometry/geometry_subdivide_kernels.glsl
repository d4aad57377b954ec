// The subdivision kernels: every source triangle whose modifier factor allows it is cut
// into the SUBDIVIDE_SEGMENTS x SUBDIVIDE_SEGMENTS triangles of a regular lattice over
// it; the others are copied whole. With 2 segments that is one midpoint split (4
// triangles); with 4 it is two midpoint splits in a row (16), made at once as the
// lattice they give. Winding is kept.
// - The factor: the injected chain ("mf") runs once per source triangle at its centroid
//   (modifier_factor.position there, element id = the triangle's index over all
//   surfaces, normal, colour, UVs and Custom0 averaged over the corners). Above 0.5 the
//   triangle splits; without factors the seed's 1 splits every triangle.
// - Output vertices: the V source vertices first (copied), then the lattice points the
//   splits add. A point on a source edge belongs to the edge, not to a triangle: the
//   edge map ("Edge" bindings) keys the edge by its sorted vertex pair (high index in
//   the upper word) and holds the first of its SUBDIVIDE_SEGMENTS - 1 points, ordered
//   from the lower vertex to the higher, so both triangles of an edge use the same
//   points. Points inside a triangle (the dense lattice's 3) are the triangle's, keyed
//   by (1 << 63 | surface << 32 | triangle). Each surface's output cursor is keyed by
//   (1 << 63 | 0x7FFFFFFF << 32 | surface).
// - Attributes: the copy mask ("GeometrySubdivideParamsBuffer") picks which of the
//   source's attributes are declared and carried; positions always, albedo and bones
//   never (generated meshes carry neither). New points interpolate them linearly
//   (normals renormalised; the custom words as the floats the factors read them as).
//   With the export flag Custom0 is declared whatever the mask (the factor evaluation
//   writes it after this kernel); a source without it gives 0 there.
// - A full map: a triangle whose keys cannot all be inserted stays whole (an insert
//   refused once is refused for good, since slots are never freed, so every pass sees
//   the same answer). A surface whose cursor cannot be keyed gets no triangles.
//
// Passes (one program per entry; entries defined as main):
// - MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS, per source surface: evaluates the factor,
//   inserts the keys of the triangles that split, numbers each new key's points by
//   counting them in the output header's vertex count, and adds the surface's output
//   triangles to its triangle count.
// - MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS_FINALIZE, once (either lattice): the header
//   for the pool: vertex count V + the points counted, the surface count and the
//   declared attributes; a surface without a cursor is emptied.
// - MAIN_SUBDIVIDE_GEOMETRY, per source surface once the pool placed the output: surface
//   0's dispatch copies the source vertices; every split triangle writes its lattice
//   points and its triangles, every whole one itself, each at the place its surface's
//   cursor hands out. Nothing is written past the placed counts; a refused placement
//   writes nothing.
// GPU_THREADS_COUNT: the invocations that stride over the triangles (2048 groups of 64).
// No version line: the including template sets it and SUBDIVIDE_SEGMENTS (2 or 4, a
// plain integer for the preprocessor).
#ifndef GEOMETRY_SUBDIVIDE_KERNELS_GLSL
#define GEOMETRY_SUBDIVIDE_KERNELS_GLSL

#define GEOMETRY_VERTEX_MODIFIER_NAMES
#include <shaders/geometry/geometry_common.glsl>

#define GPU_HASHMAP_KEYS_BLOCK EdgeHashMapKeysBuffer
#define GPU_HASHMAP_VALUES_BLOCK EdgeHashMapValuesBuffer
#include <shaders/hashmap.glsl>

#ifndef GPU_THREADS_COUNT
#define GPU_THREADS_COUNT 131072
#endif

layout (local_size_x = 64) in;

// "GeometrySubdivideParamsBuffer", 32 bytes of CPU data.
layout (std140) uniform GeometrySubdivideParamsBuffer
{
	int triangle_capacity;  // the output surface's capacity word (0 for the pool; -1 in the finalize)
	int surface_count;      // of the source
	int surface_index;      // -1 in the finalize
	int copy_mask;          // bit k: carry builtin attribute k; -1 all
	int export_factor;      // 1: declare Custom0 for the factor
	int _reserved0;
	int _reserved1;
	int _reserved2;
} subdivide_params;

#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>

const uint SUBDIVIDE_N = uint(SUBDIVIDE_SEGMENTS);
const uint SUBDIVIDE_EDGE_POINTS = SUBDIVIDE_N - 1u;
const uint SUBDIVIDE_INNER_POINTS = (SUBDIVIDE_N - 1u) * (SUBDIVIDE_N - 2u) / 2u;
const uint SUBDIVIDE_SPLIT_TRIANGLES = SUBDIVIDE_N * SUBDIVIDE_N;

// --- Keys --------------------------------------------------------------------------------

uint64_t subdivide_edge_key(uint u, uint w)
{
	return (uint64_t(max(u, w)) << 32) | uint64_t(min(u, w));
}

uint64_t subdivide_triangle_key(uint s, uint t)
{
	return (1ul << 63) | (uint64_t(s) << 32) | uint64_t(t);
}

uint64_t subdivide_cursor_key(uint s)
{
	return (1ul << 63) | (uint64_t(0x7FFFFFFFu) << 32) | uint64_t(s);
}

// --- Attributes ----------------------------------------------------------------------------

// The attributes the output declares (see above).
uint subdivide_declared_mask()
{
	const uint copy = uint(subdivide_params.copy_mask);
	uint mask = 1u;
	for (uint k = 1u; k < GEOMETRY_BUILTIN_ENTRIES; k++)
		if (k != 2u && k != GEO_UNCOPIED_ATTRIBUTE && (copy & (1u << k)) != 0u && geo_in_has(k))
			mask |= 1u << k;
	if (subdivide_params.export_factor != 0)
		mask |= 1u << 6u;
	return mask;
}

// Word c of source vertex v's attribute k as a float (absent: as vertex fetch gives it).
float subdivide_in_float(uint k, uint v, uint c)
{
	return uintBitsToFloat(geo_in_has(k) ? geo_in_bits(k, v, c) : geo_absent_bits(k, c));
}

// Output vertex o := source vertex v, for every declared attribute.
void subdivide_store_copy(uint o, uint v)
{
	for (uint k = 0u; k < GEOMETRY_BUILTIN_ENTRIES; k++)
	{
		if (out_geometry.builtin_attributes[k].stride == 0u)
			continue;
		for (uint c = 0u; c < GEO_ATTRIBUTE_WORDS[k]; c++)
			geo_out_store_bits(k, o, c, geo_in_has(k) ? geo_in_bits(k, v, c) : geo_absent_bits(k, c));
	}
}

// Output vertex o := w.x v0 + w.y v1 + w.z v2, for every declared attribute.
void subdivide_store_blend(uint o, uint v0, uint v1, uint v2, vec3 w)
{
	if (o >= out_geometry.vertex_count)
		return;
	for (uint k = 0u; k < GEOMETRY_BUILTIN_ENTRIES; k++)
	{
		if (out_geometry.builtin_attributes[k].stride == 0u || k == GEO_UNCOPIED_ATTRIBUTE)
			continue;
		const uint words = GEO_ATTRIBUTE_WORDS[k];
		vec3 value = vec3(0.0);
		for (uint c = 0u; c < words; c++)
			value[c] = w.x * subdivide_in_float(k, v0, c) + w.y * subdivide_in_float(k, v1, c) +
			           w.z * subdivide_in_float(k, v2, c);
		if (k == 1u && dot(value, value) > 0.0)
			value = normalize(value);
		for (uint c = 0u; c < words; c++)
			geo_out_store_bits(k, o, c, floatBitsToUint(value[c]));
	}
}

// --- The factor ------------------------------------------------------------------------------

// The index of surface s's first triangle over all surfaces.
uint subdivide_first_triangle(uint s)
{
	uint first = 0u;
	for (uint i = 0u; i < s && i < GEOMETRY_MAX_SURFACES; i++)
		first += geo_in_triangles(i);
	return first;
}

// The chain's factor for the triangle (a, b, c), element id e.
float subdivide_factor(uint a, uint b, uint c, uint e)
{
	const vec3 middle = (geo_in_position(a) + geo_in_position(b) + geo_in_position(c)) / 3.0;
	vec3 normal = geo_in_normal(a) + geo_in_normal(b) + geo_in_normal(c);
	normal = dot(normal, normal) > 0.0 ? normalize(normal) : vec3(0.0, 0.0, 1.0);
	vec3 albedo = vec3(0.0);
	vec2 uv0 = vec2(0.0);
	vec2 uv1 = vec2(0.0);
	float custom = 0.0;
	const uint corners[3] = uint[](a, b, c);
	for (int i = 0; i < 3; i++)
	{
		const uint v = corners[i];
		albedo += vec3(subdivide_in_float(2u, v, 0u), subdivide_in_float(2u, v, 1u), subdivide_in_float(2u, v, 2u));
		uv0 += vec2(subdivide_in_float(3u, v, 0u), subdivide_in_float(3u, v, 1u));
		uv1 += vec2(subdivide_in_float(4u, v, 0u), subdivide_in_float(4u, v, 1u));
		custom += subdivide_in_float(6u, v, 0u);
	}
	vtx_input.pos = middle;
	vtx_input.normal = normal;
	vtx_input.color = vec4(albedo / 3.0, 1.0);
	vtx_input.uv0 = uv0 / 3.0;
	vtx_input.uv1 = uv1 / 3.0;
	vtx_input.vLocalPos = vec4(middle, 1.0);
	vtx_input.vCameraRelativeWorldPos = vec3(0.0);
	cs_transforms.mat_local_to_model = mat_identity();
	cs_transforms.mat_local_to_instance = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	modifier_factor = modifier_factor_seed(middle, int(e));
	modifier_factor.normal = normal;
	modifier_factor.color = vtx_input.color;
	modifier_factor.custom = custom / 3.0;
	{
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	}
	return modifier_factor.factor;
}

// Triangle t of surface s as its three source vertices; false when one lies past the
// source's vertices (such a triangle is copied as it is, never split).
bool subdivide_in_triangle(uint s, uint t, out uint a, out uint b, out uint c)
{
	const uint first = geo_in_surface_first_index(s) + 3u * t;
	a = in_indices.data[first];
	b = in_indices.data[first + 1u];
	c = in_indices.data[first + 2u];
	const uint V = in_geometry.vertex_count;
	return a < V && b < V && c < V;
}

bool subdivide_wants_split(uint s, uint t, uint first_triangle, out uint a, out uint b, out uint c)
{
	if (!subdivide_in_triangle(s, t, a, b, c))
		return false;
	return subdivide_factor(a, b, c, first_triangle + t) > 0.5;
}

// --- Prepare ---------------------------------------------------------------------------------

// Inserts one key; a new one takes `points` output vertices. False when refused.
bool subdivide_reserve_key(uint64_t key, uint points)
{
	uint slot;
	const uint status = gpu_hashmap_insert_key(key, slot);
	if (status == GPU_HASHMAP_FAILED)
		return false;
	if (status == GPU_HASHMAP_INSERTED)
		gpu_hashmap_values[slot] = in_geometry.vertex_count + atomicAdd(out_geometry.vertex_count, points);
	return true;
}

#ifdef MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS
void MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS()
{
	const uint s = uint(subdivide_params.surface_index);
	if (s >= GEOMETRY_MAX_SURFACES)
		return;
	const uint id = gl_GlobalInvocationID.x;
	if (id == 0u)
		gpu_hashmap_insert(subdivide_cursor_key(s), 0u);
	const uint T = geo_in_triangles(s);
	const uint first_triangle = subdivide_first_triangle(s);
	uint produced = 0u;
	for (uint t = id; t < T; t += GPU_THREADS_COUNT)
	{
		uint a, b, c;
		bool split = subdivide_wants_split(s, t, first_triangle, a, b, c);
		if (split)
		{
			// Every key is tried, so that the edges a refused triangle shares are there
			// for its neighbours as they would be without it.
			split = subdivide_reserve_key(subdivide_edge_key(a, b), SUBDIVIDE_EDGE_POINTS) && split;
			split = subdivide_reserve_key(subdivide_edge_key(b, c), SUBDIVIDE_EDGE_POINTS) && split;
			split = subdivide_reserve_key(subdivide_edge_key(c, a), SUBDIVIDE_EDGE_POINTS) && split;
#if SUBDIVIDE_SEGMENTS > 2
			if (split)
				split = subdivide_reserve_key(subdivide_triangle_key(s, t), SUBDIVIDE_INNER_POINTS);
#endif
		}
		produced += split ? SUBDIVIDE_SPLIT_TRIANGLES : 1u;
	}
	if (produced != 0u)
		atomicAdd(out_geometry.surface_triangle_count[s], produced);
}
#endif

// --- Finalize --------------------------------------------------------------------------------

#ifdef MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS_FINALIZE
void MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS_FINALIZE()
{
	if (gl_GlobalInvocationID.x != 0u)
		return;
	const uint n = min(uint(max(subdivide_params.surface_count, 0)), uint(GEOMETRY_MAX_SURFACES));
	for (uint s = 0u; s < GEOMETRY_MAX_SURFACES; s++)
	{
		uint slot;
		if (s >= n || !gpu_hashmap_find(subdivide_cursor_key(s), slot))
			out_geometry.surface_triangle_count[s] = 0u;
	}
	geo_out_declare(in_geometry.vertex_count + out_geometry.vertex_count, n, subdivide_declared_mask());
}
#endif

// --- Generate --------------------------------------------------------------------------------

#ifdef MAIN_SUBDIVIDE_GEOMETRY

// Output vertex of edge point k (1 .. SEGMENTS - 1, counted from u) of the edge (u, w)
// whose points start at base.
uint subdivide_edge_point(uint base, uint u, uint w, uint k)
{
	return u <= w ? base + k - 1u : base + SUBDIVIDE_N - 1u - k;
}

// Writes the edge's points (lower vertex to higher) and gives the first; false when the
// edge has no key.
bool subdivide_edge(uint u, uint w, out uint base)
{
	if (!gpu_hashmap_lookup(subdivide_edge_key(u, w), base))
		return false;
	const uint lo = min(u, w);
	const uint hi = max(u, w);
	for (uint k = 1u; k < SUBDIVIDE_N; k++)
	{
		const float f = float(k) / float(SUBDIVIDE_N);
		subdivide_store_blend(base + k - 1u, lo, hi, lo, vec3(1.0 - f, f, 0.0));
	}
	return true;
}

// Output vertex of lattice point (i, j) of the triangle (a, b, c): p = a + i/S (b - a)
// + j/S (c - a).
uint subdivide_lattice_vertex(uint i, uint j, uvec3 abc, uvec3 edges, uint inner)
{
	const uint S = SUBDIVIDE_N;
	if (i == 0u && j == 0u)
		return abc.x;
	if (i == S)
		return abc.y;
	if (j == S)
		return abc.z;
	if (j == 0u)
		return subdivide_edge_point(edges.x, abc.x, abc.y, i);
	if (i + j == S)
		return subdivide_edge_point(edges.y, abc.y, abc.z, j);
	if (i == 0u)
		return subdivide_edge_point(edges.z, abc.z, abc.x, S - j);
	// Inside: rows j = 1, 2, ... of S - 1 - j points each.
	uint row_start = 0u;
	for (uint r = 1u; r < j; r++)
		row_start += S - 1u - r;
	return inner + row_start + i - 1u;
}

void MAIN_SUBDIVIDE_GEOMETRY()
{
	const uint s = uint(subdivide_params.surface_index);
	if (!geo_out_placed() || s >= GEOMETRY_MAX_SURFACES)
		return;
	const uint id = gl_GlobalInvocationID.x;
	const uint V = in_geometry.vertex_count;
	if (s == 0u)
		for (uint v = id; v < V && v < out_geometry.vertex_count; v += GPU_THREADS_COUNT)
			subdivide_store_copy(v, v);

	uint cursor;
	if (!gpu_hashmap_find(subdivide_cursor_key(s), cursor))
		return;
	const uint capacity = out_geometry.surface_triangle_count[s];
	const uint out_first = geo_out_surface_first_index(s);
	const uint T = geo_in_triangles(s);
	const uint first_triangle = subdivide_first_triangle(s);
	const uint S = SUBDIVIDE_N;
	for (uint t = id; t < T; t += GPU_THREADS_COUNT)
	{
		uint a, b, c;
		uvec3 edges = uvec3(0u);
		uint inner = 0u;
		bool split = subdivide_wants_split(s, t, first_triangle, a, b, c);
		if (split)
		{
			// Each found edge's points are written, also by a triangle that stays whole:
			// every point a split counted gets its values.
			split = subdivide_edge(a, b, edges.x) && split;
			split = subdivide_edge(b, c, edges.y) && split;
			split = subdivide_edge(c, a, edges.z) && split;
#if SUBDIVIDE_SEGMENTS > 2
			if (split)
				split = gpu_hashmap_lookup(subdivide_triangle_key(s, t), inner);
#endif
		}
		const uint count = split ? SUBDIVIDE_SPLIT_TRIANGLES : 1u;
		const uint at = atomicAdd(gpu_hashmap_values[cursor], count);
		if (at + count > capacity)
			continue;
		uint o = out_first + 3u * at;
		if (!split)
		{
			out_indices.data[o] = a;
			out_indices.data[o + 1u] = b;
			out_indices.data[o + 2u] = c;
			continue;
		}
		const uvec3 abc = uvec3(a, b, c);
		for (uint j = 1u; j + 1u < S; j++)
			for (uint i = 1u; i + j < S; i++)
			{
				const float fi = float(i) / float(S);
				const float fj = float(j) / float(S);
				subdivide_store_blend(subdivide_lattice_vertex(i, j, abc, edges, inner), a, b, c,
				                      vec3(1.0 - fi - fj, fi, fj));
			}
		for (uint j = 0u; j < S; j++)
			for (uint i = 0u; i + j < S; i++)
			{
				out_indices.data[o] = subdivide_lattice_vertex(i, j, abc, edges, inner);
				out_indices.data[o + 1u] = subdivide_lattice_vertex(i + 1u, j, abc, edges, inner);
				out_indices.data[o + 2u] = subdivide_lattice_vertex(i, j + 1u, abc, edges, inner);
				o += 3u;
				if (i + j + 2u <= S)
				{
					out_indices.data[o] = subdivide_lattice_vertex(i + 1u, j, abc, edges, inner);
					out_indices.data[o + 1u] = subdivide_lattice_vertex(i + 1u, j + 1u, abc, edges, inner);
					out_indices.data[o + 2u] = subdivide_lattice_vertex(i, j + 1u, abc, edges, inner);
					o += 3u;
				}
			}
	}
}
#endif

#endif
