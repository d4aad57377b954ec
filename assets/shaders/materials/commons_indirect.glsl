#version 460
// Indirect builders: one work group reads a count where a GPU pass left it and writes a
// Vulkan indirect record for the draw or dispatch that follows (no read-back).
// - One entry per define set to "main":
//   MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER             draw-elements record from a count in a buffer
//   MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY one draw-elements record per surface of a geometry
//   MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY      draw-arrays record over a geometry's vertices
//   MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER               draw-arrays record from a count in a buffer
//   MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER                  dispatch record from a count in a buffer
//   MAIN_BUILD_DISPATCH_INDIRECT_FROM_TRANSFORMED_GEOMETRY    dispatch record from the ray-trace data's counts
// - A count becomes a record's first field as (count x multiplier + divisor - 1) / divisor,
//   computed in 64 bits: 3 and 1 give 3 indices per triangle, 1 and 64 one work group per
//   64 items. Dispatch group counts are clamped to INDIRECT_MAX_WORK_GROUP_COUNT (the
//   device's maxComputeWorkGroupCount); vertex and index counts to 2^32 - 1.
// - Draw records take their instance count from word 3 of the bound instance parameter
//   block (a uniform block: the one-instance blocks are CPU data); negative counts draw
//   nothing. Vertex offsets and first instances are 0.
// - Records are written only inside the bound output range, and a count whose word lies
//   past the bound source reads as 0.
// - Parameter words the callers leave unset are never read.
#include <shaders/materials/commons.glsl>

#ifndef INDIRECT_MAX_WORK_GROUP_COUNT
#define INDIRECT_MAX_WORK_GROUP_COUNT 65535u
#endif

layout (local_size_x = 1) in;

// --- Records (Vulkan's layouts) ---------------------------------------------------------------

struct DrawElementsIndirectCommand
{
	uint index_count;
	uint instance_count;
	uint first_index;
	int  vertex_offset;
	uint first_instance;
};

struct DrawArraysIndirectCommand
{
	uint vertex_count;
	uint instance_count;
	uint first_vertex;
	uint first_instance;
};

struct DispatchIndirectCommand
{
	uint group_count_x;
	uint group_count_y;
	uint group_count_z;
};

// --- Inputs shared by several entries --------------------------------------------------------

layout (std140) uniform DrawIndirectInstanceParamsBuffer
{
	InstanceParams draw_instance_params;
};

layout (std430) readonly buffer DrawIndirectGeometryInformationParamsBuffer
{
	GeometryInformation draw_geometry;
};

layout (std430) readonly buffer DrawIndirectSourceBuffer
{
	uint draw_source_words[];
};

layout (std430) readonly buffer DispatchIndirectSourceBuffer
{
	uint dispatch_source_words[];
};

layout (std430) readonly buffer TransformedDataLocationBuffer
{
	uint transformed_location_words[];
};

layout (std430) writeonly buffer DrawElementsIndirectParamsBuffer
{
	DrawElementsIndirectCommand draw_elements_records[];
};

layout (std430) writeonly buffer DrawArraysIndirectParamsBuffer
{
	DrawArraysIndirectCommand draw_arrays_records[];
};

layout (std430) writeonly buffer DispatchIndirectParamsBuffer
{
	DispatchIndirectCommand dispatch_records[];
};

// --- Parameter records ------------------------------------------------------------------------

layout (std140) uniform BuildDrawIndirectFromBufferParamsBuffer
{
	uint record_index;
	uint source_word;
	uint multiplier;
	uint divisor;
} build_draw_from_buffer;

layout (std140) uniform BuildDrawTrianglesIndirectFromGeometryInformationParamsBuffer
{
	uint reserved0;
	uint reserved1;
	uint last_surface;   // records 0 to last_surface are written
} build_draw_triangles;

layout (std140) uniform BuildDrawPointsIndirectFromGeometryInformationParamsBuffer
{
	uint record_index;
} build_draw_points;

layout (std140) uniform BuildDispatchIndirectFromBufferParamsBuffer
{
	uint record_index;
	uint source_word;
	uint multiplier;
	uint divisor;
	uvec4 reserved[2];   // words 4 to 9 are 0, 10 and 11 unset
} build_dispatch_from_buffer;

layout (std140) uniform BuildDispatchIndirectFromTransformedGeometryParamsBuffer
{
	uint record_index;
	uint source_word;
	uint multiplier;
	uint divisor;
} build_dispatch_from_transformed;

// --- Helpers ----------------------------------------------------------------------------------

uint indirect_scaled_count(uint count, uint multiplier, uint divisor, uint64_t limit)
{
	const uint64_t d = uint64_t(max(divisor, 1u));
	const uint64_t scaled = (uint64_t(count) * uint64_t(multiplier) + d - 1ul) / d;
	return uint(min(scaled, limit));
}

uint indirect_instance_count()
{
	return uint(max(draw_instance_params.instance_count, 0));
}

DispatchIndirectCommand indirect_dispatch_record(uint count, uint multiplier, uint divisor)
{
	DispatchIndirectCommand record;
	record.group_count_x = indirect_scaled_count(count, multiplier, divisor, uint64_t(INDIRECT_MAX_WORK_GROUP_COUNT));
	record.group_count_y = 1u;
	record.group_count_z = 1u;
	return record;
}

// Where surface s's indices start: after the earlier surfaces' in a GPU-allocated
// geometry's shared storage; 0 for a CPU geometry (index offset 0), whose surfaces each
// bind an index buffer of their own.
uint indirect_surface_first_index(uint s)
{
	const uint start = draw_geometry.index_offset;
	if (start == 0u)
		return 0u;
	uint64_t first = uint64_t(start);
	for (uint i = 0u; i < s; i++)
		first += 3ul * uint64_t(draw_geometry.surface_triangle_count[i]);
	return uint(min(first, uint64_t(0xFFFFFFFFu)));
}

// --- Entries ----------------------------------------------------------------------------------

#ifdef MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER
void MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER()
{
	const uint r = build_draw_from_buffer.record_index;
	if (r >= uint(draw_elements_records.length()))
		return;
	const uint w = build_draw_from_buffer.source_word;
	const uint count = w < uint(draw_source_words.length()) ? draw_source_words[w] : 0u;
	DrawElementsIndirectCommand record;
	record.index_count = indirect_scaled_count(count, build_draw_from_buffer.multiplier, build_draw_from_buffer.divisor,
	                                           uint64_t(0xFFFFFFFFu));
	record.instance_count = indirect_instance_count();
	record.first_index = 0u;
	record.vertex_offset = 0;
	record.first_instance = 0u;
	draw_elements_records[r] = record;
}
#endif

#ifdef MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY
void MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY()
{
	const uint last = min(build_draw_triangles.last_surface, uint(GEOMETRY_MAX_SURFACES - 1));
	const uint records = uint(draw_elements_records.length());
	const uint instances = indirect_instance_count();
	for (uint s = 0u; s <= last && s < records; s++)
	{
		DrawElementsIndirectCommand record;
		record.index_count = indirect_scaled_count(draw_geometry.surface_triangle_count[s], 3u, 1u, uint64_t(0xFFFFFFFFu));
		record.instance_count = instances;
		record.first_index = indirect_surface_first_index(s);
		record.vertex_offset = 0;
		record.first_instance = 0u;
		draw_elements_records[s] = record;
	}
}
#endif

#ifdef MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY
void MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY()
{
	const uint r = build_draw_points.record_index;
	if (r >= uint(draw_arrays_records.length()))
		return;
	DrawArraysIndirectCommand record;
	record.vertex_count = draw_geometry.vertex_count;
	record.instance_count = indirect_instance_count();
	record.first_vertex = 0u;
	record.first_instance = 0u;
	draw_arrays_records[r] = record;
}
#endif

#ifdef MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER
void MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER()
{
	const uint r = build_draw_from_buffer.record_index;
	if (r >= uint(draw_arrays_records.length()))
		return;
	const uint w = build_draw_from_buffer.source_word;
	const uint count = w < uint(draw_source_words.length()) ? draw_source_words[w] : 0u;
	DrawArraysIndirectCommand record;
	record.vertex_count = indirect_scaled_count(count, build_draw_from_buffer.multiplier, build_draw_from_buffer.divisor,
	                                            uint64_t(0xFFFFFFFFu));
	record.instance_count = indirect_instance_count();
	record.first_vertex = 0u;
	record.first_instance = 0u;
	draw_arrays_records[r] = record;
}
#endif

#ifdef MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER
void MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER()
{
	const uint r = build_dispatch_from_buffer.record_index;
	if (r >= uint(dispatch_records.length()))
		return;
	const uint w = build_dispatch_from_buffer.source_word;
	const uint count = w < uint(dispatch_source_words.length()) ? dispatch_source_words[w] : 0u;
	dispatch_records[r] = indirect_dispatch_record(count, build_dispatch_from_buffer.multiplier,
	                                               build_dispatch_from_buffer.divisor);
}
#endif

#ifdef MAIN_BUILD_DISPATCH_INDIRECT_FROM_TRANSFORMED_GEOMETRY
void MAIN_BUILD_DISPATCH_INDIRECT_FROM_TRANSFORMED_GEOMETRY()
{
	const uint r = build_dispatch_from_transformed.record_index;
	if (r >= uint(dispatch_records.length()))
		return;
	const uint w = build_dispatch_from_transformed.source_word;
	const uint count = w < uint(transformed_location_words.length()) ? transformed_location_words[w] : 0u;
	dispatch_records[r] = indirect_dispatch_record(count, build_dispatch_from_transformed.multiplier,
	                                               build_dispatch_from_transformed.divisor);
}
#endif
