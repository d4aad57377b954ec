#version 460
// The mirror operator: the output is the source followed by its reflection in a plane
// (2V vertices; per surface the source's T triangles, then their T mirrored ones with
// reversed winding, so both halves face outwards). Normals are reflected too; the
// other attributes (albedo excepted, which generated meshes never carry) are copied.
// - Prepare (one dispatch per source surface): declares the output header's counts and
//   attributes; the pool then places it (the allocation program).
// - Main (one dispatch per source surface, 128 groups): surface 0's dispatch writes
//   every vertex; each writes its surface's indices. A refused placement writes nothing.
// MAIN_MIRROR_GEOMETRY_PREPARE_BUFFERS / MAIN_MIRROR_GEOMETRY: defined as main.
#include <shaders/geometry/geometry_common.glsl>

layout (local_size_x = 64) in;

// "GeometryMirrorParamsBuffer", 32 bytes of CPU data per surface.
layout (std140) uniform GeometryMirrorParamsBuffer
{
	vec3 plane_normal;       // the mirror's Y axis, as the transform gives it
	float plane_distance;    // plane: dot(plane_normal, p) = plane_distance
	int surface_capacity;    // the CPU's record of the output surface (0 for the pool)
	int vertex_capacity;
	int surface_count;
	int surface_index;
} mirror_params;

// p reflected in the plane; a zero normal leaves it where it is.
vec3 mirror_point(vec3 p)
{
	vec3 n = mirror_params.plane_normal;
	float nn = dot(n, n);
	if (nn <= 0.0)
		return p;
	return p - 2.0 * (dot(n, p) - mirror_params.plane_distance) / nn * n;
}

vec3 mirror_direction(vec3 d)
{
	vec3 n = mirror_params.plane_normal;
	float nn = dot(n, n);
	if (nn <= 0.0)
		return d;
	return d - 2.0 * dot(n, d) / nn * n;
}

#ifdef MAIN_MIRROR_GEOMETRY_PREPARE_BUFFERS
void MAIN_MIRROR_GEOMETRY_PREPARE_BUFFERS()
{
	if (gl_GlobalInvocationID.x != 0u)
		return;
	const uint s = uint(mirror_params.surface_index);
	if (s == 0u)
		geo_out_declare(2u * in_geometry.vertex_count, uint(mirror_params.surface_count), geo_in_mask_without_albedo());
	if (s < GEOMETRY_MAX_SURFACES)
		out_geometry.surface_triangle_count[s] = 2u * geo_in_triangles(s);
}
#endif

#ifdef MAIN_MIRROR_GEOMETRY
void MAIN_MIRROR_GEOMETRY()
{
	const uint V = in_geometry.vertex_count;
	const uint s = uint(mirror_params.surface_index);
	if (!geo_out_placed() || out_geometry.vertex_count != 2u * V || s >= GEOMETRY_MAX_SURFACES)
		return;
	const uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	const uint id = gl_GlobalInvocationID.x;

	if (s == 0u)
	{
		for (uint v = id; v < V; v += threads)
		{
			vec3 p = geo_in_position(v);
			geo_out_store_vec3(0u, v, p);
			geo_out_store_vec3(0u, v + V, mirror_point(p));
			if (geo_in_has(1u))
			{
				vec3 n = geo_in_normal(v);
				geo_out_store_vec3(1u, v, n);
				geo_out_store_vec3(1u, v + V, mirror_direction(n));
			}
			geo_copy_other_attributes(v, v);
			geo_copy_other_attributes(v, v + V);
		}
	}

	const uint T = geo_in_triangles(s);
	if (out_geometry.surface_triangle_count[s] != 2u * T)
		return;
	const uint in_first = geo_in_surface_first_index(s);
	const uint out_first = geo_out_surface_first_index(s);
	for (uint t = id; t < T; t += threads)
	{
		uint a = in_indices.data[in_first + 3u * t];
		uint b = in_indices.data[in_first + 3u * t + 1u];
		uint c = in_indices.data[in_first + 3u * t + 2u];
		uint o = out_first + 3u * t;
		out_indices.data[o] = a;
		out_indices.data[o + 1u] = b;
		out_indices.data[o + 2u] = c;
		uint m = out_first + 3u * (T + t);
		out_indices.data[m] = a + V;
		out_indices.data[m + 1u] = c + V;
		out_indices.data[m + 2u] = b + V;
	}
}
#endif
