// What the geometry operators' kernels share: the source ("In") and output ("Out")
// meshes under the names their passes bind (the attribute buffers and headers as the
// prefixed geometry bindings give them, one surface's index buffer as "InIndexBuffer" /
// "OutIndexBuffer"), element access through the headers, and the output header.
// - Every access goes through a header's offsets and strides, as vertex pulling does:
//   a source made on the GPU earlier in the frame (its data in the pool) reads like a
//   CPU mesh, so operators chain within a frame. An attribute the source lacks reads as
//   vertex fetch gives it (normal (0, 0, 1), albedo 1, UVs and customs 0).
// - Header rule: a kernel declares in the output header exactly the attributes it
//   writes (geo_out_declare) and stores only to those. The attributes a mesh does not
//   list on the CPU are bound to the pool in the renderers too; a store to an
//   undeclared one (stride 0, offset 0) would land on another mesh's data.
// - Surfaces: a CPU mesh binds one index buffer per surface (its header's index offset
//   is 0); a pool-allocated one keeps every surface's indices after each other.
// - With GEOMETRY_VERTEX_MODIFIER_NAMES defined, the names the injected vertex-modifier
//   texts expect: vtx_input, modifier_factor, cs_transforms and transform_params.
// No version line. Includes commons.glsl.
#ifndef GEOMETRY_COMMON_GLSL
#define GEOMETRY_COMMON_GLSL

#include <shaders/materials/commons.glsl>

layout (std430) readonly buffer InGeometryInformationBuffer { GeometryInformation in_geometry; };
layout (std430) buffer OutGeometryInformationBuffer { GeometryInformation out_geometry; };

layout (std430) readonly buffer InVTXCoords { float data[]; } in_coords;
layout (std430) readonly buffer InVTXNormals { float data[]; } in_normals;
layout (std430) readonly buffer InVTXAlbedo { float data[]; } in_albedo;
layout (std430) readonly buffer InVTXUV0 { float data[]; } in_uv0;
layout (std430) readonly buffer InVTXUV1 { float data[]; } in_uv1;
layout (std430) readonly buffer InVTXCustom0 { uint data[]; } in_custom0;
layout (std430) readonly buffer InVTXCustom1 { uint data[]; } in_custom1;
layout (std430) readonly buffer InIndexBuffer { uint data[]; } in_indices;

layout (std430) buffer OutVTXCoords { float data[]; } out_coords;
layout (std430) buffer OutVTXNormals { float data[]; } out_normals;
layout (std430) buffer OutVTXAlbedo { float data[]; } out_albedo;
layout (std430) buffer OutVTXUV0 { float data[]; } out_uv0;
layout (std430) buffer OutVTXUV1 { float data[]; } out_uv1;
layout (std430) buffer OutVTXCustom0 { uint data[]; } out_custom0;
layout (std430) buffer OutVTXCustom1 { uint data[]; } out_custom1;
layout (std430) buffer OutIndexBuffer { uint data[]; } out_indices;

// Words per element of each builtin attribute (coords, normals, albedo, UV0, UV1,
// bones and weights, custom 0, custom 1).
const uint GEO_ATTRIBUTE_WORDS[GEOMETRY_BUILTIN_ENTRIES] = uint[](3u, 3u, 3u, 2u, 2u, 4u, 1u, 1u);

// Bones and weights are never carried into generated meshes: the prefixed bindings give
// them no stand-in buffer to bind when a mesh lacks them.
#define GEO_UNCOPIED_ATTRIBUTE 5u

// --- Source ----------------------------------------------------------------------------------

bool geo_in_has(uint k)
{
	return in_geometry.builtin_attributes[k].stride >= GEO_ATTRIBUTE_WORDS[k];
}

// The first word of source vertex v of attribute k (card 0), or -1 when absent.
int geo_in_word(uint k, uint v)
{
	if (k == GEO_UNCOPIED_ATTRIBUTE || !geo_in_has(k))
		return -1;
	return int(in_geometry.builtin_attributes[k].offset + v * in_geometry.builtin_attributes[k].stride);
}

// Word c of source vertex v's attribute k as raw bits (0 when absent).
uint geo_in_bits(uint k, uint v, uint c)
{
	int w = geo_in_word(k, v);
	if (w < 0)
		return 0u;
	uint i = uint(w) + c;
	switch (k)
	{
	case 0u: return floatBitsToUint(in_coords.data[i]);
	case 1u: return floatBitsToUint(in_normals.data[i]);
	case 2u: return floatBitsToUint(in_albedo.data[i]);
	case 3u: return floatBitsToUint(in_uv0.data[i]);
	case 4u: return floatBitsToUint(in_uv1.data[i]);
	case 6u: return in_custom0.data[i];
	default: return in_custom1.data[i];
	}
}

// Word c of attribute k as vertex fetch gives it for a mesh without the attribute.
uint geo_absent_bits(uint k, uint c)
{
	if (k == 1u && c == 2u)
		return floatBitsToUint(1.0);
	if (k == 2u)
		return floatBitsToUint(1.0);
	return 0u;
}

vec3 geo_in_position(uint v)
{
	return vec3(uintBitsToFloat(geo_in_bits(0u, v, 0u)), uintBitsToFloat(geo_in_bits(0u, v, 1u)),
	            uintBitsToFloat(geo_in_bits(0u, v, 2u)));
}

vec3 geo_in_normal(uint v)
{
	if (!geo_in_has(1u))
		return vec3(0.0, 0.0, 1.0);
	return vec3(uintBitsToFloat(geo_in_bits(1u, v, 0u)), uintBitsToFloat(geo_in_bits(1u, v, 1u)),
	            uintBitsToFloat(geo_in_bits(1u, v, 2u)));
}

// Where surface s's indices start in the index buffer bound for it.
uint geo_in_surface_first_index(uint s)
{
	uint first = in_geometry.index_offset;
	if (first == 0u)
		return 0u;
	for (uint i = 0u; i < s && i < GEOMETRY_MAX_SURFACES; i++)
		first += 3u * in_geometry.surface_triangle_count[i];
	return first;
}

uint geo_in_triangles(uint s)
{
	return s < GEOMETRY_MAX_SURFACES ? in_geometry.surface_triangle_count[s] : 0u;
}

// --- Output ----------------------------------------------------------------------------------

// Counts and the attribute set (bit k: builtin k) of the output header; offsets stay 0
// until the pool places it. Sets the surface count; triangle counts are the caller's.
void geo_out_declare(uint vertex_count, uint surface_count, uint attribute_mask)
{
	out_geometry.vertex_count = vertex_count;
	out_geometry.surface_count = min(surface_count, uint(GEOMETRY_MAX_SURFACES));
	out_geometry.builtin_attribute_mask = attribute_mask;
	out_geometry.card_count = 1;
	out_geometry.index_offset = 0u;
	for (uint k = 0u; k < GEOMETRY_BUILTIN_ENTRIES; k++)
	{
		out_geometry.builtin_attributes[k].offset = 0u;
		out_geometry.builtin_attributes[k].stride = (attribute_mask & (1u << k)) != 0u ? GEO_ATTRIBUTE_WORDS[k] : 0u;
	}
}

// The source's attributes as an attribute set, albedo left out.
uint geo_in_mask_without_albedo()
{
	uint mask = 0u;
	for (uint k = 0u; k < GEOMETRY_BUILTIN_ENTRIES; k++)
		if (k != 2u && k != GEO_UNCOPIED_ATTRIBUTE && geo_in_has(k))
			mask |= 1u << k;
	return mask;
}

// Whether the output header is placed in the pool (its data may be written).
bool geo_out_placed()
{
	return out_geometry.vertex_count != 0u && out_geometry.index_offset != 0u;
}

// Stores word c of output vertex v's attribute k; nothing for an undeclared attribute.
void geo_out_store_bits(uint k, uint v, uint c, uint bits)
{
	uint stride = out_geometry.builtin_attributes[k].stride;
	if (k == GEO_UNCOPIED_ATTRIBUTE || stride < GEO_ATTRIBUTE_WORDS[k] || v >= out_geometry.vertex_count)
		return;
	uint i = out_geometry.builtin_attributes[k].offset + v * stride + c;
	switch (k)
	{
	case 0u: out_coords.data[i] = uintBitsToFloat(bits); break;
	case 1u: out_normals.data[i] = uintBitsToFloat(bits); break;
	case 2u: out_albedo.data[i] = uintBitsToFloat(bits); break;
	case 3u: out_uv0.data[i] = uintBitsToFloat(bits); break;
	case 4u: out_uv1.data[i] = uintBitsToFloat(bits); break;
	case 6u: out_custom0.data[i] = bits; break;
	default: out_custom1.data[i] = bits; break;
	}
}

void geo_out_store_vec3(uint k, uint v, vec3 value)
{
	geo_out_store_bits(k, v, 0u, floatBitsToUint(value.x));
	geo_out_store_bits(k, v, 1u, floatBitsToUint(value.y));
	geo_out_store_bits(k, v, 2u, floatBitsToUint(value.z));
}

// Copies every declared attribute of source vertex v but coords and normals (which the
// kernel computes) into output vertex o; attributes the source lacks get the absent
// values.
void geo_copy_other_attributes(uint v, uint o)
{
	for (uint k = 2u; k < GEOMETRY_BUILTIN_ENTRIES; k++)
	{
		if (out_geometry.builtin_attributes[k].stride == 0u)
			continue;
		for (uint c = 0u; c < GEO_ATTRIBUTE_WORDS[k]; c++)
			geo_out_store_bits(k, o, c, geo_in_has(k) ? geo_in_bits(k, v, c) : geo_absent_bits(k, c));
	}
}

uint geo_out_surface_first_index(uint s)
{
	uint first = out_geometry.index_offset;
	for (uint i = 0u; i < s && i < GEOMETRY_MAX_SURFACES; i++)
		first += 3u * out_geometry.surface_triangle_count[i];
	return first;
}

// --- Names of the vertex-modifier markers ----------------------------------------------------

#ifdef GEOMETRY_VERTEX_MODIFIER_NAMES
layout (std140, row_major) uniform TransformParamsBuffer
{
	EntityTransformParams transform_params;
};

VertexInput vtx_input;
ModifierFactor modifier_factor;
CoordinateSystemTrasforms cs_transforms;

// Sets the marker names up for source vertex v before the injected transform text runs:
// the mesh's own space is the model and instance space.
void geo_vertex_modifier_begin(uint v)
{
	vtx_input.pos = geo_in_position(v);
	vtx_input.normal = geo_in_normal(v);
	vtx_input.color = vec4(1.0);
	vtx_input.uv0 = vec2(0.0);
	vtx_input.uv1 = vec2(0.0);
	vtx_input.vLocalPos = vec4(vtx_input.pos, 1.0);
	vtx_input.vCameraRelativeWorldPos = vec3(0.0);
	modifier_factor = modifier_factor_seed(vtx_input.pos, int(v));
	modifier_factor.normal = vtx_input.normal;
	cs_transforms.mat_local_to_model = mat_identity();
	cs_transforms.mat_local_to_instance = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
}
#endif

#endif
