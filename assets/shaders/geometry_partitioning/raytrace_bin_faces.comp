#version 460
// Sorts the traced faces of the frame into the cells of the scene grid in compute (the
// cell scheme is described in raytrace_commons.glsl). Counting variant
// (RT_BIN_FACES_COUNTING): adds one to grid-marker mip 0 for each cell a face overlaps.
// Filling variant: appends the face to each such cell's list, within the count the
// allocation gave the list; a cell without a list, or a list already full, drops the
// face and counts it in the face-list header.
// The cells of a face are the ones the rasterized sort would visit: the face in cell
// units projected along its dominant axis, every column of the rectangle of cells the
// projection touches, and along the axis the cells of the face's extent; each kept only
// when the separating axis test says the face overlaps it. Thin and sliver faces thus
// reach every cell they cross.
// Work is shared out two ways, so that neither many small faces nor a few large ones
// leave workers idle:
// - Face variant: invocations stride over the frame's faces (faces of entry i follow
//   those of entry i - 1 in "TransformedDataFacesBuffer"; a face belongs to the entry
//   whose first face is the last one at or before it, and is sorted when that entry is
//   traced) and sort each face of at most RT_BIN_WIDE_COLUMNS columns themselves. The
//   counting queues wider faces in "PartitionWideFacesBuffer" (their number in the
//   header's wide_faces); when the queue is full the face is sorted in place instead.
// - Wide variant (RT_BIN_WIDE_FACES): each group takes queued faces in turn and its
//   invocations share out the face's columns. Both wide passes are dispatched from the
//   record "PartitionWideDispatchBuffer", whose group count the counting raises to one
//   per queued face, at most RT_BIN_WIDE_GROUPS (none when no face was queued). When
//   the queue overflowed, the filling leaves the queue alone and the face variant fills
//   every wide face itself (counts add up however the faces were split, lists only need
//   every face once).
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

#define RT_BIN_GROUP 64u

layout (local_size_x = 64) in;

layout (std140) uniform TransformGeometryParamsBuffer
{
	TransformGeometryParams params;  // entry_index: the frame's entries
};

layout (std430) readonly buffer BBoxBuffer
{
	RaytraceBBox bbox;
};
layout (std430) readonly buffer TransformedDataGeometryBuffer
{
	RaytraceVertex vertices[];
};
layout (std430) readonly buffer TransformedDataIndexBuffer
{
	uint scene_indices[];
};
layout (std430) readonly buffer TransformedDataLocationBuffer
{
	RaytraceLocation locations[];
};

layout (r32ui) uniform uimage3D imGridMarkers0;

layout (std430) buffer FacesLinkedListBuffer
{
	RaytraceFaceListHeader list_header;
	uint list_words[];
};
layout (std430) buffer PartitionWideFacesBuffer
{
	uint wide_faces[];
};

#if !defined(RT_BIN_FACES_COUNTING)
layout (std430) readonly buffer buffGridMarkers
{
	uint cell_first[];
};
layout (std430) buffer FacesLinkedListTailsBuffer
{
	uint cell_cursors[];
};
#endif

#if !defined(RT_BIN_WIDE_FACES)
// What the counting found per face, for the filling: the cells of its box it overlaps
// (bit j: cell j of the box, row by row) and the box (first cell's index in bits 0-18,
// width - 1, height - 1 and depth - 1 from bits 19, 23 and 27). Faces of more than
// RT_BIN_PACKED_CELLS cells (or wider than 16, higher than 16, deeper than 32) are marked
// RT_BIN_UNPACKED and the filling tests their cells again; faces not sorted are (0, 0).
// Faces past the buffer's room are tested again too.
layout (std430) buffer PartitionFaceCellsBuffer
{
	uvec2 face_cells[];
};
#endif
#define RT_BIN_PACKED_CELLS 32u
#define RT_BIN_UNPACKED 0xFFFFFFFFu

// Faces crossing more columns than this are sorted by a whole group.
#define RT_BIN_WIDE_COLUMNS 64u
// Most groups of a wide pass.
#define RT_BIN_WIDE_GROUPS 64u

#if defined(RT_BIN_FACES_COUNTING) && !defined(RT_BIN_WIDE_FACES)
// The wide passes' indirect dispatch record (x, y, z groups), x 0 when the frame starts.
layout (std430) buffer PartitionWideDispatchBuffer
{
	uint wide_groups[3];
};
#endif

uint rt_bin_entries()
{
	return min(params.entry_index, uint(locations.length()));
}

// The entry face `face` belongs to (the last whose first face is at or before it).
uint rt_bin_entry_of(uint face, uint entries)
{
	uint lo = 0u;
	uint hi = entries;
	while (hi - lo > 1u)
	{
		uint mid = (lo + hi) / 2u;
		if (locations[mid].first_face <= face)
			lo = mid;
		else
			hi = mid;
	}
	return lo;
}

// Faces the frame's entries hold, up to the last one, within the bound indices.
uint rt_bin_face_total(uint entries)
{
	if (entries == 0u)
		return 0u;
	RaytraceLocation last = locations[entries - 1u];
	uint stored = uint(scene_indices.length()) / 3u;
	if (last.first_face >= stored)
		return stored;
	return last.first_face + min(last.face_count, stored - last.first_face);
}

// The grid covers its box closed, as the walk does, so a face lying on the box's upper
// planes (the scene's highest surfaces) belongs to the last cells. Such a face touches
// only the outer plane of its one cell there, where rounding would decide the overlap
// test, and the inverse cell size may round its corners a hair past the grid: corners
// within RT_BIN_UPPER_SLACK (relative) of an upper plane are moved just inside it.
#define RT_BIN_UPPER_SLACK 1.0e-5
vec3 rt_bin_into_last_cells(vec3 p, vec3 grid)
{
	return mix(p, min(p, grid * (1.0 - RT_BIN_UPPER_SLACK)), lessThanEqual(p, grid * (1.0 + RT_BIN_UPPER_SLACK)));
}

// Face `face` in cell units (p0, p1, p2) with its cells: the box of cells it touches
// (first cell, last cell, clamped to the grid), its projection axis and the rectangle
// of columns of that projection (first column, width, height). False when it is not
// traced, its data is out of range, or it misses the grid.
bool rt_bin_load_face(uint face, uint entries, out vec3 p0, out vec3 p1, out vec3 p2, out uvec3 first_cell,
                      out uvec3 last_cell, out uint axis, out uvec4 rect)
{
	p0 = vec3(0.0);
	p1 = vec3(0.0);
	p2 = vec3(0.0);
	first_cell = uvec3(0u);
	last_cell = uvec3(0u);
	axis = 0u;
	rect = uvec4(0u);
	uint entry = rt_bin_entry_of(face, entries);
	RaytraceLocation location = locations[entry];
	if ((location.flags & RAYTRACE_LOCATION_REFLECT) == 0u || face < location.first_face ||
	    face - location.first_face >= location.face_count || 3u * face + 2u >= uint(scene_indices.length()))
		return false;
	uint stored = uint(vertices.length());
	uvec3 v = uvec3(scene_indices[3u * face], scene_indices[3u * face + 1u], scene_indices[3u * face + 2u]) +
	          location.first_vertex;
	if (any(greaterThanEqual(v, uvec3(stored))))
		return false;
	p0 = (vertices[v.x].position - bbox.box_min) * bbox.inverse_cell_size;
	p1 = (vertices[v.y].position - bbox.box_min) * bbox.inverse_cell_size;
	p2 = (vertices[v.z].position - bbox.box_min) * bbox.inverse_cell_size;
	if (any(isnan(p0)) || any(isinf(p0)) || any(isnan(p1)) || any(isinf(p1)) || any(isnan(p2)) || any(isinf(p2)))
		return false;
	vec3 grid = vec3(RT_GRID_SIZE);
	p0 = rt_bin_into_last_cells(p0, grid);
	p1 = rt_bin_into_last_cells(p1, grid);
	p2 = rt_bin_into_last_cells(p2, grid);
	vec3 lo = min(p0, min(p1, p2));
	vec3 hi = max(p0, max(p1, p2));
	if (any(lessThan(hi, vec3(0.0))) || any(greaterThanEqual(lo, grid)))
		return false;
	first_cell = uvec3(clamp(floor(lo), vec3(0.0), grid - 1.0));
	last_cell = uvec3(clamp(floor(hi), vec3(0.0), grid - 1.0));
	vec3 n = abs(cross(p1 - p0, p2 - p0));
	axis = (n.x >= n.y && n.x >= n.z) ? 0u : (n.y >= n.z ? 1u : 2u);
	uvec3 cells = last_cell - first_cell + 1u;
	rect = axis == 0u ? uvec4(first_cell.yz, cells.yz) : (axis == 1u ? uvec4(first_cell.xz, cells.xz)
	                                                                  : uvec4(first_cell.xy, cells.xy));
	return true;
}

// The separating axis test of a face against unit cells (in cell units), set up once
// per face: the face's plane and its nine edge axes (the cell's axes by each edge)
// with the face's extent along each, so that a cell costs one projection of its centre
// per axis. The cells tried are those of the face's box, which the box test (the cell's
// own axes) always passes. The C++ twin is the tests' reference binning.
struct RtBinFaceTest
{
	vec3 normal;
	float plane;         // the face's plane: dot(normal, p) = plane
	float plane_radius;  // the cell's half extent along the normal
	vec3 axis[9];        // edge i by cell axis k at 3 * i + k
	vec3 extent[9];      // the face's lowest and highest projection, the cell's half extent
};

RtBinFaceTest rt_bin_prepare(vec3 p0, vec3 p1, vec3 p2)
{
	RtBinFaceTest t;
	vec3 e[3] = vec3[3](p1 - p0, p2 - p1, p0 - p2);
	t.normal = cross(e[0], e[1]);
	t.plane = dot(t.normal, p0);
	t.plane_radius = 0.5 * (abs(t.normal.x) + abs(t.normal.y) + abs(t.normal.z));
	for (int i = 0; i < 3; i++)
	{
		for (int k = 0; k < 3; k++)
		{
			vec3 unit = vec3(0.0);
			unit[k] = 1.0;
			vec3 axis = cross(unit, e[i]);
			float q0 = dot(p0, axis);
			float q1 = dot(p1, axis);
			float q2 = dot(p2, axis);
			t.axis[3 * i + k] = axis;
			t.extent[3 * i + k] = vec3(min(q0, min(q1, q2)), max(q0, max(q1, q2)),
			                           0.5 * (abs(axis.x) + abs(axis.y) + abs(axis.z)));
		}
	}
	return t;
}

bool rt_bin_overlaps(RtBinFaceTest t, uvec3 cell)
{
	vec3 centre = vec3(cell) + 0.5;
	if (abs(t.plane - dot(t.normal, centre)) > t.plane_radius)
		return false;
	for (int j = 0; j < 9; j++)
	{
		float c = dot(t.axis[j], centre);
		if (t.extent[j].x - c > t.extent[j].z || t.extent[j].y - c < -t.extent[j].z)
			return false;
	}
	return true;
}

// Counts or files the face in a cell it overlaps.
void rt_bin_put(uvec3 cell, uint face)
{
#if defined(RT_BIN_FACES_COUNTING)
	imageAtomicAdd(imGridMarkers0, ivec3(cell), 1u);
#else
	uint index = rt_cell_index(cell);
	uint start = index < uint(cell_first.length()) ? cell_first[index] : RT_NO_LIST;
	uint count = imageLoad(imGridMarkers0, ivec3(cell)).x;
	// Only a listed cell has a cursor (started by the allocation).
	uint slot = start != RT_NO_LIST && index < uint(cell_cursors.length()) ? atomicAdd(cell_cursors[index], 1u) : count;
	if (start != RT_NO_LIST && slot < count && start + slot < uint(list_words.length()))
		list_words[start + slot] = face;
	else
		atomicAdd(list_header.dropped, 1u);
#endif
}

// Counts or files the face in one cell when it overlaps it.
void rt_bin_cell(uvec3 cell, RtBinFaceTest t, uint face)
{
	if (rt_bin_overlaps(t, cell))
		rt_bin_put(cell, face);
}

// One column of the face's projection: the cells of its box along the axis.
void rt_bin_column(uvec2 uv, uint axis, uvec3 first_cell, uvec3 last_cell, RtBinFaceTest t, uint face)
{
	for (uint w = first_cell[axis]; w <= last_cell[axis]; w++)
	{
		uvec3 cell = axis == 0u ? uvec3(w, uv.x, uv.y) : (axis == 1u ? uvec3(uv.x, w, uv.y) : uvec3(uv.x, uv.y, w));
		rt_bin_cell(cell, t, face);
	}
}

// Column `column` (row by row) of the face's rectangle.
uvec2 rt_bin_column_at(uvec4 rect, uint column)
{
	return uvec2(rect.x + column % rect.z, rect.y + column / rect.z);
}

#if defined(RT_BIN_WIDE_FACES)
void main()
{
	uint queued = list_header.wide_faces;
#if !defined(RT_BIN_FACES_COUNTING)
	if (queued > uint(wide_faces.length()))
		return;
#endif
	queued = min(queued, uint(wide_faces.length()));
	uint entries = rt_bin_entries();
	for (uint q = gl_WorkGroupID.x; q < queued; q += gl_NumWorkGroups.x)
	{
		uint face = wide_faces[q];
		vec3 p0, p1, p2;
		uvec3 first_cell, last_cell;
		uint axis;
		uvec4 rect;
		if (!rt_bin_load_face(face, entries, p0, p1, p2, first_cell, last_cell, axis, rect))
			continue;
		if (gl_LocalInvocationIndex >= rect.z * rect.w)
			continue;
		RtBinFaceTest t = rt_bin_prepare(p0, p1, p2);
		for (uint column = gl_LocalInvocationIndex; column < rect.z * rect.w; column += RT_BIN_GROUP)
			rt_bin_column(rt_bin_column_at(rect, column), axis, first_cell, last_cell, t, face);
	}
}
#else
// The face's box of cells, row by row (no column arithmetic per cell), each cell tested;
// what was found, packed for the filling when the box is small enough.
uvec2 rt_bin_box(uint face, vec3 p0, vec3 p1, vec3 p2, uvec3 first_cell, uvec3 last_cell)
{
	RtBinFaceTest t = rt_bin_prepare(p0, p1, p2);
	uint mask = 0u;
	uint j = 0u;
	for (uint z = first_cell.z; z <= last_cell.z; z++)
		for (uint y = first_cell.y; y <= last_cell.y; y++)
			for (uint x = first_cell.x; x <= last_cell.x; x++)
			{
				uvec3 cell = uvec3(x, y, z);
				if (rt_bin_overlaps(t, cell))
				{
					rt_bin_put(cell, face);
					mask |= j < 32u ? (1u << j) : 0u;
				}
				j++;
			}
	uvec3 size = last_cell - first_cell;
	if (j > RT_BIN_PACKED_CELLS || size.x >= 16u || size.y >= 16u || size.z >= 32u)
		return uvec2(0u, RT_BIN_UNPACKED);
	return uvec2(mask, rt_cell_index(first_cell) | (size.x << 19) | (size.y << 23) | (size.z << 27));
}

#if !defined(RT_BIN_FACES_COUNTING)
// Files the face in the cells the counting found it overlaps.
void rt_bin_packed(uint face, uvec2 packed)
{
	uvec3 first_cell = uvec3(packed.y & 63u, (packed.y >> 6) & 63u, (packed.y >> 12) & 127u);
	uvec3 last_cell = first_cell + uvec3((packed.y >> 19) & 15u, (packed.y >> 23) & 15u, packed.y >> 27);
	uint j = 0u;
	for (uint z = first_cell.z; z <= last_cell.z; z++)
		for (uint y = first_cell.y; y <= last_cell.y; y++)
			for (uint x = first_cell.x; x <= last_cell.x; x++)
			{
				if ((packed.x & (1u << j)) != 0u)
					rt_bin_put(uvec3(x, y, z), face);
				j++;
			}
}
#endif

void main()
{
	uint entries = rt_bin_entries();
	uint total = rt_bin_face_total(entries);
	uint room = uint(face_cells.length());
#if !defined(RT_BIN_FACES_COUNTING)
	bool queue_used = list_header.wide_faces <= uint(wide_faces.length());
#endif
	for (uint face = gl_GlobalInvocationID.x; face < total; face += gl_NumWorkGroups.x * RT_BIN_GROUP)
	{
#if !defined(RT_BIN_FACES_COUNTING)
		if (face < room)
		{
			uvec2 packed = face_cells[face];
			if (packed.y != RT_BIN_UNPACKED)
			{
				if (packed.x != 0u)
					rt_bin_packed(face, packed);
				continue;
			}
		}
#endif
		vec3 p0, p1, p2;
		uvec3 first_cell, last_cell;
		uint axis;
		uvec4 rect;
		uvec2 packed = uvec2(0u);
		if (rt_bin_load_face(face, entries, p0, p1, p2, first_cell, last_cell, axis, rect))
		{
			packed.y = RT_BIN_UNPACKED;
			bool sorted = true;
			if (rect.z * rect.w > RT_BIN_WIDE_COLUMNS)
			{
#if defined(RT_BIN_FACES_COUNTING)
				uint slot = atomicAdd(list_header.wide_faces, 1u);
				if (slot < uint(wide_faces.length()))
				{
					wide_faces[slot] = face;
					atomicMax(wide_groups[0], min(slot + 1u, RT_BIN_WIDE_GROUPS));
					sorted = false;
				}
#else
				sorted = !queue_used;
#endif
			}
			if (sorted)
				packed = rt_bin_box(face, p0, p1, p2, first_cell, last_cell);
		}
#if defined(RT_BIN_FACES_COUNTING)
		if (face < room)
			face_cells[face] = packed;
#endif
	}
}
#endif
