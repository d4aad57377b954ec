// The G-buffer as the material programs write it and the lighting passes read it: one
// pack and one unpack function per target. The four colour targets of "deferred_deep",
// in the fragment output order of the G-buffer programs:
//   location 0  "txtDeferredColor0/1" (rgba16f): albedo, linear; alpha the surface's.
//   location 1  "txtDeferredNormalAttribute" (r32ui): the world-space normal,
//               octahedral, 15 bits per axis in bits 0..14 and 15..29. A drawn normal
//               never sets bit 31: the clear value 0x80000000 marks an empty pixel.
//               Bit 30 is reserved (zero).
//   location 2  "txtDeferredMetalnessRoughnessMaterialTags" (rgba16ui):
//               x = metalness (bits 0..7) and roughness (bits 8..15), each 0..1 in 255 steps;
//               y = the frame material index; z, w = the low and high halves of the
//               32-bit tag mask.
//   location 3  "txtDeferredEmissive" (rgba16f): emitted radiance, alpha 1 where drawn.
// No version line: the including file sets it.
#ifndef MATERIALS_GBUFFER_GLSL
#define MATERIALS_GBUFFER_GLSL

#define GBUFFER_EMPTY_NORMAL 0x80000000u
#define GBUFFER_NORMAL_AXIS_MAX 32767.0

vec2 gbuffer_octahedral_wrap(vec2 v)
{
	return (1.0 - abs(v.yx)) * vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0);
}

// A unit normal (any length is normalised; a zero vector packs as +Z).
uint gbuffer_pack_normal(vec3 n)
{
	float len = abs(n.x) + abs(n.y) + abs(n.z);
	if (len <= 0.0)
		n = vec3(0.0, 0.0, 1.0), len = 1.0;
	n /= len;
	vec2 e = n.z >= 0.0 ? n.xy : gbuffer_octahedral_wrap(n.xy);
	uvec2 q = uvec2(round(clamp(e * 0.5 + 0.5, 0.0, 1.0) * GBUFFER_NORMAL_AXIS_MAX));
	return q.x | (q.y << 15);
}

vec3 gbuffer_unpack_normal(uint packed_normal)
{
	vec2 e = vec2(float(packed_normal & 0x7FFFu), float((packed_normal >> 15) & 0x7FFFu)) / GBUFFER_NORMAL_AXIS_MAX;
	e = e * 2.0 - 1.0;
	vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
	if (n.z < 0.0)
		n.xy = gbuffer_octahedral_wrap(n.xy);
	return normalize(n);
}

// True for a pixel no surface was drawn into.
bool gbuffer_is_empty(uint packed_normal)
{
	return (packed_normal & GBUFFER_EMPTY_NORMAL) != 0u;
}

uvec4 gbuffer_pack_material(float metalness, float roughness, uint material_index, uint tag_mask)
{
	uint m = uint(round(clamp(metalness, 0.0, 1.0) * 255.0));
	uint r = uint(round(clamp(roughness, 0.0, 1.0) * 255.0));
	return uvec4(m | (r << 8), material_index & 0xFFFFu, tag_mask & 0xFFFFu, tag_mask >> 16);
}

struct GBufferMaterial
{
	float metalness;
	float roughness;
	uint  material_index;
	uint  tag_mask;
};

GBufferMaterial gbuffer_unpack_material(uvec4 packed_material)
{
	GBufferMaterial m;
	m.metalness = float(packed_material.x & 0xFFu) / 255.0;
	m.roughness = float((packed_material.x >> 8) & 0xFFu) / 255.0;
	m.material_index = packed_material.y;
	m.tag_mask = (packed_material.z & 0xFFFFu) | (packed_material.w << 16);
	return m;
}

#endif
