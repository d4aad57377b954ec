// The subdivision kernels: every source triangle whose modifier factor allows it is cut
// into the SUBDIVIDE_SEGMENTS x SUBDIVIDE_SEGMENTS triangles of a regular lattice over
// it; the others are copied whole. With 2 segments that is one midpoint split (4
// triangles); with 4 it is two midpoint splits in a row (16), made at once as the
// lattice they give. Winding is kept.
// - The factor: the injected chain ("mf") runs once per source triangle, in the prepare
//   pass, at its centroid (modifier_factor.position there, element id = the triangle's
//   index over all surfaces, normal, colour, UVs and Custom0 averaged over the
//   corners). Above 0.5 the triangle splits; without factors the seed's 1 splits every
//   triangle. The generate pass reads the decision back from the map (see Runs).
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
//   the same answer); so do the 8 triangles of a refused cluster key (see Runs). A
//   surface whose cursor cannot be keyed gets no triangles. The prepare pass counts
//   the triangles left whole so in the output header's left_whole_triangles.
//
// Passes (one program per entry; entries defined as main):
// - MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS, per source surface: evaluates the factor,
//   inserts the keys of the triangles that split, numbers each new key's points after
//   those counted in the output header's vertex count, adds the surface's output
//   triangles to its triangle count (one add of each per subgroup's run) and keeps
//   its decisions in the cluster keys.
// - MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS_FINALIZE, once (either lattice): the header
//   for the pool: vertex count V + the points counted, the surface count and the
//   declared attributes; a surface without a cursor is emptied.
// - MAIN_SUBDIVIDE_GEOMETRY, per source surface once the pool placed the output: surface
//   0's dispatch copies the source vertices; every split triangle writes its inner
//   lattice points and its triangles, every whole one itself, and each edge's points
//   are written by the triangle that keyed the edge; a run's triangles are placed
//   together from one add to their surface's cursor. Nothing is written past the
//   placed counts; a refused placement writes nothing. The output triangles' order is
//   thus that of the source within a run, the runs in any order.
// GPU_THREADS_COUNT: the invocations that stride over the triangles (2048 groups of 64).
// No version line: the including template sets it and SUBDIVIDE_SEGMENTS (2 or 4, a
// plain integer for the preprocessor).
#ifndef GEOMETRY_SUBDIVIDE_KERNELS_GLSL
#define GEOMETRY_SUBDIVIDE_KERNELS_GLSL

#define GEOMETRY_VERTEX_MODIFIER_NAMES
#include <shaders/geometry/geometry_common.glsl>

#include <shaders/geometry/geometry_subdivide_map_start.glsl>
#define GPU_HASHMAP_START(key, capacity) subdivide_map_start(key, capacity)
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

// The placements of both headers' attributes, read once per invocation (they hold for
// the whole dispatch): first word and words per vertex; a step of 0 marks an attribute
// the source lacks or the output does not declare. Bones are never read or written.
uint subdivide_in_at[GEOMETRY_BUILTIN_ENTRIES];
uint subdivide_in_step[GEOMETRY_BUILTIN_ENTRIES];
uint subdivide_out_at[GEOMETRY_BUILTIN_ENTRIES];
uint subdivide_out_step[GEOMETRY_BUILTIN_ENTRIES];
uint subdivide_out_vertices;

void subdivide_load_layout()
{
	for (uint k = 0u; k < GEOMETRY_BUILTIN_ENTRIES; k++)
	{
		const bool in_has = k != GEO_UNCOPIED_ATTRIBUTE && geo_in_has(k);
		subdivide_in_at[k] = in_geometry.builtin_attributes[k].offset;
		subdivide_in_step[k] = in_has ? in_geometry.builtin_attributes[k].stride : 0u;
		const uint stride = out_geometry.builtin_attributes[k].stride;
		subdivide_out_at[k] = out_geometry.builtin_attributes[k].offset;
		subdivide_out_step[k] = k != GEO_UNCOPIED_ATTRIBUTE && stride >= GEO_ATTRIBUTE_WORDS[k] ? stride : 0u;
	}
	subdivide_out_vertices = out_geometry.vertex_count;
}

// Source reads; an absent attribute reads as vertex fetch gives it (normal (0, 0, 1),
// albedo 1, UVs and customs 0).
vec3 subdivide_read3(uint k, uint v)
{
	if (subdivide_in_step[k] == 0u)
		return k == 1u ? vec3(0.0, 0.0, 1.0) : (k == 2u ? vec3(1.0) : vec3(0.0));
	const uint i = subdivide_in_at[k] + v * subdivide_in_step[k];
	if (k == 0u)
		return vec3(in_coords.data[i], in_coords.data[i + 1u], in_coords.data[i + 2u]);
	if (k == 1u)
		return vec3(in_normals.data[i], in_normals.data[i + 1u], in_normals.data[i + 2u]);
	return vec3(in_albedo.data[i], in_albedo.data[i + 1u], in_albedo.data[i + 2u]);
}

vec2 subdivide_read2(uint k, uint v)
{
	if (subdivide_in_step[k] == 0u)
		return vec2(0.0);
	const uint i = subdivide_in_at[k] + v * subdivide_in_step[k];
	if (k == 3u)
		return vec2(in_uv0.data[i], in_uv0.data[i + 1u]);
	return vec2(in_uv1.data[i], in_uv1.data[i + 1u]);
}

uint subdivide_read1(uint k, uint v)
{
	if (subdivide_in_step[k] == 0u)
		return 0u;
	const uint i = subdivide_in_at[k] + v * subdivide_in_step[k];
	return k == 6u ? in_custom0.data[i] : in_custom1.data[i];
}

// Output writes; nothing for an undeclared attribute or a vertex past the count.
void subdivide_write3(uint k, uint o, vec3 value)
{
	if (subdivide_out_step[k] == 0u || o >= subdivide_out_vertices)
		return;
	const uint i = subdivide_out_at[k] + o * subdivide_out_step[k];
	if (k == 0u)
	{
		out_coords.data[i] = value.x;
		out_coords.data[i + 1u] = value.y;
		out_coords.data[i + 2u] = value.z;
	}
	else
	{
		out_normals.data[i] = value.x;
		out_normals.data[i + 1u] = value.y;
		out_normals.data[i + 2u] = value.z;
	}
}

void subdivide_write2(uint k, uint o, vec2 value)
{
	if (subdivide_out_step[k] == 0u || o >= subdivide_out_vertices)
		return;
	const uint i = subdivide_out_at[k] + o * subdivide_out_step[k];
	if (k == 3u)
	{
		out_uv0.data[i] = value.x;
		out_uv0.data[i + 1u] = value.y;
	}
	else
	{
		out_uv1.data[i] = value.x;
		out_uv1.data[i + 1u] = value.y;
	}
}

void subdivide_write1(uint k, uint o, uint bits)
{
	if (subdivide_out_step[k] == 0u || o >= subdivide_out_vertices)
		return;
	const uint i = subdivide_out_at[k] + o * subdivide_out_step[k];
	if (k == 6u)
		out_custom0.data[i] = bits;
	else
		out_custom1.data[i] = bits;
}

// Output vertex o := source vertex v, for every declared attribute (albedo is never
// declared); the custom words keep their bits.
void subdivide_store_copy(uint o, uint v)
{
	subdivide_write3(0u, o, subdivide_read3(0u, v));
	subdivide_write3(1u, o, subdivide_read3(1u, v));
	subdivide_write2(3u, o, subdivide_read2(3u, v));
	subdivide_write2(4u, o, subdivide_read2(4u, v));
	subdivide_write1(6u, o, subdivide_read1(6u, v));
	subdivide_write1(7u, o, subdivide_read1(7u, v));
}

float subdivide_blend1(uint k, uint v0, uint v1, uint v2, vec3 w)
{
	return w.x * uintBitsToFloat(subdivide_read1(k, v0)) + w.y * uintBitsToFloat(subdivide_read1(k, v1)) +
	       w.z * uintBitsToFloat(subdivide_read1(k, v2));
}

// Output vertex o := w.x v0 + w.y v1 + w.z v2, for every declared attribute.
void subdivide_store_blend(uint o, uint v0, uint v1, uint v2, vec3 w)
{
	if (o >= subdivide_out_vertices)
		return;
	subdivide_write3(0u, o, w.x * subdivide_read3(0u, v0) + w.y * subdivide_read3(0u, v1) + w.z * subdivide_read3(0u, v2));
	if (subdivide_out_step[1] != 0u)
	{
		vec3 n = w.x * subdivide_read3(1u, v0) + w.y * subdivide_read3(1u, v1) + w.z * subdivide_read3(1u, v2);
		subdivide_write3(1u, o, dot(n, n) > 0.0 ? normalize(n) : n);
	}
	if (subdivide_out_step[3] != 0u)
		subdivide_write2(3u, o, w.x * subdivide_read2(3u, v0) + w.y * subdivide_read2(3u, v1) + w.z * subdivide_read2(3u, v2));
	if (subdivide_out_step[4] != 0u)
		subdivide_write2(4u, o, w.x * subdivide_read2(4u, v0) + w.y * subdivide_read2(4u, v1) + w.z * subdivide_read2(4u, v2));
	if (subdivide_out_step[6] != 0u)
		subdivide_write1(6u, o, floatBitsToUint(subdivide_blend1(6u, v0, v1, v2, w)));
	if (subdivide_out_step[7] != 0u)
		subdivide_write1(7u, o, floatBitsToUint(subdivide_blend1(7u, v0, v1, v2, w)));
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
	const vec3 middle = (subdivide_read3(0u, a) + subdivide_read3(0u, b) + subdivide_read3(0u, c)) / 3.0;
	vec3 normal = subdivide_read3(1u, a) + subdivide_read3(1u, b) + subdivide_read3(1u, c);
	normal = dot(normal, normal) > 0.0 ? normalize(normal) : vec3(0.0, 0.0, 1.0);
	const vec3 albedo = subdivide_read3(2u, a) + subdivide_read3(2u, b) + subdivide_read3(2u, c);
	const vec2 uv0 = subdivide_read2(3u, a) + subdivide_read2(3u, b) + subdivide_read2(3u, c);
	const vec2 uv1 = subdivide_read2(4u, a) + subdivide_read2(4u, b) + subdivide_read2(4u, c);
	const float custom = subdivide_blend1(6u, a, b, c, vec3(1.0));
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

// --- Runs of triangles ---------------------------------------------------------------------

// A subgroup takes the triangles of a surface in runs of consecutive ones, a triangle
// per invocation in subgroup order. Per run it numbers the new points and places the
// output triangles with a subgroup scan and one atomic add (no workgroup barrier), and
// the prepare pass leaves the generate pass what it decided per triangle, so that the
// factor chain runs once per triangle: 4 bits each, one key of the map per 8 triangles
// (an aligned cluster of 8 invocations): bit 0 the triangle splits; bits 1, 2, 3 it
// inserted the key of its edge (a, b), (b, c), (c, a) and so writes that edge's points
// (each edge's points written once, whichever triangles use them). The 8 triangles of
// a key whose insert is refused stay whole and insert no other key. Subgroups of at
// least 8 invocations are assumed.
#define SUBDIVIDE_CLUSTER 8u

uint64_t subdivide_cluster_key(uint s, uint t)
{
	return (1ul << 63) | (uint64_t(0x40000000u | s) << 32) | uint64_t(t / SUBDIVIDE_CLUSTER);
}

#if defined(MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS) || defined(MAIN_SUBDIVIDE_GEOMETRY)
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_clustered : require

// This invocation's place among the workgroup's triangles: subgroup by subgroup, so
// that a subgroup's triangles are consecutive and clusters of 8 aligned.
uint subdivide_lane()
{
	return gl_SubgroupID * gl_SubgroupSize + gl_SubgroupInvocationID;
}

bool subdivide_cluster_leader()
{
	return (gl_SubgroupInvocationID & (SUBDIVIDE_CLUSTER - 1u)) == 0u;
}

// The place of count among the subgroup's (the sum over the invocations before this
// one) plus the first of the total taken from counter by one atomic add; all
// invocations of the subgroup call it.
#define SUBDIVIDE_SUBGROUP_TAKE(counter, count, result)                                   \
	{                                                                                     \
		const uint subdivide_before_ = subgroupExclusiveAdd(count);                       \
		const uint subdivide_total_ = subgroupAdd(count);                                 \
		uint subdivide_first_ = 0u;                                                       \
		if (subgroupElect() && subdivide_total_ != 0u)                                    \
			subdivide_first_ = atomicAdd(counter, subdivide_total_);                      \
		result = subgroupBroadcastFirst(subdivide_first_) + subdivide_before_;            \
	}
#endif

// --- Prepare ---------------------------------------------------------------------------------

// Inserts one key; a new one is listed with the points it takes and marks owned with
// bit. False when refused.
bool subdivide_reserve_key(uint64_t key, uint points, uint bit, inout uint slots[4], inout uint sizes[4],
                           inout uint listed, inout uint owned)
{
	uint slot;
	const uint status = gpu_hashmap_insert_key(key, slot);
	if (status == GPU_HASHMAP_FAILED)
		return false;
	if (status == GPU_HASHMAP_INSERTED)
	{
		slots[listed] = slot;
		sizes[listed] = points;
		listed++;
		owned |= bit;
	}
	return true;
}

#ifdef MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS
void MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS()
{
	const uint s = uint(subdivide_params.surface_index);
	if (s >= GEOMETRY_MAX_SURFACES)
		return;
	subdivide_load_layout();
	// Keyed first by the invocation that also keys the first cluster (it matters only to
	// a map that is all but full).
	if (gl_GlobalInvocationID.x == 0u)
		gpu_hashmap_insert(subdivide_cursor_key(s), 0u);
	const uint T = geo_in_triangles(s);
	const uint first_triangle = subdivide_first_triangle(s);
	for (uint start = gl_WorkGroupID.x * gl_WorkGroupSize.x; start < T; start += GPU_THREADS_COUNT)
	{
		const uint t = start + subdivide_lane();
		bool kept = true;
		uint cluster_slot = 0u;
		if (subdivide_cluster_leader() && t < T)
			kept = gpu_hashmap_insert_key(subdivide_cluster_key(s, t), cluster_slot) != GPU_HASHMAP_FAILED;
		kept = subgroupClusteredAnd(kept, SUBDIVIDE_CLUSTER);
		uint slots[4] = uint[](0u, 0u, 0u, 0u);
		uint sizes[4] = uint[](0u, 0u, 0u, 0u);
		uint listed = 0u;
		uint points = 0u;
		uint count = 0u;
		uint bits = 0u;
		bool left_whole = false;
		if (t < T)
		{
			uint a, b, c;
			const bool wanted = kept && subdivide_wants_split(s, t, first_triangle, a, b, c);
			bool split = wanted;
			if (split)
			{
				// Every edge is tried, so that the edges a refused triangle shares are
				// there for its neighbours as they would be without it.
				split = subdivide_reserve_key(subdivide_edge_key(a, b), SUBDIVIDE_EDGE_POINTS, 2u, slots, sizes, listed, bits) && split;
				split = subdivide_reserve_key(subdivide_edge_key(b, c), SUBDIVIDE_EDGE_POINTS, 4u, slots, sizes, listed, bits) && split;
				split = subdivide_reserve_key(subdivide_edge_key(c, a), SUBDIVIDE_EDGE_POINTS, 8u, slots, sizes, listed, bits) && split;
#if SUBDIVIDE_SEGMENTS > 2
				if (split)
					split = subdivide_reserve_key(subdivide_triangle_key(s, t), SUBDIVIDE_INNER_POINTS, 0u, slots, sizes, listed, bits);
#endif
			}
			bits |= split ? 1u : 0u;
			count = split ? SUBDIVIDE_SPLIT_TRIANGLES : 1u;
			for (uint i = 0u; i < listed; i++)
				points += sizes[i];
			left_whole = !kept || (wanted && !split);
		}
		// What the full map left whole is counted where the operator reads it back.
		const uint refused = subgroupAdd(left_whole ? 1u : 0u);
		if (subgroupElect() && refused != 0u)
			atomicAdd(out_geometry.left_whole_triangles, refused);
		const uint word = subgroupClusteredOr(bits << (4u * (gl_SubgroupInvocationID & (SUBDIVIDE_CLUSTER - 1u))), SUBDIVIDE_CLUSTER);
		if (subdivide_cluster_leader() && t < T && kept)
			gpu_hashmap_values[cluster_slot] = word;
		// The run's new points are numbered after the points counted so far.
		uint first_point;
		SUBDIVIDE_SUBGROUP_TAKE(out_geometry.vertex_count, points, first_point);
		first_point += in_geometry.vertex_count;
		const uint produced = subgroupAdd(count);
		if (subgroupElect() && produced != 0u)
			atomicAdd(out_geometry.surface_triangle_count[s], produced);
		for (uint i = 0u; i < listed; i++)
		{
			gpu_hashmap_values[slots[i]] = first_point;
			first_point += sizes[i];
		}
	}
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

// Writes the edge's points, lower vertex to higher, from the first one, base.
void subdivide_write_edge(uint u, uint w, uint base)
{
	const uint lo = min(u, w);
	const uint hi = max(u, w);
	for (uint k = 1u; k < SUBDIVIDE_N; k++)
	{
		const float f = float(k) / float(SUBDIVIDE_N);
		subdivide_store_blend(base + k - 1u, lo, hi, lo, vec3(1.0 - f, f, 0.0));
	}
}

// The first point of the edge (u, w) when the triangle splits (needed) or owns the edge
// (its points written here); false when the edge has no key.
bool subdivide_edge(uint u, uint w, bool split, bool owned, out uint base)
{
	base = 0u;
	if (!split && !owned)
		return true;
	if (!gpu_hashmap_lookup(subdivide_edge_key(u, w), base))
		return false;
	if (owned)
		subdivide_write_edge(u, w, base);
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
	subdivide_load_layout();
	const uint V = in_geometry.vertex_count;
	if (s == 0u)
		for (uint v = gl_GlobalInvocationID.x; v < V && v < subdivide_out_vertices; v += GPU_THREADS_COUNT)
			subdivide_store_copy(v, v);

	uint cursor;
	if (!gpu_hashmap_find(subdivide_cursor_key(s), cursor))
		return;
	const uint capacity = out_geometry.surface_triangle_count[s];
	const uint out_first = geo_out_surface_first_index(s);
	const uint T = geo_in_triangles(s);
	const uint S = SUBDIVIDE_N;
	for (uint start = gl_WorkGroupID.x * gl_WorkGroupSize.x; start < T; start += GPU_THREADS_COUNT)
	{
		const uint t = start + subdivide_lane();
		bool kept = true;
		uint word = 0u;
		if (subdivide_cluster_leader() && t < T)
			kept = gpu_hashmap_lookup(subdivide_cluster_key(s, t), word);
		kept = subgroupClusteredAnd(kept, SUBDIVIDE_CLUSTER);
		word = subgroupClusteredOr(word, SUBDIVIDE_CLUSTER);
		const uint bits = kept && t < T ? (word >> (4u * (gl_SubgroupInvocationID & (SUBDIVIDE_CLUSTER - 1u)))) & 15u : 0u;
		uint a = 0u, b = 0u, c = 0u;
		uvec3 edges = uvec3(0u);
		uint inner = 0u;
		bool split = (bits & 1u) != 0u;
		uint count = 0u;
		if (t < T)
		{
			subdivide_in_triangle(s, t, a, b, c);
			split = subdivide_edge(a, b, split, (bits & 2u) != 0u, edges.x) && split;
			split = subdivide_edge(b, c, split, (bits & 4u) != 0u, edges.y) && split;
			split = subdivide_edge(c, a, split, (bits & 8u) != 0u, edges.z) && split;
#if SUBDIVIDE_SEGMENTS > 2
			if (split)
				split = gpu_hashmap_lookup(subdivide_triangle_key(s, t), inner);
#endif
			count = split ? SUBDIVIDE_SPLIT_TRIANGLES : 1u;
		}
		uint at;
		SUBDIVIDE_SUBGROUP_TAKE(gpu_hashmap_values[cursor], count, at);
		if (count != 0u && at + count <= capacity)
		{
			uint o = out_first + 3u * at;
			if (!split)
			{
				out_indices.data[o] = a;
				out_indices.data[o + 1u] = b;
				out_indices.data[o + 2u] = c;
			}
			else
			{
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
	}
}
#endif

#endif
