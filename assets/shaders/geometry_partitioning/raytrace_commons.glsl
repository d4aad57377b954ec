// Records of the ray-traced scene shared by the partitioning, the draw-indirect
// generation, the ray tracer's passes and the ray-traced shadow buffers. Types,
// constants and pure helpers; every includer declares the buffers it binds itself,
// except for two opt-in sections at the end:
// - RT_SETUP_BINDING: the "RTSetupBuffer" block (RTSetup) and the camera helpers.
// - RT_TRACE_SCENE: the scene's buffers, read-only under the names
//   buffer_bindings_add_raytrace_scene binds plus "buff_grid_marker" and
//   "s_grid_marker", and the grid walk with its triangle test (rt_trace).
#ifndef RAYTRACE_COMMONS_GLSL
#define RAYTRACE_COMMONS_GLSL

// Where one submitted entry lies in the transformed data: 64 bytes per entry, entry i at
// byte 64 * i of "TransformedDataLocationBuffer". The partitioning writes them.
struct RaytraceLocation
{
	uint first_vertex;    // first vertex in "GeometryRaytrace" (vertex index)
	uint vertex_count;
	uint first_index;     // first index in "TransformedDataIndices"
	uint index_count;
	uint first_face;      // first face in "TransformedDataFaces"
	uint face_count;
	uint flags;           // RAYTRACE_LOCATION_* bits
	uint material_index;  // the frame material index of the entry's surface
	vec3 bounds_min;
	uint reserved0;
	vec3 bounds_max;
	uint reserved1;
};

// The entry is traced (reflections, transparency).
#define RAYTRACE_LOCATION_REFLECT 0x1u
// The entry is voxelized.
#define RAYTRACE_LOCATION_VOXELIZE 0x2u

// "TransformGeometryParamsBuffer": 144 bytes of CPU data. Each pass fills its own words;
// words a pass leaves unset are 0.
struct TransformGeometryParams
{
	uvec4 grid_setup;          // 0: 3 vertex indices per face, coarse-mark mip 2, grid 2x deeper than wide
	uint vertex_limit;         // 16: most transformed vertices (RT_PARTITION_VERTEX_LIMIT)
	uint list_limit;           // 20: most face-list words (RT_PARTITION_LIST_LIMIT)
	uint reserved24;           // 24
	uint reserved28;           // 28
	uint entry_index;          // 32: the scene's entry count when written
	uint surface_index;        // 36: surfaces of the object submitted before this one
	uint voxelize;             // 40
	uint raytrace;             // 44
	uint geometry_surface;     // 48: the surface's index in its geometry (submission)
	uint reserved52;           // 52
	uint material_index;       // 56
	uint has_normals;          // 60
	uint finalize;             // 64
	uint auto_bounds;          // 68
	uint reserved72;           // 72
	uint compute_bounds;       // 76
	vec4 bounds[4];            // 80: xyz a corner, w unused
};


// --- The cell scheme -------------------------------------------------------------------
// The scene box (below) is cut into a grid of 64 x 64 x 128 cells. Per frame:
// - "GridMarkers[txt]" (r32ui, 3D, full mip chain): mip 0 holds each cell's face count
//   (the Count pass adds one per face that overlaps the cell); mip 2 (16 x 16 x 32)
//   holds 1 for each block of 4 x 4 x 4 cells with any face, so a ray can skip empty
//   blocks. Both are cleared to 0 before counting.
// - "GridMarkers[buff]": word c is the first word of cell c's face list in
//   "FacesLinkedListBuffer" after the header (RT_NO_LIST: the cell has no list, empty or
//   dropped), written by the allocation.
// - "FacesLinkedListTailsBuffer" ("GeometryIndicesListTails"): word c counts the faces
//   written into cell c's list (the Render pass's fill cursor). The allocation starts it
//   at 0 for each cell it gives a list; the words of other cells are left as they were.
// - "FacesLinkedListBuffer" ("GeometryIndicesList"): a 32-byte header
//   (RaytraceFaceListHeader), then the lists: cell c's list holds its face count of
//   face indices (into "TransformedDataFacesBuffer") from its first word.
// Cell c of cell (x, y, z) is x + 64 * (y + 64 * z).
#define RT_GRID_SIZE uvec3(64u, 64u, 128u)
#define RT_COARSE_MIP 2
#define RT_NO_LIST 0xFFFFFFFFu
#define RT_PARTITION_VERTEX_LIMIT 30000000u
#define RT_PARTITION_LIST_LIMIT 50000000u
#define RT_FAR 3.0e38
#define RT_MIN_EXTENT 1.0e-3

// One transformed vertex in "GeometryRaytrace" ("TransformedDataGeometryBuffer",
// "InVertexBuffer"): world position and normal, 32 bytes.
struct RaytraceVertex
{
	vec3 position;
	uint entry;   // the entry of the object's first surface
	vec3 normal;
	uint reserved;
};

// "BBoxBuffer" (224 bytes; "BBoxBufferReadback" is its copy): the box accumulated from
// the frame's surfaces as order-preserving uints (rt_order_float), then the scene box
// the finalize derives from it (minimum at byte 128, maximum at 144) with the grid's
// cell size and its inverse.
struct RaytraceBBox
{
	uint accumulated_min[3];   // 0
	uint accumulated;          // 12: 1 once a surface added its box
	uint accumulated_max[3];   // 16
	uint accumulated_max_w;    // 28
	uvec4 reserved_words[6];   // 32
	vec3 box_min;              // 128
	uint box_min_w;
	vec3 box_max;              // 144
	uint box_max_w;
	vec3 cell_size;            // 160
	uint entries;              // 172: entries of the frame
	vec3 inverse_cell_size;    // 176
	uint reserved;
	uvec4 tail[2];             // 192
};

// The first 32 bytes of "FacesLinkedListBuffer" (copied to
// "FaceIndicesListHeaderBufferReadback").
struct RaytraceFaceListHeader
{
	uint allocated;       // list words handed out this frame
	uint overflow;        // 1 when a cell's list did not fit and was dropped
	uint dropped;         // faces left out of the lists
	uint capacity;        // list words there is room for
	uint occupied_cells;  // cells with a list
	uint wide_faces;      // faces the counting queued for group-wide sorting (may pass the queue's room)
	uint reserved1;
	uint reserved2;
};

uint rt_cell_index(uvec3 cell)
{
	return cell.x + RT_GRID_SIZE.x * (cell.y + RT_GRID_SIZE.y * cell.z);
}

// Floats as uints whose unsigned order is the floats' order (for atomic min and max).
uint rt_order_float(float f)
{
	uint u = floatBitsToUint(f);
	return (u & 0x80000000u) != 0u ? ~u : (u | 0x80000000u);
}

float rt_unorder_float(uint u)
{
	return uintBitsToFloat((u & 0x80000000u) != 0u ? (u & 0x7FFFFFFFu) : ~u);
}

// Vertices of an object of `per_instance` vertices drawn `instances` times that fit
// from `first` under the limit; 0 when not all of them fit.
uint rt_object_vertex_count(uint per_instance, uint instances, uint first, uint limit)
{
	uint count = per_instance * instances;
	if (instances != 0u && count / instances != per_instance)
		return 0u;
	return (first <= limit && count <= limit - first) ? count : 0u;
}

// Whether the triangle (a, b, c) overlaps the unit cell centred at centre (all in cell
// units): separating axis test over the cell's axes, the triangle's normal and the nine
// edge cross products. The C++ twin is the tests' reference binning.
bool rt_triangle_overlaps_cell(vec3 centre, vec3 a, vec3 b, vec3 c)
{
	const float h = 0.5;
	vec3 v0 = a - centre;
	vec3 v1 = b - centre;
	vec3 v2 = c - centre;
	vec3 lo = min(v0, min(v1, v2));
	vec3 hi = max(v0, max(v1, v2));
	if (any(greaterThan(lo, vec3(h))) || any(lessThan(hi, vec3(-h))))
		return false;
	vec3 e[3] = vec3[3](v1 - v0, v2 - v1, v0 - v2);
	vec3 n = cross(e[0], e[1]);
	float d = dot(n, v0);
	float r = h * (abs(n.x) + abs(n.y) + abs(n.z));
	if (abs(d) > r)
		return false;
	for (int i = 0; i < 3; i++)
	{
		for (int k = 0; k < 3; k++)
		{
			vec3 unit = vec3(0.0);
			unit[k] = 1.0;
			vec3 axis = cross(unit, e[i]);
			float p0 = dot(v0, axis);
			float p1 = dot(v1, axis);
			float p2 = dot(v2, axis);
			float radius = h * (abs(axis.x) + abs(axis.y) + abs(axis.z));
			if (min(p0, min(p1, p2)) > radius || max(p0, max(p1, p2)) < -radius)
				return false;
		}
	}
	return true;
}

// --- The camera block --------------------------------------------------------------------
// "RTSetupBuffer" (240 bytes, CPU data; C++ twin RTSetup in
// src/engine/renderer/rt_setup.h). Bytes 200 .. 235 are shared by the ray tracer's
// passes and the shadow-buffer trace, each with its own use of some words:
//   200 trace_range        longest primary ray (the shadow trace: 1000, its rays' limit
//                          towards a directional light)
//   204 secondary_range    longest ray after a bounce (unused while MAX_BOUNCES is 1)
//   208 pass_word          the ray tracer: "roughness clamp" as float bits
//                          (rt_setup_roughness_clamp); the shadow trace: the light's
//                          index in the light list (rt_setup_light_index)
//   212 envmap_intensity   the ray tracer's "envmap intensity"; 0 for shadows
//   216 light_count        lights in the light list (a light index must be below it)
//   220 start_distance     rays start this far off the surface they leave ("start
//                          surface distance"; 0.01 for shadows)
//   224 select_mask        material flags: the ray tracer traces the pixels whose material
//                          has one of them (RT_SELECT_* of rt_material_select.glsl, -1 for
//                          none); the shadow trace lets rays pass through the faces whose
//                          material has one (32: transparency materials cast no
//                          ray-traced shadow)
//   228 reflection_pass    1 for the reflection passes, else 0
//   232 gradient_row       row of the "Reflection Gradient", -1 without one
struct RTSetup
{
	mat4  projection;           // 0: the camera's projection
	mat4  camera_world;         // 64: camera to world
	vec3  camera_position;      // 128
	uint  camera_valid;         // 140: 1
	vec4  frustum;              // 144: 2t a, 2t, t a, t (t = tan(fov / 2), a = 16 / 9)
	vec4  near_far;             // 160: 0, far, near far, far - near
	vec2  jitter;               // 176: the projection's off-centre terms (row 0 and 1, column 2)
	vec2  render_size;          // 184: W, H
	uvec2 grid_marker_address;  // 192: device address of "GridMarkers[buff]" (low, high word)
	float trace_range;          // 200
	float secondary_range;      // 204
	uint  pass_word;            // 208
	float envmap_intensity;     // 212
	uint  light_count;          // 216
	float start_distance;       // 220
	int   select_mask;          // 224
	uint  reflection_pass;      // 228
	int   gradient_row;         // 232
	uint  reserved236;          // 236
};

#define RT_SETUP_SELECT_NONE (-1)

float rt_setup_roughness_clamp(RTSetup setup)
{
	return uintBitsToFloat(setup.pass_word);
}

uint rt_setup_light_index(RTSetup setup)
{
	return setup.pass_word;
}

// View-space position of a pixel centre at a depth of the depth target (the camera
// looks along +z here; the same formulas as deferred_shared.glsl's).
vec3 rt_setup_view_position(RTSetup setup, vec2 pixel_centre, float depth)
{
	vec2 uv = pixel_centre / setup.render_size;
	vec2 ndc = vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0) - setup.jitter;
	float z = setup.near_far.z / max(setup.near_far.y - depth * setup.near_far.w, 1e-20);
	return vec3(ndc.x * setup.frustum.z * z, ndc.y * setup.frustum.w * z, z);
}

vec3 rt_setup_world_position(RTSetup setup, vec2 pixel_centre, float depth)
{
	return (setup.camera_world * vec4(rt_setup_view_position(setup, pixel_centre, depth), 1.0)).xyz;
}

// --- Hit records ----------------------------------------------------------------------
// The ray tracer's rgba32f hit images ("imOutHitDirectionPrimitiveID" and the textures
// the shade and merge passes read): xyz the hit point minus the ray's origin (the
// direction scaled by the hit distance), w the hit face's index in
// "TransformedDataFacesBuffer" as float bits; w with all bits set (RT_HIT_NONE) is no
// hit, which is what the ray tracer clears the images to.
#define RT_HIT_NONE 0xFFFFFFFFu

vec4 rt_hit_record(vec3 direction, float t, uint face)
{
	return vec4(direction * t, uintBitsToFloat(face));
}

vec4 rt_hit_record_none()
{
	return vec4(0.0, 0.0, 0.0, uintBitsToFloat(RT_HIT_NONE));
}

bool rt_hit_record_is_hit(vec4 record)
{
	return floatBitsToUint(record.w) != RT_HIT_NONE;
}

uint rt_hit_record_face(vec4 record)
{
	return floatBitsToUint(record.w);
}

// --- Dispatch elements ----------------------------------------------------------------
// "buff_dispatch_elements": TILE words, one per RT_TILE_SIZE x RT_TILE_SIZE tile (row by
// row, tile (c, r) at word c + columns r), each the number of pixels the tile lists;
// then W x H words of listed pixels. The pixels of tile (c, r) start at word
// tiles + 64 W r + c 64 h (h the tile row's height, 64 but for a shorter last row): each
// tile row owns the W h words its pixels could fill, cut into the tiles' shares, so a
// tile row's list lies in one run and every pixel has a word. A listed pixel is
// x | y << 16. The builders fill their tile's words with shared-memory atomics; the
// tracers walk their tile row's run with a grid stride (rt_dispatch_row_element), so
// neither depends on the wave width. The ray tracer's compute trace instead hands out
// its list's slots through a counter in the high half of word 0 while it runs (tile 0's
// count, at most 4096, keeps the low half); such a list is traced once.
#define RT_TILE_SIZE 64u

uint rt_dispatch_tile_columns(uvec2 size)
{
	return (size.x + RT_TILE_SIZE - 1u) / RT_TILE_SIZE;
}

uint rt_dispatch_tile_rows(uvec2 size)
{
	return (size.y + RT_TILE_SIZE - 1u) / RT_TILE_SIZE;
}

uint rt_dispatch_tile_count(uvec2 size)
{
	return rt_dispatch_tile_columns(size) * rt_dispatch_tile_rows(size);
}

// Height of tile row r.
uint rt_dispatch_row_height(uvec2 size, uint row)
{
	return min(RT_TILE_SIZE, size.y - min(size.y, row * RT_TILE_SIZE));
}

// First word of tile (column, row)'s pixels.
uint rt_dispatch_tile_base(uvec2 size, uint column, uint row)
{
	return rt_dispatch_tile_count(size) + RT_TILE_SIZE * size.x * row +
	       column * RT_TILE_SIZE * rt_dispatch_row_height(size, row);
}

uint rt_dispatch_pack_pixel(uvec2 pixel)
{
	return pixel.x | (pixel.y << 16);
}

uvec2 rt_dispatch_unpack_pixel(uint element)
{
	return uvec2(element & 0xFFFFu, element >> 16);
}

// Slot `slot` of tile row `row`'s run (W h slots): its tile column and the slot's
// index within that tile's share; the slot holds a listed pixel when the index is below
// the tile's count.
uvec2 rt_dispatch_row_slot(uvec2 size, uint row, uint slot)
{
	uint share = RT_TILE_SIZE * max(rt_dispatch_row_height(size, row), 1u);
	return uvec2(slot / share, slot % share);
}

// --- Grid walk and triangle test ------------------------------------------------------

// A walk visits each of the grid's cells at most once and skips empty 4 x 4 x 4 blocks
// in one step: at most 64 + 64 + 128 cell steps and as many block steps.
#define RT_WALK_STEP_LIMIT 512

// Ray against triangle (a, b, c), both sides (Moller-Trumbore): the distance along the
// ray in units of |direction| and the barycentrics of b and c.
bool rt_intersect_triangle(vec3 origin, vec3 direction, vec3 a, vec3 b, vec3 c, out float t, out vec2 barycentrics)
{
	t = 0.0;
	barycentrics = vec2(0.0);
	vec3 e1 = b - a;
	vec3 e2 = c - a;
	vec3 p = cross(direction, e2);
	float det = dot(e1, p);
	if (det == 0.0)
		return false;
	float inv = 1.0 / det;
	vec3 s = origin - a;
	float u = dot(s, p) * inv;
	if (u < 0.0 || u > 1.0)
		return false;
	vec3 q = cross(s, e1);
	float v = dot(direction, q) * inv;
	if (v < 0.0 || u + v > 1.0)
		return false;
	t = dot(e2, q) * inv;
	barycentrics = vec2(u, v);
	return true;
}

struct RtHit
{
	float t;             // along the ray, in units of |direction|
	uint  face;          // in "TransformedDataFacesBuffer"; RT_HIT_NONE without a hit
	vec2  barycentrics;  // of the face's second and third corners
};

#ifdef RT_SETUP_BINDING
layout (std140, row_major) uniform RTSetupBuffer
{
	RTSetup rt_setup;
};
#endif

#ifdef RT_TRACE_SCENE
layout (std430) readonly buffer BBoxBuffer
{
	RaytraceBBox rt_bbox;
};
layout (std430) readonly buffer TransformedDataGeometryBuffer
{
	RaytraceVertex rt_vertices[];
};
layout (std430) readonly buffer TransformedDataIndexBuffer
{
	uint rt_indices[];
};
layout (std430) readonly buffer TransformedDataFacesBuffer
{
	uint rt_face_entries[];
};
layout (std430) readonly buffer TransformedDataLocationBuffer
{
	RaytraceLocation rt_locations[];
};
layout (std430) readonly buffer FacesLinkedListBuffer
{
	RaytraceFaceListHeader rt_list_header;
	uint rt_list_words[];
};
// "GridMarkers[buff]": each cell's first list word.
layout (std430) readonly buffer buff_grid_marker
{
	uint rt_cell_first[];
};
// "GridMarkers[txt]": mip 0 the cells' face counts, RT_COARSE_MIP the blocks' marks.
uniform usampler3D s_grid_marker;

// A face's entry (its location record's index); RT_HIT_NONE past the bound faces.
uint rt_face_entry(uint face)
{
	return face < uint(rt_face_entries.length()) ? rt_face_entries[face] : RT_HIT_NONE;
}

// The frame material index of a face's surface; RT_HIT_NONE when the face is unknown.
uint rt_face_material(uint face)
{
	uint entry = rt_face_entry(face);
	return entry < uint(rt_locations.length()) ? rt_locations[entry].material_index : RT_HIT_NONE;
}

// A face's world-space corners; false for a face or vertex past the bound data.
bool rt_face_corners(uint face, out vec3 a, out vec3 b, out vec3 c)
{
	a = vec3(0.0);
	b = vec3(0.0);
	c = vec3(0.0);
	uint entry = rt_face_entry(face);
	if (entry >= uint(rt_locations.length()) || 3u * face + 2u >= uint(rt_indices.length()))
		return false;
	uint first = rt_locations[entry].first_vertex;
	uint count = rt_locations[entry].vertex_count;
	uint stored = uint(rt_vertices.length());
	uvec3 corner = uvec3(rt_indices[3u * face], rt_indices[3u * face + 1u], rt_indices[3u * face + 2u]);
	if (any(greaterThanEqual(corner, uvec3(count))) || first > stored || any(greaterThanEqual(corner, uvec3(stored - first))))
		return false;
	a = rt_vertices[first + corner.x].position;
	b = rt_vertices[first + corner.y].position;
	c = rt_vertices[first + corner.z].position;
	return true;
}

// Faces a walk ignores: define RT_FACE_PASSES(face) before the include to let rays pass
// through some faces (the shadow trace passes through materials of the select mask).
#ifndef RT_FACE_PASSES
#define RT_FACE_PASSES(face) false
#endif

// The faces of one cell against the ray; keeps the nearest in hit (t in [t_min, hit.t)).
// Returns true as soon as one is found when any_hit.
bool rt_walk_cell(ivec3 cell, vec3 origin, vec3 direction, float t_min, bool any_hit, inout RtHit hit)
{
	uint index = rt_cell_index(uvec3(cell));
	uint first = index < uint(rt_cell_first.length()) ? rt_cell_first[index] : RT_NO_LIST;
	if (first == RT_NO_LIST)
		return false;
	uint stored = min(uint(rt_list_words.length()), rt_list_header.capacity);
	uint count = texelFetch(s_grid_marker, cell, 0).x;
	if (first >= stored)
		return false;
	count = min(count, stored - first);
	bool found = false;
	for (uint k = 0u; k < count; k++)
	{
		uint face = rt_list_words[first + k];
		vec3 a, b, c;
		if (!rt_face_corners(face, a, b, c) || RT_FACE_PASSES(face))
			continue;
		float t;
		vec2 uv;
		if (rt_intersect_triangle(origin, direction, a, b, c, t, uv) && t >= t_min && t < hit.t)
		{
			hit.t = t;
			hit.face = face;
			hit.barycentrics = uv;
			found = true;
			if (any_hit)
				return true;
		}
	}
	return found;
}

float rt_min3(vec3 v)
{
	return min(v.x, min(v.y, v.z));
}

float rt_max3(vec3 v)
{
	return max(v.x, max(v.y, v.z));
}

int rt_min_axis(vec3 v)
{
	return (v.x <= v.y && v.x <= v.z) ? 0 : (v.y <= v.z ? 1 : 2);
}

// Walks the ray origin + t direction (world space, t in [t_min, t_max]) through the
// grid cells of the scene box, nearest first, testing each listed face of each cell it
// crosses. any_hit: stops at the first face found (shadow rays); otherwise the nearest
// face. A face spans several cells, so a hit beyond the current cell is kept until the
// walk passes it. Rays outside the box hit nothing.
bool rt_trace(vec3 origin, vec3 direction, float t_min, float t_max, bool any_hit, out RtHit hit)
{
	hit.t = t_max;
	hit.face = RT_HIT_NONE;
	hit.barycentrics = vec2(0.0);
	ivec3 size = ivec3(RT_GRID_SIZE);
	vec3 o = (origin - rt_bbox.box_min) * rt_bbox.inverse_cell_size;
	vec3 d = direction * rt_bbox.inverse_cell_size;
	vec3 inv_d = vec3(d.x != 0.0 ? 1.0 / d.x : RT_FAR, d.y != 0.0 ? 1.0 / d.y : RT_FAR, d.z != 0.0 ? 1.0 / d.z : RT_FAR);
	vec3 t_lo = -o * inv_d;
	vec3 t_hi = (vec3(size) - o) * inv_d;
	float t = max(t_min, rt_max3(min(t_lo, t_hi)));
	float t_end = min(t_max, rt_min3(max(t_lo, t_hi)));
	if (!(t <= t_end))
		return false;
	ivec3 step = ivec3(d.x >= 0.0 ? 1 : -1, d.y >= 0.0 ? 1 : -1, d.z >= 0.0 ? 1 : -1);
	ivec3 ahead = max(step, ivec3(0));
	ivec3 cell = clamp(ivec3(floor(o + d * t)), ivec3(0), size - 1);
	bool found = false;
	for (int i = 0; i < RT_WALK_STEP_LIMIT; i++)
	{
		ivec3 block = cell >> RT_COARSE_MIP;
		if (texelFetch(s_grid_marker, block, RT_COARSE_MIP).x == 0u)
		{
			// An empty block: on to the cell where the ray enters the next one.
			ivec3 lo = block << RT_COARSE_MIP;
			ivec3 hi = lo + ((1 << RT_COARSE_MIP) - 1);
			vec3 t_block = (vec3((block + ahead) << RT_COARSE_MIP) - o) * inv_d;
			float t_leave = rt_min3(t_block);
			if (t_leave >= t_end)
				break;
			int axis = rt_min_axis(t_block);
			t = max(t, t_leave);
			cell = clamp(ivec3(floor(o + d * t)), lo, hi);
			cell[axis] = step[axis] > 0 ? hi[axis] + 1 : lo[axis] - 1;
		}
		else
		{
			vec3 t_cell = (vec3(cell + ahead) - o) * inv_d;
			float t_leave = rt_min3(t_cell);
			if (rt_walk_cell(cell, origin, direction, t_min, any_hit, hit))
			{
				found = true;
				if (any_hit)
					return true;
			}
			if (found && hit.t <= t_leave)
				return true;
			if (t_leave >= t_end)
				break;
			int axis = rt_min_axis(t_cell);
			cell[axis] += step[axis];
			t = max(t, t_leave);
		}
		if (any(lessThan(cell, ivec3(0))) || any(greaterThanEqual(cell, size)))
			break;
	}
	return found;
}
#endif

#endif
