// Mesh proximity factor: the distance from the element position to the nearest
// triangle of a renderer's surfaces as the ray-traced scene holds them this frame.
// - The block names the renderer's entries in the transformed-geometry data:
//   [first_entry, first_entry + entry_count) of "TransformedDataLocationBuffer", each
//   giving its vertices in "TransformedDataGeometryBuffer" (world positions) and its
//   triangles in "TransformedDataIndexBuffer" (indices relative to the entry's first
//   vertex). Records, indices and vertices past the bound lengths are skipped.
// - d, the shortest distance to those triangles (in world units; the element position is
//   taken as it is, so a chain measuring from a renderer's vertices puts a world-position
//   factor first), becomes d / "Normalize Max Range" with "Normalize", then 1 / (1 + d)
//   with "Inverse Distance", then is multiplied by "Factor Multiplier" and combined with
//   the incoming factor per "Modifier Function".
// - entry_count 0 (no renderer linked) or no triangle found leaves the computed value 0
//   (then combined as any value).
// - A consumer that declares this has the scene's buffers to bind: the particle
//   lifecycle pass, the instancing programs and the mesh and primitive renderers bind
//   the scene, or its empty stand-in when the frame has none.
// C++ twin: tests/components/modifiers/factor_reference.h (mesh_proximity_factor).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>
#include <shaders/geometry_partitioning/raytrace_scene_records.glsl>
#include <shaders/geometry_partitioning/raytrace_cells.glsl>

#ifndef MESH_PROXIMITY_FACTOR_INL_COMP
#define MESH_PROXIMITY_FACTOR_INL_COMP

struct ModifierFactorMeshProximity_Params
{
	int modifier_function;      // 0
	int first_entry;            // 4
	int entry_count;            // 8
	float factor_multiplier;    // 12
	int normalize_distance;     // 16
	int inverse_distance;       // 20
	float normalize_max_range;  // 24
};

layout (std430) readonly buffer TransformedDataLocationBuffer
{
	RaytraceLocation mesh_proximity_locations[];
};
layout (std430) readonly buffer TransformedDataGeometryBuffer
{
	RaytraceVertex mesh_proximity_vertices[];
};
layout (std430) readonly buffer TransformedDataIndexBuffer
{
	uint mesh_proximity_indices[];
};

// The point of triangle (a, b, c) nearest to p, by the region of p against the
// triangle's vertices and edges; a degenerate triangle gives its nearest corner or edge.
vec3 mesh_proximity_closest_point(vec3 p, vec3 a, vec3 b, vec3 c)
{
	vec3 ab = b - a;
	vec3 ac = c - a;
	vec3 ap = p - a;
	float d1 = dot(ab, ap);
	float d2 = dot(ac, ap);
	if (d1 <= 0.0 && d2 <= 0.0)
		return a;
	vec3 bp = p - b;
	float d3 = dot(ab, bp);
	float d4 = dot(ac, bp);
	if (d3 >= 0.0 && d4 <= d3)
		return b;
	float vc = d1 * d4 - d3 * d2;
	if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
		return a + ab * (d1 / (d1 - d3));
	vec3 cp = p - c;
	float d5 = dot(ab, cp);
	float d6 = dot(ac, cp);
	if (d6 >= 0.0 && d5 <= d6)
		return c;
	float vb = d5 * d2 - d1 * d6;
	if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
		return a + ac * (d2 / (d2 - d6));
	float va = d3 * d6 - d5 * d4;
	if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
		return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
	float denom = va + vb + vc;
	if (denom == 0.0)
		return a;
	float v = vb / denom;
	float w = vc / denom;
	return a + ab * v + ac * w;
}

// The shortest distance from p to the entries' triangles; negative when there is none.
float mesh_proximity_distance(vec3 p, int first_entry, int entry_count)
{
	float best = -1.0;
	uint locations = uint(mesh_proximity_locations.length());
	uint stored_indices = uint(mesh_proximity_indices.length());
	uint stored_vertices = uint(mesh_proximity_vertices.length());
	if (first_entry < 0 || entry_count <= 0)
		return best;
	for (uint e = uint(first_entry); e < uint(first_entry) + uint(entry_count) && e < locations; e++)
	{
		RaytraceLocation location = mesh_proximity_locations[e];
		uint last_index = min(location.first_index + location.index_count, stored_indices);
		for (uint i = location.first_index; i + 2u < last_index; i += 3u)
		{
			uvec3 corner = uvec3(mesh_proximity_indices[i], mesh_proximity_indices[i + 1u], mesh_proximity_indices[i + 2u]);
			if (any(greaterThanEqual(corner, uvec3(location.vertex_count))))
				continue;
			uvec3 v = corner + uvec3(location.first_vertex);
			if (any(greaterThanEqual(v, uvec3(stored_vertices))))
				continue;
			vec3 q = mesh_proximity_closest_point(p, mesh_proximity_vertices[v.x].position,
			                                      mesh_proximity_vertices[v.y].position,
			                                      mesh_proximity_vertices[v.z].position);
			float d = length(p - q);
			if (best < 0.0 || d < best)
				best = d;
		}
	}
	return best;
}

void modifier_factor_mesh_proximity(
	ModifierFactorMeshProximity_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	float d = mesh_proximity_distance(modifier_factor.position, params.first_entry, params.entry_count);
	float value = 0.0;
	if (d >= 0.0)
	{
		if (params.normalize_distance != 0)
			value = d / params.normalize_max_range;
		else
			value = d;
		if (params.inverse_distance != 0)
			value = 1.0 / (1.0 + value);
		value *= params.factor_multiplier;
	}
	modifier_factor.factor = modifier_factor_combine(params.modifier_function, modifier_factor.factor, value);
}

#endif
