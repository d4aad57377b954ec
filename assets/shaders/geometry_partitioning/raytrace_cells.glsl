// The partitioning's grid of cells: its sizes and limits, the transformed vertices,
// the scene box the grid covers and the cells' face lists.
#ifndef RAYTRACE_CELLS_GLSL
#define RAYTRACE_CELLS_GLSL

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

#endif
