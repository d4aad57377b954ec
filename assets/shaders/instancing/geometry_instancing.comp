#version 460
// Geometry instancing: instances on the faces a renderer transformed into the ray-traced
// scene this frame (world positions). Two entries, each built with its define set to
// "main":
//   MAIN_RANDOM_FACE_AS_SOURCE  "replicas" candidates (the dispatched count); candidate
//       id has the hash h = geometry_hash(seed, id); its face is h modulo the faces of
//       the entries [first_entry, first_entry + entry_count), counted in entry order;
//       its point has the barycentrics u = unit(h, 1), v = unit(h, 2), folded back
//       into the triangle (1 - u, 1 - v) when u + v > 1.
//   MAIN_STATIC_FACE_AS_SOURCE  one candidate per face of first_entry alone, at the
//       face's centroid, id and hash from the face number (dispatched indirectly from the
//       entry's face count).
// Rules both share (C++ twin: geometry_instancing_place in instancing_geometry.cpp):
// - A face's normal is normalize(cross(b - a, c - a)); faces whose area is below
//   "min face size" spawn nothing.
// - The point moves "surface distance" along the normal. The instance's +Y is the
//   normal, +X the normalised cross of the normal with the world X axis (Z when the
//   normal is within 0.9 of X), +Z = X x Y; the axes are scaled by "Scale".
// - Spawn factors see the candidate point; a candidate whose factor is 0 or less is not
//   spawned. "alpha to modifier factor" on: the colour's alpha is that factor clamped to
//   0 .. 1 (else 1); the colour is otherwise white.
// - Duplicate elimination (either switch on): the key is the position cell
//   round(p / "Position Decimation") (14 bits per axis, wrapped) when "Position Based",
//   and the normal cell round(n x "Normal Decimation") (7 bits per axis) when "Normal
//   Based"; the first candidate to insert its key keeps its cell, the others spawn
//   nothing. A full table lets the candidate through.
// - Instances take slots in claim order; at most "replicas" are written.
#define INSTANCE_PARAMS_WRITABLE
#include <shaders/instance_modifiers/instance_modifier_common.glsl>
// The transformed data as the mesh proximity factor declares it, so that a factor of
// that kind spliced in below shares these blocks instead of declaring them twice.
#include <shaders/modifier_factor/mesh_proximity_factor_inl.comp>

#define GPU_HASHMAP_KEYS_BLOCK DuplicateEliminationHashMapKeysBuffer
#define GPU_HASHMAP_KEYS_ONLY
#include <shaders/hashmap.glsl>

layout (local_size_x = 64) in;

layout (std140) uniform ProcessInstanceModifiersParamsBuffer
{
	uint process_count;
};

layout (std140) uniform InstancingGeneratorParamsBuffer
{
	int seed;                          // 0
	int first_entry;                   // 4
	int entry_count;                   // 8
	float surface_distance;            // 12
	vec3 instance_scale;               // 16
	int alpha_to_modifier_factor;      // 28
	vec3 position_decimation;          // 32
	int position_based;                // 44
	vec3 inverse_position_decimation;  // 48
	float normal_decimation;           // 60
	float inverse_normal_decimation;   // 64
	int normal_based;                  // 68
	float min_face_size;               // 72
	int reserved76;                    // 76
} geometry_params;

#ifdef INLINE_MODIFIERS_PARAMS_BLOCK
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>
#endif

uint geometry_hash(int s, uint id)
{
	return prt_hash(id ^ prt_hash(uint(s) + 0x9e3779b9u));
}

// Faces of one entry, bounded by the stored indices.
uint geometry_entry_faces(uint e)
{
	if (e >= uint(mesh_proximity_locations.length()))
		return 0u;
	RaytraceLocation location = mesh_proximity_locations[e];
	uint stored = uint(mesh_proximity_indices.length());
	uint last = min(location.first_index + location.index_count, stored);
	return last > location.first_index ? (last - location.first_index) / 3u : 0u;
}

// The corners of face f of entry e; false when they lie outside the stored data.
bool geometry_face(uint e, uint f, out vec3 a, out vec3 b, out vec3 c)
{
	a = vec3(0.0);
	b = vec3(0.0);
	c = vec3(0.0);
	RaytraceLocation location = mesh_proximity_locations[e];
	uint i = location.first_index + 3u * f;
	if (i + 2u >= uint(mesh_proximity_indices.length()))
		return false;
	uvec3 corner = uvec3(mesh_proximity_indices[i], mesh_proximity_indices[i + 1u], mesh_proximity_indices[i + 2u]);
	if (any(greaterThanEqual(corner, uvec3(location.vertex_count))))
		return false;
	uvec3 v = corner + uvec3(location.first_vertex);
	if (any(greaterThanEqual(v, uvec3(uint(mesh_proximity_vertices.length())))))
		return false;
	a = mesh_proximity_vertices[v.x].position;
	b = mesh_proximity_vertices[v.y].position;
	c = mesh_proximity_vertices[v.z].position;
	return true;
}

// 14 bits of a wrapped signed cell.
uint64_t geometry_cell_bits(float cell, uint bits)
{
	float bounded = clamp(cell, -1.0e9, 1.0e9);  // infinities and huge cells stay integers
	int i = int(bounded);
	return uint64_t(uint(i) & ((1u << bits) - 1u));
}

// True when the candidate keeps its cell (or elimination is off).
bool geometry_keeps_cell(vec3 p, vec3 n)
{
	if (geometry_params.position_based == 0 && geometry_params.normal_based == 0)
		return true;
	uint64_t key = 0ul;
	if (geometry_params.position_based != 0)
	{
		vec3 cell = floor(p * geometry_params.inverse_position_decimation + 0.5);
		key |= geometry_cell_bits(cell.x, 14u) | (geometry_cell_bits(cell.y, 14u) << 14) |
			(geometry_cell_bits(cell.z, 14u) << 28);
	}
	if (geometry_params.normal_based != 0)
	{
		vec3 cell = floor(n * geometry_params.normal_decimation + 0.5);
		key |= (geometry_cell_bits(cell.x, 7u) << 42) | (geometry_cell_bits(cell.y, 7u) << 49) |
			(geometry_cell_bits(cell.z, 7u) << 56);
	}
	uint slot;
	return gpu_hashmap_insert_key(key, slot) != GPU_HASHMAP_FOUND;
}

// Places, filters and writes one candidate on the triangle (a, b, c).
void geometry_spawn(uint id, uint h, vec3 a, vec3 b, vec3 c, bool at_centroid)
{
	vec3 e1 = b - a;
	vec3 e2 = c - a;
	vec3 n = cross(e1, e2);
	float len = length(n);
	if (0.5 * len < geometry_params.min_face_size)
		return;
	n = len > 0.0 ? n / len : vec3(0.0, 1.0, 0.0);
	float u = 1.0 / 3.0;
	float v = 1.0 / 3.0;
	if (!at_centroid)
	{
		u = instance_random_unit(h, 1u);
		v = instance_random_unit(h, 2u);
		if (u + v > 1.0)
		{
			u = 1.0 - u;
			v = 1.0 - v;
		}
	}
	vec3 p = a + e1 * u + e2 * v + n * geometry_params.surface_distance;

	ModifierFactor modifier_factor = modifier_factor_seed(p, int(id));
#ifdef INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#endif
	float spawn_factor = modifier_factor.factor;
	if (!(spawn_factor > 0.0))
		return;
	if (!geometry_keeps_cell(p, n))
		return;
	uint slot;
	if (!instance_claim(slot))
		return;

	vec3 helper = abs(n.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 0.0, 1.0);
	vec3 x = normalize(cross(n, helper));
	vec3 z = cross(x, n);
	vec3 s = geometry_params.instance_scale;
	InstanceRecord instance;
	instance.m0 = vec4(x.x * s.x, n.x * s.y, z.x * s.z, p.x);
	instance.m1 = vec4(x.y * s.x, n.y * s.y, z.y * s.z, p.y);
	instance.m2 = vec4(x.z * s.x, n.z * s.y, z.z * s.z, p.z);
	instance.color = vec4(1.0, 1.0, 1.0, geometry_params.alpha_to_modifier_factor != 0 ? clamp(spawn_factor, 0.0, 1.0) : 1.0);
	instance.hash = h;
	instance.card = 0u;

	modifier_factor = modifier_factor_seed(p, int(id));
	VertexInput vtx_input = instance_vertex_input(instance);
	CoordinateSystemTrasforms cs_transforms = instance_cs_transforms(instance);
#ifdef INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>
#endif
	instance_store(slot, instance);
}

#ifdef MAIN_RANDOM_FACE_AS_SOURCE
void MAIN_RANDOM_FACE_AS_SOURCE()
{
	if (geometry_params.first_entry < 0 || geometry_params.entry_count <= 0)
		return;
	uint first = uint(geometry_params.first_entry);
	uint last = first + uint(geometry_params.entry_count);
	uint total = 0u;
	for (uint e = first; e < last; e++)
		total += geometry_entry_faces(e);
	if (total == 0u)
		return;
	for (uint id = gl_GlobalInvocationID.x; id < process_count; id += instance_walk_stride())
	{
		uint h = geometry_hash(geometry_params.seed, id);
		uint f = h % total;
		uint e = first;
		for (; e < last; e++)
		{
			uint faces = geometry_entry_faces(e);
			if (f < faces)
				break;
			f -= faces;
		}
		vec3 a, b, c;
		if (e < last && geometry_face(e, f, a, b, c))
			geometry_spawn(id, h, a, b, c, false);
	}
}
#endif

#ifdef MAIN_STATIC_FACE_AS_SOURCE
void MAIN_STATIC_FACE_AS_SOURCE()
{
	if (geometry_params.first_entry < 0)
		return;
	uint e = uint(geometry_params.first_entry);
	uint faces = geometry_entry_faces(e);
	for (uint f = gl_GlobalInvocationID.x; f < faces; f += instance_walk_stride())
	{
		vec3 a, b, c;
		if (geometry_face(e, f, a, b, c))
			geometry_spawn(f, geometry_hash(geometry_params.seed, f), a, b, c, true);
	}
}
#endif
