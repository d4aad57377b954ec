#version 460
// Fragment stage of the ray-trace partitioning roots: one fragment per cell of the
// projection plane a face may touch (partition_geometry.gsh). Along the projection axis
// it visits the cells of the face's extent and keeps those the face overlaps (separating
// axis test of the triangle against the cell). Counting pass
// (PARTITION_RAYTRACE_COUNTING_PASS): adds one to each kept cell's count in grid-marker
// mip 0. Filling pass: appends the face to each kept cell's list, within the count the
// allocation gave the list; a cell without a list, or a list already full, drops the
// face and counts it in the face-list header.
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

in PartitionFace
{
	vec2 cell_uv;
	flat vec3 p0;
	flat vec3 p1;
	flat vec3 p2;
	flat uint axis;
	flat uint face;
} fs_in;

layout (r32ui) uniform uimage3D imGridMarkers0;

#if !defined(PARTITION_RAYTRACE_COUNTING_PASS)
layout (std430) readonly buffer buffGridMarkers
{
	uint cell_first[];
};

layout (std430) buffer FacesLinkedListBuffer
{
	RaytraceFaceListHeader list_header;
	uint list_words[];
};

layout (std430) buffer FacesLinkedListTailsBuffer
{
	uint cell_cursors[];
};
#endif

void main()
{
	uvec2 uv = uvec2(max(floor(fs_in.cell_uv), vec2(0.0)));
	uint axis = fs_in.axis;
	float lo = min(fs_in.p0[axis], min(fs_in.p1[axis], fs_in.p2[axis]));
	float hi = max(fs_in.p0[axis], max(fs_in.p1[axis], fs_in.p2[axis]));
	int depth = int(RT_GRID_SIZE[axis]);
	int first = clamp(int(floor(lo)), 0, depth - 1);
	int last = clamp(int(floor(hi)), 0, depth - 1);
	if (hi < 0.0 || lo >= float(depth))
		return;
	for (int w = first; w <= last; w++)
	{
		uvec3 cell = axis == 0u ? uvec3(uint(w), uv.x, uv.y)
		                        : (axis == 1u ? uvec3(uv.x, uint(w), uv.y) : uvec3(uv.x, uv.y, uint(w)));
		if (any(greaterThanEqual(cell, RT_GRID_SIZE)))
			continue;
		if (!rt_triangle_overlaps_cell(vec3(cell) + 0.5, fs_in.p0, fs_in.p1, fs_in.p2))
			continue;
#if defined(PARTITION_RAYTRACE_COUNTING_PASS)
		imageAtomicAdd(imGridMarkers0, ivec3(cell), 1u);
#else
		uint index = rt_cell_index(cell);
		uint start = index < uint(cell_first.length()) ? cell_first[index] : RT_NO_LIST;
		uint count = imageLoad(imGridMarkers0, ivec3(cell)).x;
		// Only a listed cell has a cursor (started by the allocation).
		uint slot = start != RT_NO_LIST && index < uint(cell_cursors.length()) ? atomicAdd(cell_cursors[index], 1u) : count;
		if (start != RT_NO_LIST && slot < count && start + slot < uint(list_words.length()))
			list_words[start + slot] = fs_in.face;
		else
			atomicAdd(list_header.dropped, 1u);
#endif
	}
}
