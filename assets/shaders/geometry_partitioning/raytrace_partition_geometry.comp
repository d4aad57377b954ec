#version 460
// Compute entries over the ray-traced scene's partitioned geometry. One entry per define
// set to "main" (the cell scheme and the records are described in raytrace_commons.glsl):
//   mainInitializeRTStructures          the face-list header reset
//   mainSubmitSurfaceProlog             one surface's location record
//   mainSubmitSurface                   one surface's indices and faces, per triangle
//   mainCalculateBoundingBoxForSurface  one surface's box, folded into the scene's
//   mainFinalizeBoundingBox             the scene box and the grid's cell size
//   mainGenerateDrawIndirectCommands    one indexed indirect draw per scene entry
// Every append is checked against the bound lengths and the limits of the parameter
// block; what does not fit is dropped and counted in the overflow words.
// Draw-indirect generation: a single work group loops over the frame's entries and
// writes entry i's draw at byte 20 * i of "TransformedDataDrawIndirectParamsBuffer":
// the entry's indices and vertex offset, first instance i (so the draw finds its entry),
// and one instance when the entry takes part in the pass the flags ask for (traced for
// the raytrace flag, voxelized for the voxelize flag), else none. Entries past the
// bound location records or the bound draw range are neither read nor written.
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

#ifdef mainInitializeRTStructures
// One invocation per group: only the first has work (the fill cursors are started by the
// allocation, for the cells it gives a list), and on the CPU driver each group's cost
// grows with its size.
layout (local_size_x = 1) in;
#else
layout (local_size_x = 64) in;
#endif

layout (std140) uniform TransformGeometryParamsBuffer
{
	TransformGeometryParams params;
};

#if defined(mainSubmitSurfaceProlog) || defined(mainSubmitSurface) || defined(mainCalculateBoundingBoxForSurface) || defined(mainGenerateDrawIndirectCommands)
layout (std430) buffer TransformedDataLocationBuffer
{
	RaytraceLocation locations[];
};
#endif

#if defined(mainSubmitSurfaceProlog) || defined(mainSubmitSurface)
// The submitting geometry's header (a twin of the materials' declaration).
layout (std430) readonly buffer GeometryInformationBuffer
{
	uint vertex_count;
	uint surface_count;
	uint builtin_attribute_mask;
	int  card_count;
	uint index_offset;
	uint _pad0[7];
	uvec4 builtin_attributes[8];
	uint surface_triangle_count[64];
} geometry_information;

layout (std140) uniform InstanceParamsBuffer
{
	ivec4 instance_params;  // capacity, stride, indices per instance, instance count
};

uint rt_instance_count()
{
	return uint(max(instance_params.w, 0));
}

uint rt_surface_triangles()
{
	return params.geometry_surface < 64u ? geometry_information.surface_triangle_count[params.geometry_surface] : 0u;
}
#endif

#if defined(mainCalculateBoundingBoxForSurface) || defined(mainFinalizeBoundingBox)
layout (std430) buffer BBoxBuffer
{
	RaytraceBBox bbox;
};
layout (std430) readonly buffer TransformedDataGeometryBuffer
{
	RaytraceVertex vertices[];
};
#endif

#ifdef mainInitializeRTStructures
layout (std430) buffer FacesLinkedListBuffer
{
	RaytraceFaceListHeader list_header;
	uint list_words[];
};

void mainInitializeRTStructures()
{
	if (gl_WorkGroupID == uvec3(0u))
	{
		list_header.allocated = 0u;
		list_header.overflow = 0u;
		list_header.dropped = 0u;
		list_header.capacity = min(RT_PARTITION_LIST_LIMIT, uint(list_words.length()));
		list_header.occupied_cells = 0u;
		list_header.wide_faces = 0u;
		list_header.reserved1 = 0u;
		list_header.reserved2 = 0u;
	}
}
#endif

#ifdef mainSubmitSurfaceProlog
// The entry's location: a first surface of an object starts its vertices after the
// previous entry's (the transform wrote them there); later surfaces share the object's.
// Indices and faces follow the previous entry's. A surface that does not fit the bound
// buffers or the limits gets no indices.
layout (std430) readonly buffer TransformedDataIndexBuffer
{
	uint scene_indices[];
};
layout (std430) readonly buffer TransformedDataFacesBuffer
{
	uint scene_faces[];
};
layout (std430) readonly buffer TransformedDataGeometryBuffer
{
	RaytraceVertex vertices[];
};

void mainSubmitSurfaceProlog()
{
	uint entry = params.entry_index;
	if (gl_LocalInvocationIndex != 0u || entry >= uint(locations.length()))
		return;
	RaytraceLocation previous;
	previous.first_vertex = 0u;
	previous.vertex_count = 0u;
	previous.first_index = 0u;
	previous.index_count = 0u;
	if (entry > 0u)
		previous = locations[entry - 1u];

	RaytraceLocation location;
	if (params.surface_index == 0u)
	{
		location.first_vertex = previous.first_vertex + previous.vertex_count;
		location.vertex_count = rt_object_vertex_count(geometry_information.vertex_count, rt_instance_count(),
		                                               location.first_vertex, params.vertex_limit);
	}
	else
	{
		location.first_vertex = previous.first_vertex;
		location.vertex_count = previous.vertex_count;
	}
	uint instances = rt_instance_count();
	uint indices = 3u * rt_surface_triangles() * instances;
	location.first_index = previous.first_index + previous.index_count;
	uint index_room = min(uint(scene_indices.length()), 3u * uint(scene_faces.length()));
	location.vertex_count = min(location.vertex_count,
	                            uint(vertices.length()) - min(location.first_vertex, uint(vertices.length())));
	if (location.vertex_count == 0u || location.first_index > index_room || indices > index_room - location.first_index)
		indices = 0u;
	location.index_count = indices;
	location.first_face = location.first_index / 3u;
	location.face_count = indices / 3u;
	location.flags = (params.raytrace != 0u ? RAYTRACE_LOCATION_REFLECT : 0u) |
	                 (params.voxelize != 0u ? RAYTRACE_LOCATION_VOXELIZE : 0u);
	location.material_index = params.material_index;
	location.bounds_min = vec3(RT_FAR);
	location.reserved0 = entry;
	location.bounds_max = vec3(-RT_FAR);
	location.reserved1 = 0u;
	locations[entry] = location;
}
#endif

#ifdef mainSubmitSurface
// One invocation per triangle of the surface, looping over the instances: the scene's
// indices (relative to the entry's first vertex) and each face's entry.
layout (std430) readonly buffer IndexBuffer
{
	uint surface_indices[];
};
layout (std430) writeonly buffer TransformedDataIndexBuffer
{
	uint scene_indices[];
};
layout (std430) writeonly buffer TransformedDataFacesBuffer
{
	uint scene_faces[];
};

void mainSubmitSurface()
{
	uint entry = params.entry_index;
	if (entry >= uint(locations.length()))
		return;
	uint triangle = gl_GlobalInvocationID.x;
	uint triangles = rt_surface_triangles();
	RaytraceLocation location = locations[entry];
	if (triangle >= triangles || location.index_count == 0u)
		return;
	uint instances = rt_instance_count();
	uint per_instance = location.vertex_count / max(instances, 1u);
	uint source = 3u * triangle;
	if (source + 2u >= uint(surface_indices.length()))
		return;
	for (uint k = 0u; k < instances; k++)
	{
		uint face = k * triangles + triangle;
		if (3u * face + 2u >= location.index_count)
			break;
		for (uint j = 0u; j < 3u; j++)
		{
			uint v = surface_indices[source + j] + k * per_instance;
			scene_indices[location.first_index + 3u * face + j] = min(v, max(location.vertex_count, 1u) - 1u);
		}
		scene_faces[location.first_face + face] = entry;
	}
}
#endif

#ifdef mainCalculateBoundingBoxForSurface
// The box of the entry's vertices (all the object's vertices: a surface's own are a
// subset, so its box may be larger, never smaller), folded into the scene's accumulated
// box. The first RT_BOX_GROUPS groups stride over the vertices, each invocation keeping
// its own box; each subgroup folds its invocations' boxes and one of them adds the result
// (no group barrier: on the CPU driver a barrier costs more than the reduction). Groups
// past those have nothing to do. Nothing depends on the subgroup size.
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_arithmetic : require

#define RT_BOX_GROUPS 32u

void mainCalculateBoundingBoxForSurface()
{
	uint entry = params.entry_index;
	uint groups = min(gl_NumWorkGroups.x, RT_BOX_GROUPS);
	if (entry >= uint(locations.length()) || gl_WorkGroupID.x >= groups)
		return;
	RaytraceLocation location = locations[entry];
	uint count = min(location.vertex_count, uint(vertices.length()) - min(location.first_vertex, uint(vertices.length())));
	uint stride = groups * gl_WorkGroupSize.x;
	uvec3 lo = uvec3(0xFFFFFFFFu);
	uvec3 hi = uvec3(0u);
	for (uint v = gl_GlobalInvocationID.x; v < count; v += stride)
	{
		vec3 p = vertices[location.first_vertex + v].position;
		lo = min(lo, uvec3(rt_order_float(p.x), rt_order_float(p.y), rt_order_float(p.z)));
		hi = max(hi, uvec3(rt_order_float(p.x), rt_order_float(p.y), rt_order_float(p.z)));
	}
	lo = subgroupMin(lo);
	hi = subgroupMax(hi);
	// An ordered float is never 0: a subgroup that saw no vertex adds nothing.
	if (subgroupElect() && hi.x != 0u)
	{
		for (int a = 0; a < 3; a++)
		{
			atomicMin(bbox.accumulated_min[a], lo[a]);
			atomicMax(bbox.accumulated_max[a], hi[a]);
		}
		bbox.accumulated = 1u;
	}
}
#endif

#ifdef mainFinalizeBoundingBox
// The scene box: the manual box (third and fourth bounds) while the automatic switch is
// off; else the box accumulated from this frame's surfaces, or the first two bounds when
// nothing was accumulated. A flat or empty box is widened so every cell has a size. The
// accumulation starts again for the next frame.
void mainFinalizeBoundingBox()
{
	if (gl_LocalInvocationIndex != 0u)
		return;
	vec3 lo, hi;
	if (params.auto_bounds == 0u)
	{
		lo = params.bounds[2].xyz;
		hi = params.bounds[3].xyz;
	}
	else if (bbox.accumulated != 0u)
	{
		for (int a = 0; a < 3; a++)
		{
			lo[a] = rt_unorder_float(bbox.accumulated_min[a]);
			hi[a] = rt_unorder_float(bbox.accumulated_max[a]);
		}
	}
	else
	{
		lo = params.bounds[0].xyz;
		hi = params.bounds[1].xyz;
	}
	vec3 box_min = min(lo, hi);
	vec3 box_max = max(lo, hi);
	vec3 extent = max(box_max - box_min, vec3(RT_MIN_EXTENT));
	box_max = box_min + extent;
	vec3 cells = vec3(RT_GRID_SIZE);
	bbox.box_min = box_min;
	bbox.box_min_w = 0u;
	bbox.box_max = box_max;
	bbox.box_max_w = 0u;
	bbox.cell_size = extent / cells;
	bbox.entries = params.entry_index;
	bbox.inverse_cell_size = cells / extent;
	bbox.reserved = 0u;
	for (int a = 0; a < 3; a++)
	{
		bbox.accumulated_min[a] = 0xFFFFFFFFu;
		bbox.accumulated_max[a] = 0u;
	}
	bbox.accumulated = 0u;
	bbox.accumulated_max_w = 0u;
}
#endif

#ifdef mainGenerateDrawIndirectCommands
struct DrawElementsIndirectCommand
{
	uint index_count;
	uint instance_count;
	uint first_index;
	int  vertex_offset;
	uint first_instance;
};

layout (std430) writeonly buffer TransformedDataDrawIndirectParamsBuffer
{
	DrawElementsIndirectCommand draw_commands[];
};

void mainGenerateDrawIndirectCommands()
{
	uint count = min(params.entry_index, min(uint(locations.length()), uint(draw_commands.length())));
	uint wanted = (params.raytrace != 0u ? RAYTRACE_LOCATION_REFLECT : 0u) |
	              (params.voxelize != 0u ? RAYTRACE_LOCATION_VOXELIZE : 0u);
	for (uint i = gl_LocalInvocationIndex; i < count; i += gl_WorkGroupSize.x)
	{
		RaytraceLocation location = locations[i];
		DrawElementsIndirectCommand command;
		command.index_count = location.index_count;
		command.instance_count = (location.flags & wanted) != 0u ? 1u : 0u;
		command.first_index = location.first_index;
		command.vertex_offset = int(location.first_vertex);
		command.first_instance = i;
		draw_commands[i] = command;
	}
}
#endif
