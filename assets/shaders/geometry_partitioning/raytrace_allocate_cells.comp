#version 460
// Hands out the per-cell face lists: one invocation per cell of the 64 x 64 x 128 grid
// (16 x 16 x 128 groups of 4 x 4 x 1). A cell with faces counted in grid-marker mip 0
// takes its count of words from the face lists' header; a list that would pass the
// capacity is not given (RT_NO_LIST), the overflow word is set and its faces counted as
// dropped. Cells given a list mark their 4 x 4 x 4 block in mip 2 and start their fill
// cursor at 0 (only listed cells are filled, so only theirs need one).
#extension GL_EXT_buffer_reference : require
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout (local_size_x = 4, local_size_y = 4, local_size_z = 1) in;

layout (buffer_reference, std430, buffer_reference_align = 4) buffer GridMarkerWords
{
	uint words[];
};

layout (std140) uniform AllocateMemoryForCellsParamsBuffer
{
	GridMarkerWords grid_markers;
};

layout (std430) buffer FacesLinkedListBuffer
{
	RaytraceFaceListHeader list_header;
	uint list_words[];
};
layout (std430) writeonly buffer FacesLinkedListTailsBuffer
{
	uint cell_cursors[];
};

uniform usampler3D s_grid_marker;
layout (r32ui) uniform uimage3D imGridMarkers0;
layout (r32ui) uniform uimage3D imGridMarkers2;

void main()
{
	uvec3 cell = gl_GlobalInvocationID;
	if (any(greaterThanEqual(cell, RT_GRID_SIZE)))
		return;
	uint index = rt_cell_index(cell);
	uint count = texelFetch(s_grid_marker, ivec3(cell), 0).x;
	uint first = RT_NO_LIST;
	if (count != 0u)
	{
		uint capacity = min(list_header.capacity, uint(list_words.length()));
		uint start = atomicAdd(list_header.allocated, count);
		if (start <= capacity && count <= capacity - start)
		{
			first = start;
			if (index < uint(cell_cursors.length()))
				cell_cursors[index] = 0u;
			atomicAdd(list_header.occupied_cells, 1u);
			imageStore(imGridMarkers2, ivec3(cell >> uint(RT_COARSE_MIP)), uvec4(1u));
		}
		else
		{
			atomicMax(list_header.overflow, 1u);
			atomicAdd(list_header.dropped, count);
		}
	}
	grid_markers.words[index] = first;
}
