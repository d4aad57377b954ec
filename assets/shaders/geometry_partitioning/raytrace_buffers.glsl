// The ray-traced scene's buffers, read-only under the names
// buffer_bindings_add_raytrace_scene binds, and the face lookups over them. The one declaration of these blocks: programs that
// read the scene without walking it (emitters, particle modifiers) include this file,
// the walk includes it under RT_TRACE_SCENE; the guard keeps one copy when both do.
#ifndef RAYTRACE_BUFFERS_GLSL
#define RAYTRACE_BUFFERS_GLSL

#include <shaders/geometry_partitioning/raytrace_scene_records.glsl>
#include <shaders/geometry_partitioning/raytrace_cells.glsl>
#include <shaders/geometry_partitioning/raytrace_hits.glsl>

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

#endif
