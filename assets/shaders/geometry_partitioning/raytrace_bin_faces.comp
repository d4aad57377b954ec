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
//   invocations share out the face's columns. When the queue overflowed, the filling
//   leaves the queue alone and the face variant fills every wide face itself (counts
//   add up however the faces were split, lists only need every face once).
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

// Faces crossing more columns than this are sorted by a whole group.
#define RT_BIN_WIDE_COLUMNS 64u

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

// Face `face` in cell units with its column rectangle (first column, width, height)
// and projection axis; false when it is not traced, its data is out of range, or it
// misses the grid.
bool rt_bin_load_face(uint face, uint entries, out vec3 p[3], out uvec4 rect, out uint axis)
{
	p[0] = vec3(0.0);
	p[1] = vec3(0.0);
	p[2] = vec3(0.0);
	rect = uvec4(0u);
	axis = 0u;
	uint entry = rt_bin_entry_of(face, entries);
	RaytraceLocation location = locations[entry];
	if ((location.flags & RAYTRACE_LOCATION_REFLECT) == 0u || face < location.first_face ||
	    face - location.first_face >= location.face_count || 3u * face + 2u >= uint(scene_indices.length()))
		return false;
	uint stored = uint(vertices.length());
	for (int i = 0; i < 3; i++)
	{
		uint v = location.first_vertex + scene_indices[3u * face + uint(i)];
		if (v >= stored)
			return false;
		p[i] = (vertices[v].position - bbox.box_min) * bbox.inverse_cell_size;
		if (any(isnan(p[i])) || any(isinf(p[i])))
			return false;
	}
	vec3 n = abs(cross(p[1] - p[0], p[2] - p[0]));
	axis = (n.x >= n.y && n.x >= n.z) ? 0u : (n.y >= n.z ? 1u : 2u);
	uvec2 plane = axis == 0u ? uvec2(1u, 2u) : (axis == 1u ? uvec2(0u, 2u) : uvec2(0u, 1u));
	vec3 grid = vec3(RT_GRID_SIZE);
	vec2 lo = vec2(1.0e30);
	vec2 hi = vec2(-1.0e30);
	float depth_lo = 1.0e30;
	float depth_hi = -1.0e30;
	for (int i = 0; i < 3; i++)
	{
		vec2 q = vec2(p[i][plane.x], p[i][plane.y]);
		lo = min(lo, q);
		hi = max(hi, q);
		depth_lo = min(depth_lo, p[i][axis]);
		depth_hi = max(depth_hi, p[i][axis]);
	}
	vec2 size = vec2(grid[plane.x], grid[plane.y]);
	lo = clamp(floor(lo), vec2(0.0), size);
	hi = clamp(floor(hi) + 1.0, vec2(0.0), size);
	if (any(greaterThanEqual(lo, hi)) || depth_hi < 0.0 || depth_lo >= grid[axis])
		return false;
	rect = uvec4(uvec2(lo), uvec2(hi - lo));
	return true;
}

// One column of the face: the cells along the axis within the face's extent that the
// face overlaps, counted or filled.
void rt_bin_column(uvec2 uv, uint axis, vec3 p0, vec3 p1, vec3 p2, uint face)
{
	float lo = min(p0[axis], min(p1[axis], p2[axis]));
	float hi = max(p0[axis], max(p1[axis], p2[axis]));
	int depth = int(RT_GRID_SIZE[axis]);
	int first = clamp(int(floor(lo)), 0, depth - 1);
	int last = clamp(int(floor(hi)), 0, depth - 1);
	for (int w = first; w <= last; w++)
	{
		uvec3 cell = axis == 0u ? uvec3(uint(w), uv.x, uv.y)
		                        : (axis == 1u ? uvec3(uv.x, uint(w), uv.y) : uvec3(uv.x, uv.y, uint(w)));
		if (any(greaterThanEqual(cell, RT_GRID_SIZE)))
			continue;
		if (!rt_triangle_overlaps_cell(vec3(cell) + 0.5, p0, p1, p2))
			continue;
#if defined(RT_BIN_FACES_COUNTING)
		imageAtomicAdd(imGridMarkers0, ivec3(cell), 1u);
#else
		uint index = rt_cell_index(cell);
		uint start = index < uint(cell_first.length()) ? cell_first[index] : RT_NO_LIST;
		uint count = imageLoad(imGridMarkers0, ivec3(cell)).x;
		uint slot = index < uint(cell_cursors.length()) ? atomicAdd(cell_cursors[index], 1u) : count;
		if (start != RT_NO_LIST && slot < count && start + slot < uint(list_words.length()))
			list_words[start + slot] = face;
		else
			atomicAdd(list_header.dropped, 1u);
#endif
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
		vec3 p[3];
		uvec4 rect;
		uint axis;
		if (!rt_bin_load_face(face, entries, p, rect, axis))
			continue;
		for (uint column = gl_LocalInvocationIndex; column < rect.z * rect.w; column += RT_BIN_GROUP)
			rt_bin_column(rt_bin_column_at(rect, column), axis, p[0], p[1], p[2], face);
	}
}
#else
void main()
{
	uint entries = rt_bin_entries();
	uint total = rt_bin_face_total(entries);
#if !defined(RT_BIN_FACES_COUNTING)
	bool queue_used = list_header.wide_faces <= uint(wide_faces.length());
#endif
	for (uint face = gl_GlobalInvocationID.x; face < total; face += gl_NumWorkGroups.x * RT_BIN_GROUP)
	{
		vec3 p[3];
		uvec4 rect;
		uint axis;
		if (!rt_bin_load_face(face, entries, p, rect, axis))
			continue;
		uint columns = rect.z * rect.w;
		if (columns > RT_BIN_WIDE_COLUMNS)
		{
#if defined(RT_BIN_FACES_COUNTING)
			uint slot = atomicAdd(list_header.wide_faces, 1u);
			if (slot < uint(wide_faces.length()))
			{
				wide_faces[slot] = face;
				continue;
			}
#else
			if (queue_used)
				continue;
#endif
		}
		for (uint column = 0u; column < columns; column++)
			rt_bin_column(rt_bin_column_at(rect, column), axis, p[0], p[1], p[2], face);
	}
}
#endif
