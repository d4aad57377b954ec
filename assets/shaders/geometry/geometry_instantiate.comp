#version 460
// Instantiation: the output is one copy of the source per instance of the bound set.
// Copy k is the source under instance k's rows (positions by the 3 x 4 transform,
// normals by the inverse transpose of its 3 x 3, normalised; the other attributes as
// they are, albedo excepted). Copy k's vertices are k x V to k x V + V - 1; surface s
// holds every copy's triangles of source surface s, copy after copy.
// - Instances: k below the set's produced count (word 3 of "InstanceParamsBuffer"),
//   never past its capacity (word 0) nor the bound transform buffer, and so few that
//   the counts fit in 32 bits.
// - Finalize (once, surface index -1): one invocation declares the output header and
//   takes its pool space (a refused placement leaves zero counts: nothing is written).
// - Render (once per source surface, GPU_THREADS_COUNT invocations striding): surface
//   0's dispatch writes every vertex; each writes its surface's indices.
// MAIN_INSTANTIATE_GEOMETRY_PREPARE_BUFFERS_FINALIZE / MAIN_INSTANTIATE_GEOMETRY_RENDER:
// defined as main. GPU_MEMORY_POOL_SIZE: the pool's bytes.
#include <shaders/geometry/geometry_common.glsl>
#include <shaders/gpu_memory_pool.glsl>

layout (local_size_x = 64) in;

#ifndef GPU_THREADS_COUNT
#define GPU_THREADS_COUNT 131072
#endif

// "GeometryInstantiateParamsBuffer", 16 bytes of CPU data per dispatch.
layout (std140) uniform GeometryInstantiateParamsBuffer
{
	int surface_count;
	int surface_index;   // -1 in the finalize pass
	int reserved0;
	int reserved1;
} instantiate_params;

// The copies the set allows for a source of V vertices.
uint instantiate_copies(uint V)
{
	int produced = min(instance_params.instance_count, instance_params.buffer_capacity);
	uint copies = uint(max(produced, 0));
	copies = min(copies, uint(instance_transforms.length()));
	uint largest = 0u;
	for (uint s = 0u; s < GEOMETRY_MAX_SURFACES; s++)
		largest = max(largest, geo_in_triangles(s));
	const uint per_copy = max(max(V, 3u * largest), 1u);
	return min(copies, 0xFFFFFFFFu / per_copy);
}

#ifdef MAIN_INSTANTIATE_GEOMETRY_PREPARE_BUFFERS_FINALIZE
void MAIN_INSTANTIATE_GEOMETRY_PREPARE_BUFFERS_FINALIZE()
{
	if (gl_GlobalInvocationID.x != 0u)
		return;
	const uint V = in_geometry.vertex_count;
	const uint copies = instantiate_copies(V);
	const uint surfaces = uint(max(instantiate_params.surface_count, 0));
	geo_out_declare(V * copies, surfaces, geo_in_mask_without_albedo() | 1u);
	for (uint s = 0u; s < GEOMETRY_MAX_SURFACES; s++)
		out_geometry.surface_triangle_count[s] = s < out_geometry.surface_count ? geo_in_triangles(s) * copies : 0u;
	GeometryInformation g = out_geometry;
	gpu_memory_place_geometry(g);
	out_geometry = g;
}
#endif

#ifdef MAIN_INSTANTIATE_GEOMETRY_RENDER
// n under the inverse transpose of the 3 x 3 whose rows are r0, r1, r2, up to a positive
// factor: the cofactor rows (r1 x r2, r2 x r0, r0 x r1) are det times that matrix, so
// the determinant's sign alone is applied. A singular 3 x 3 gives what its cofactors
// give (possibly zero).
vec3 instantiate_normal(vec3 r0, vec3 r1, vec3 r2, vec3 n)
{
	const vec3 c0 = cross(r1, r2);
	const vec3 m = vec3(dot(c0, n), dot(cross(r2, r0), n), dot(cross(r0, r1), n));
	return dot(r0, c0) < 0.0 ? -m : m;
}

void MAIN_INSTANTIATE_GEOMETRY_RENDER()
{
	const uint V = in_geometry.vertex_count;
	const uint s = uint(instantiate_params.surface_index);
	if (!geo_out_placed() || V == 0u || s >= GEOMETRY_MAX_SURFACES)
		return;
	const uint copies = out_geometry.vertex_count / V;
	if (copies * V != out_geometry.vertex_count || copies > instantiate_copies(V))
		return;
	const uint id = gl_GlobalInvocationID.x;

	if (s == 0u)
	{
		for (uint o = id; o < V * copies; o += GPU_THREADS_COUNT)
		{
			const uint k = o / V;
			const uint v = o - k * V;
			const InstanceTransform t = instance_transforms[k];
			const vec4 p = vec4(geo_in_position(v), 1.0);
			geo_out_store_vec3(0u, o, vec3(dot(t.m0, p), dot(t.m1, p), dot(t.m2, p)));
			if (out_geometry.builtin_attributes[1].stride != 0u)
			{
				const vec3 n = instantiate_normal(t.m0.xyz, t.m1.xyz, t.m2.xyz, geo_in_normal(v));
				const float len = length(n);
				geo_out_store_vec3(1u, o, len > 0.0 ? n / len : n);
			}
			geo_copy_other_attributes(v, o);
		}
	}

	const uint T = geo_in_triangles(s);
	if (out_geometry.surface_triangle_count[s] != T * copies)
		return;
	const uint in_first = geo_in_surface_first_index(s);
	const uint out_first = geo_out_surface_first_index(s);
	for (uint j = id; j < T * copies; j += GPU_THREADS_COUNT)
	{
		const uint k = j / T;
		const uint t = j - k * T;
		for (uint c = 0u; c < 3u; c++)
			out_indices.data[out_first + 3u * j + c] = in_indices.data[in_first + 3u * t + c] + k * V;
	}
}
#endif
