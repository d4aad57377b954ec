// Texture displacement vertex modifier: moves each vertex by the value of a texture
// mapped through the gizmo, inside the gizmo's radius.
// - g = inverse(W) pos, the vertex in the gizmo's frame.
// - Coordinates (a, b, c) of g: (y, z, x) on "Plane YZ" (0), (x, z, y) on "Plane XZ"
//   (1), (x, y, z) on "Plane XY" (2 and any other value). Planar: uv = (a, b) x 0.5 +
//   0.5 (the gizmo's -1..1 square covers the texture once); radial (spherical about
//   the gizmo's c axis): u = atan(b, a) / 2 pi + 0.5 (0.5 on the axis), v = acos(c / |g|)
//   / pi (0.5 at the centre). Then uv x scale.xy, and v = 1 - v when the texture's
//   flip_y is 1.
// - The texture is the albedo of the frame material table's entry material_index; an
//   entry without one (the default material at 0), an index outside the table or a
//   consumer built without the table leaves the vertex unchanged.
// - Sampling, repeating over the texture (wrapped texel coordinates, read with
//   texelFetch so no sampler state decides the value): the texel under uv (nearest), or
//   with "Smooth Displacement" the bilinear blend of the four texels around uv - half a
//   texel. The value is the mean of the texel's red, green and blue.
// - value = sample - noise_base, |value| when "Absolute Value"; weight =
//   vertex_modifier_falloff(g, radius, curve, inverse) x the incoming factor.
// - Direction: the vertex normal, or (Radial) away from the gizmo's centre W (0, 0, 0).
// - vtx_input.pos += direction x strength x (value x weight), per axis.
// The C++ tests hold a twin of it step for step.
#ifndef VERTEX_MODIFIER_TEXTURE_DISPLACE_GLSL
#define VERTEX_MODIFIER_TEXTURE_DISPLACE_GLSL

#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_curves.glsl>
#include <shaders/vertex_modifiers/vertex_modifier_common.glsl>

#ifdef MATERIAL_PROPERTIES_BINDING
#ifndef MATERIAL_TEXTURE_SLOTS
#define MATERIAL_TEXTURE_SLOTS 512
#endif
// The frame's material texture list (BindMaterialTextures binds it by this name).
#ifndef MATERIAL_TEXTURES_DECLARED
#define MATERIAL_TEXTURES_DECLARED 1
uniform sampler2D material_textures[MATERIAL_TEXTURE_SLOTS];
#endif
#endif

#define UV_MAPPING_PLANE_YZ 0
#define UV_MAPPING_PLANE_XZ 1

struct VertexModifierTextureDisplaceParams
{
	mat4  mat_world_inv;         // inverse(W)
	mat4  mat_world;             // W
	mat4  mat_gizmo;             // G
	mat4  mat_gizmo_inv;         // inverse(G)
	mat4  mat_gizmo_inv_world;   // inverse(G) x W
	mat4  mat_world_inv_gizmo;   // inverse(inverse(G) x W)
	vec3  strength;
	float noise_base;
	vec3  scale;                 // "Scale" x, y; z unused
	int   inverse_falloff;
	vec3  position;
	int   displacement_mode;
	vec3  radius;
	int   absolute_value;
	int   falloff_curve_row;
	int   material_index;
	int   radial_mapping;
	int   smooth_displacement;
	int   uv_mapping_plane;
	int   _pad0;
	int   _pad1;
	int   _pad2;
	TextureResourceParams texture_params;
};

// The texture coordinates of a point in the gizmo's frame.
vec2 texture_displace_uv(VertexModifierTextureDisplaceParams params, vec3 g)
{
	vec3 abc = g;
	if (params.uv_mapping_plane == UV_MAPPING_PLANE_YZ)
		abc = g.yzx;
	else if (params.uv_mapping_plane == UV_MAPPING_PLANE_XZ)
		abc = g.xzy;
	vec2 uv;
	if (params.radial_mapping == 1)
	{
		const float pi = 3.14159265358979;
		float len = length(abc);
		uv.x = (abc.x != 0.0 || abc.y != 0.0) ? atan(abc.y, abc.x) / (2.0 * pi) + 0.5 : 0.5;
		uv.y = len > 1e-8 ? acos(clamp(abc.z / len, -1.0, 1.0)) / pi : 0.5;
	}
	else
	{
		uv = abc.xy * 0.5 + 0.5;
	}
	uv *= params.scale.xy;
	if (params.texture_params.flip_y == 1)
		uv.y = 1.0 - uv.y;
	return uv;
}

#ifdef MATERIAL_PROPERTIES_BINDING
float texture_displace_texel(int slot, ivec2 size, ivec2 xy)
{
	xy = ((xy % size) + size) % size;
	return dot(texelFetch(material_textures[slot], xy, 0).rgb, vec3(1.0 / 3.0));
}

float texture_displace_sample(int slot, vec2 uv, int smooth_displacement)
{
	ivec2 size = max(textureSize(material_textures[slot], 0), ivec2(1));
	vec2 x = uv * vec2(size);
	if (smooth_displacement != 1)
		return texture_displace_texel(slot, size, ivec2(floor(x)));
	x -= vec2(0.5);
	vec2 base = floor(x);
	vec2 f = x - base;
	ivec2 i = ivec2(base);
	float a = texture_displace_texel(slot, size, i);
	float b = texture_displace_texel(slot, size, i + ivec2(1, 0));
	float c = texture_displace_texel(slot, size, i + ivec2(0, 1));
	float d = texture_displace_texel(slot, size, i + ivec2(1, 1));
	return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}
#endif

void vertex_modifier_texture_displace_apply(
	VertexModifierTextureDisplaceParams params,
	ModifierFactor modifier_factor,
	inout VertexInput vtx_input)
{
#ifdef MATERIAL_PROPERTIES_BINDING
	int index = params.material_index;
	if (index < 0 || index >= materials.length())
		return;
	int slot = materials[index].albedo_texture_idx;
	if (slot < 0 || slot >= MATERIAL_TEXTURE_SLOTS)
		return;
	vec3 g = vector_transform_by_mat43(vtx_input.pos, params.mat_world_inv).xyz;
	float value = texture_displace_sample(slot, texture_displace_uv(params, g), params.smooth_displacement)
		- params.noise_base;
	if (params.absolute_value == 1)
		value = abs(value);
	float weight = vertex_modifier_falloff(g, params.radius, params.falloff_curve_row, params.inverse_falloff)
		* modifier_factor.factor;
	vec3 centre = vector_transform_by_mat43(vec3(0.0), params.mat_world).xyz;
	vec3 direction = vertex_modifier_direction(params.displacement_mode, vtx_input.normal, vtx_input.pos, centre);
	vtx_input.pos += direction * params.strength * (value * weight);
#endif
}

#endif
