// Vertex pulling: the builtin attributes of a geometry read from the buffers bound
// under their attribute names, placed by the geometry header (commons.glsl). An
// attribute's element k of card c lies at word offset + (c x vertex_count + k) x stride
// of its buffer; CPU geometries have offset 0 and one card. An attribute the geometry
// lacks has stride 0 in the header and reads as its default (the buffer bound in its
// place, a shared dummy, is never read).
// No version line: the including file sets it. Needs commons.glsl first.
#ifndef MATERIALS_VERTEX_ATTRIBUTES_GLSL
#define MATERIALS_VERTEX_ATTRIBUTES_GLSL

layout (std430) readonly buffer VTXCoords { float coords[]; } vtx_coords;
layout (std430) readonly buffer VTXNormals { float normals[]; } vtx_normals;
layout (std430) readonly buffer VTXAlbedo { float albedo[]; } vtx_albedo;
layout (std430) readonly buffer VTXUV0 { float uv0[]; } vtx_uv0;
layout (std430) readonly buffer VTXUV1 { float uv1[]; } vtx_uv1;
layout (std430) readonly buffer VTXCustom0 { uint custom0[]; } vtx_custom0;

// The first word of vertex idx of card card of builtin attribute k, or -1 when the
// geometry has fewer than `components` words per element of it.
int vtx_attribute_word(uint k, uint components, uint idx, uint card)
{
	GeometryAttributeInfo info = geometry_information.builtin_attributes[k];
	if (info.stride < components)
		return -1;
	uint cards = uint(max(geometry_information.card_count, 1));
	uint element = (card % cards) * geometry_information.vertex_count + idx;
	return int(info.offset + element * info.stride);
}

vec3 vtx_fetch_coords(uint idx, uint card)
{
	int w = vtx_attribute_word(VTX_ATTRIBUTE_COORDS, 3u, idx, card);
	return w < 0 ? vec3(0.0) : vec3(vtx_coords.coords[w], vtx_coords.coords[w + 1], vtx_coords.coords[w + 2]);
}

vec3 vtx_fetch_normal(uint idx, uint card)
{
	int w = vtx_attribute_word(VTX_ATTRIBUTE_NORMALS, 3u, idx, card);
	return w < 0 ? vec3(0.0, 0.0, 1.0) : vec3(vtx_normals.normals[w], vtx_normals.normals[w + 1], vtx_normals.normals[w + 2]);
}

vec3 vtx_fetch_albedo(uint idx, uint card)
{
	int w = vtx_attribute_word(VTX_ATTRIBUTE_ALBEDO, 3u, idx, card);
	return w < 0 ? vec3(1.0) : vec3(vtx_albedo.albedo[w], vtx_albedo.albedo[w + 1], vtx_albedo.albedo[w + 2]);
}

vec2 vtx_fetch_uv0(uint idx, uint card)
{
	int w = vtx_attribute_word(VTX_ATTRIBUTE_UV0, 2u, idx, card);
	return w < 0 ? vec2(0.0) : vec2(vtx_uv0.uv0[w], vtx_uv0.uv0[w + 1]);
}

vec2 vtx_fetch_uv1(uint idx, uint card)
{
	int w = vtx_attribute_word(VTX_ATTRIBUTE_UV1, 2u, idx, card);
	return w < 0 ? vec2(0.0) : vec2(vtx_uv1.uv1[w], vtx_uv1.uv1[w + 1]);
}

// The Custom0 word (0 when the geometry has none).
uint vtx_fetch_custom0(uint idx, uint card)
{
	int w = vtx_attribute_word(VTX_ATTRIBUTE_CUSTOM0, 1u, idx, card);
	return w < 0 ? 0u : vtx_custom0.custom0[w];
}

#endif
