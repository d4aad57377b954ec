#version 460
// Copy/deform: the source copied through two injected chains. The copy chain (modifier
// factors at the INLINE_COPY_ markers) chooses what is copied; the deform chain (vertex
// modifiers and factors at the INLINE_VERTEX_MODIFIERS_ markers) moves the copy.
// - Copy switch on (prepare and finalize word 3): a triangle is kept when the copy
//   chain's factor at each of its vertices is above 0.5. Without copy code every factor
//   is 1: the whole source is kept and nothing is numbered (the INLINE_COPY_ defines
//   are set only with code). The first kept triangle to reach a source vertex gives it the next output index and
//   stores index + 1 in its word of "VertexCopyFlagBuffer" (0: not kept), so a
//   partial copy's vertex order follows the GPU's scheduling. Off: every triangle is
//   kept and the vertices stay as they are. Vertices at or past the flags' bound length
//   are never kept (the CPU refuses sources it knows to be larger).
// - When every vertex and triangle is kept the copy is whole: output vertex v is source
//   vertex v and triangle t is triangle t, in every frame alike. Otherwise finalize marks
//   the output header's first reserved word (word 8, zeroed with the header each frame)
//   and the render pass compacts each surface's kept triangles with an atomic count,
//   never past the mesh's reservation.
// - Deform: every output vertex is seeded from its source vertex, cs_transforms from
//   "TransformParamsBuffer" (the model is the component's gizmo matrix), then the deform
//   chain runs; its position and normal are stored, and with "export factor" its factor
//   in a declared Custom0. The copy mask picks which source attributes are carried.
// - Prepare (once per source surface; the flags are cleared before each dispatch) counts
//   kept triangles into the output header and numbers the kept vertices. Finalize (once,
//   one invocation) declares the header and takes the pool space; a refused placement
//   leaves zero counts and nothing is written. Render (once per source surface) writes:
//   surface 0's dispatch every vertex, each its surface's indices. With several source
//   surfaces the flags hold the last surface's numbering (one surface is handled).
// - The render pass does not read its copy-switch word: what is kept is prepare's and
//   finalize's decision, read from the header and the flags.
// MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS / _PREPARE_BUFFERS_FINALIZE / _RENDER:
// defined as main. GPU_MEMORY_POOL_SIZE: the pool's bytes.
#define GEOMETRY_VERTEX_MODIFIER_NAMES
#include <shaders/geometry/geometry_common.glsl>
#include <shaders/gpu_memory_pool.glsl>

layout (local_size_x = 64) in;

#ifndef GPU_THREADS_COUNT
#define GPU_THREADS_COUNT 131072
#endif

// "GeometryCopyDeformParamsBuffer", 32 bytes of CPU data per dispatch.
layout (std140) uniform GeometryCopyDeformParamsBuffer
{
	int surface_count;
	int surface_index;   // -1 in finalize
	int copy_mask;       // bit k: builtin attribute k is carried (bit 0 always)
	int copy_switch;
	int export_factor;   // 1: the deform chain's factor goes to Custom0
	int reserved0;
	int reserved1;
	int reserved2;
} copy_params;

layout (std430) buffer VertexCopyFlagBuffer
{
	uint vertex_copy_flags[];
};

#define COPY_DEFORM_CLAIMED 0xFFFFFFFFu

#inline <INLINE_COPY_MODIFIERS_PARAMS_BLOCK>
#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>

// The gizmo's model space, worked out once per invocation.
CoordinateSystemTrasforms copy_deform_model_space;

void copy_deform_init_model_space()
{
	copy_deform_model_space.mat_local_to_model = transform_params.mModel;
	copy_deform_model_space.mat_local_to_instance = mat_identity();
	copy_deform_model_space.mat_local_to_model_inv = mat_inverse_affine(transform_params.mModel);
}

// The marker names for source vertex v, in the gizmo's model space.
void copy_deform_begin(uint v)
{
	vtx_input.pos = geo_in_position(v);
	vtx_input.normal = geo_in_normal(v);
	vtx_input.color = vec4(1.0);
	if (geo_in_has(2u))
		vtx_input.color.xyz = vec3(uintBitsToFloat(geo_in_bits(2u, v, 0u)), uintBitsToFloat(geo_in_bits(2u, v, 1u)),
		                           uintBitsToFloat(geo_in_bits(2u, v, 2u)));
	vtx_input.uv0 = vec2(uintBitsToFloat(geo_in_bits(3u, v, 0u)), uintBitsToFloat(geo_in_bits(3u, v, 1u)));
	vtx_input.uv1 = vec2(uintBitsToFloat(geo_in_bits(4u, v, 0u)), uintBitsToFloat(geo_in_bits(4u, v, 1u)));
	vtx_input.vLocalPos = vec4(vtx_input.pos, 1.0);
	vtx_input.vCameraRelativeWorldPos = vec3(0.0);
	modifier_factor = modifier_factor_seed(vtx_input.pos, int(v));
	modifier_factor.normal = vtx_input.normal;
	modifier_factor.color = vtx_input.color;
	modifier_factor.custom = uintBitsToFloat(geo_in_bits(6u, v, 0u));
	cs_transforms = copy_deform_model_space;
}

// The copy chain's factor at source vertex v (1 without copy code).
float copy_deform_copy_factor(uint v)
{
	copy_deform_begin(v);
	{
#inline <INLINE_COPY_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	}
	return modifier_factor.factor;
}

uint copy_deform_flag_bound()
{
	return uint(vertex_copy_flags.length());
}

#ifdef MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS
bool copy_deform_vertex_kept(uint v, uint V)
{
	return v < V && v < copy_deform_flag_bound() && copy_deform_copy_factor(v) > 0.5;
}

// Gives source vertex v the next output index once.
void copy_deform_claim(uint v)
{
	if (atomicCompSwap(vertex_copy_flags[v], 0u, COPY_DEFORM_CLAIMED) == 0u)
		vertex_copy_flags[v] = atomicAdd(out_geometry.vertex_count, 1u) + 1u;
}

void MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS()
{
	const uint s = uint(copy_params.surface_index);
	if (s >= GEOMETRY_MAX_SURFACES)
		return;
	const uint V = in_geometry.vertex_count;
	const uint T = geo_in_triangles(s);
#ifdef INLINE_COPY_MODIFIERS_TRANSFORM_LOCAL_BLOCK
	if (copy_params.copy_switch != 0)
	{
		copy_deform_init_model_space();
		const uint first = geo_in_surface_first_index(s);
		uint kept = 0u;
		for (uint t = gl_GlobalInvocationID.x; t < T; t += GPU_THREADS_COUNT)
		{
			const uint a = in_indices.data[first + 3u * t];
			const uint b = in_indices.data[first + 3u * t + 1u];
			const uint c = in_indices.data[first + 3u * t + 2u];
			if (!copy_deform_vertex_kept(a, V) || !copy_deform_vertex_kept(b, V) || !copy_deform_vertex_kept(c, V))
				continue;
			copy_deform_claim(a);
			copy_deform_claim(b);
			copy_deform_claim(c);
			kept++;
		}
		if (kept != 0u)
			atomicAdd(out_geometry.surface_triangle_count[s], kept);
		return;
	}
#endif
	// Without copy code every factor is 1 (switch on) or nothing is chosen (off): every
	// triangle and vertex is kept as it is.
	if (gl_GlobalInvocationID.x == 0u)
	{
		out_geometry.surface_triangle_count[s] = T;
		if (copy_params.copy_switch != 0)
			out_geometry.vertex_count = V;
	}
}
#endif

#ifdef MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS_FINALIZE
void MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS_FINALIZE()
{
	if (gl_GlobalInvocationID.x != 0u)
		return;
	const uint V = in_geometry.vertex_count;
	const uint vertices = copy_params.copy_switch != 0 ? out_geometry.vertex_count : V;
	uint source_mask = 1u;
	for (uint k = 1u; k < GEOMETRY_BUILTIN_ENTRIES; k++)
		if (k != GEO_UNCOPIED_ATTRIBUTE && geo_in_has(k))
			source_mask |= 1u << k;
	uint mask = source_mask & (uint(copy_params.copy_mask) | 1u);
	if (copy_params.export_factor != 0)
		mask |= 1u << 6u;

	uint counts[GEOMETRY_MAX_SURFACES];
	bool whole = vertices == V;
	for (uint s = 0u; s < GEOMETRY_MAX_SURFACES; s++)
	{
		counts[s] = out_geometry.surface_triangle_count[s];
		whole = whole && counts[s] == geo_in_triangles(s);
	}
	geo_out_declare(vertices, uint(max(copy_params.surface_count, 0)), mask);
	for (uint s = 0u; s < GEOMETRY_MAX_SURFACES; s++)
		out_geometry.surface_triangle_count[s] = s < out_geometry.surface_count ? counts[s] : 0u;
	GeometryInformation g = out_geometry;
	const bool placed = gpu_memory_place_geometry(g);
	if (placed && !whole)
	{
		// The render pass counts the triangles it writes afresh.
		for (uint s = 0u; s < GEOMETRY_MAX_SURFACES; s++)
			g.surface_triangle_count[s] = 0u;
		g.kernel_flags = 1u;
	}
	out_geometry = g;
}
#endif

#ifdef MAIN_COPY_DEFORM_GEOMETRY_RENDER
// The output index of source vertex v, or false when it is not copied.
bool copy_deform_output_vertex(uint v, bool compact, out uint o)
{
	o = v;
	if (compact)
	{
		if (v >= copy_deform_flag_bound())
			return false;
		const uint flag = vertex_copy_flags[v];
		if (flag == 0u || flag == COPY_DEFORM_CLAIMED)
			return false;
		o = flag - 1u;
	}
	return o < out_geometry.vertex_count;
}

void copy_deform_write_vertex(uint v, uint o)
{
	copy_deform_begin(v);
	{
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	}
	geo_out_store_vec3(0u, o, vtx_input.pos);
	geo_out_store_vec3(1u, o, vtx_input.normal);
	geo_copy_other_attributes(v, o);
	if (copy_params.export_factor != 0)
		geo_out_store_bits(6u, o, 0u, floatBitsToUint(modifier_factor.factor));
}

void MAIN_COPY_DEFORM_GEOMETRY_RENDER()
{
	const uint s = uint(copy_params.surface_index);
	if (!geo_out_placed() || s >= GEOMETRY_MAX_SURFACES)
		return;
	const uint V = in_geometry.vertex_count;
	const bool compact = out_geometry.kernel_flags != 0u;
	const uint id = gl_GlobalInvocationID.x;
	copy_deform_init_model_space();

	if (s == 0u)
	{
		for (uint v = id; v < V; v += GPU_THREADS_COUNT)
		{
			uint o;
			if (copy_deform_output_vertex(v, compact, o))
				copy_deform_write_vertex(v, o);
		}
	}

	const uint T = geo_in_triangles(s);
	const uint in_first = geo_in_surface_first_index(s);
	const uint out_first = geo_out_surface_first_index(s);
	if (!compact)
	{
		if (out_geometry.surface_triangle_count[s] != T)
			return;
		for (uint i = id; i < 3u * T; i += GPU_THREADS_COUNT)
			out_indices.data[out_first + i] = in_indices.data[in_first + i];
		return;
	}
	// The reservation ends mesh_bytes after its first word (coordinates come first).
	const uint end = out_geometry.builtin_attributes[0].offset + out_geometry.mesh_bytes / 4u;
	const uint room = end > out_first ? (end - out_first) / 3u : 0u;
	for (uint t = id; t < T; t += GPU_THREADS_COUNT)
	{
		uint mapped[3];
		bool keep = true;
		for (uint c = 0u; c < 3u; c++)
			keep = keep && copy_deform_output_vertex(in_indices.data[in_first + 3u * t + c], true, mapped[c]);
		if (!keep)
			continue;
		const uint slot = atomicAdd(out_geometry.surface_triangle_count[s], 1u);
		if (slot >= room)
		{
			// Taken back: the count ends at the triangles written.
			atomicAdd(out_geometry.surface_triangle_count[s], 0xFFFFFFFFu);
			continue;
		}
		for (uint c = 0u; c < 3u; c++)
			out_indices.data[out_first + 3u * slot + c] = mapped[c];
	}
}
#endif
