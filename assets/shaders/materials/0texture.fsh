#version 460
// Fragment stage of the root materials: evaluates the surface (the frame material
// record, the material-evaluation switches, the injected fragment modifiers and the
// material override hooks) and writes it for the pass:
// - DEFERRED_PASS (and roots built without a pass define): the four G-buffer targets
//   in the encoding of gbuffer.glsl;
// - DEFERRED_PASS_ALBEDO_ONLY: the albedo alone (the wireframe target);
// - SHADOWMAP_PASS and GEOMETRY_PASS: no colour; only the discard hook applies.
// With VISUALIZE_VOXELIZATION_GRID (the voxelizer's debug cubes) the emitted light is
// the voxel colour the vertex stage passes in the vertex colour.
// The override text (INLINE_MATERIAL_OVERRIDE) may define the hooks of the material
// override template; it sees vtx_input, modifier_factor and cs_transforms, which hold
// this fragment's values when the hooks run.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>
#include <shaders/materials/gbuffer.glsl>

// Texture slots of "material_textures" (the frame's material texture list, which holds
// at most this many; kMaterialTextureSlots on the CPU side).
#ifndef MATERIAL_TEXTURE_SLOTS
#define MATERIAL_TEXTURE_SLOTS 512
#endif

#ifdef MATERIAL_PROPERTIES_BINDING
uniform sampler2D material_textures[MATERIAL_TEXTURE_SLOTS];
#endif

in VertexData
{
	MATERIAL_VERTEX_DATA
} vtx_in;

// The names the snippet templates and the override hooks work on.
VertexInput vtx_input;
ModifierFactor modifier_factor;
CoordinateSystemTrasforms cs_transforms;

#inline <INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK>

#inline <INLINE_MATERIAL_OVERRIDE>

#if defined(SHADOWMAP_PASS) || defined(GEOMETRY_PASS)
#define MATERIAL_WRITES_NOTHING 1
#elif defined(DEFERRED_PASS_ALBEDO_ONLY)
layout (location = 0) out vec4 outAlbedo;
#else
#define MATERIAL_WRITES_GBUFFER 1
layout (location = 0) out vec4 outAlbedo;
layout (location = 1) out uint outNormalMaterial;
layout (location = 2) out uvec4 outMetalnessRoughnessMaterialTags;
layout (location = 3) out vec4 outEmissive;
#endif

// The index comes from the draw's material record, so it is the same for the whole draw.
vec4 material_texture(int index, vec2 uv)
{
#ifdef MATERIAL_PROPERTIES_BINDING
	if (index >= 0 && index < MATERIAL_TEXTURE_SLOTS)
		return texture(material_textures[index], uv);
#endif
	return vec4(1.0);
}

// The normal map's tangent-space normal in world space, from the screen-space
// derivatives of position and texture coordinate (no tangent attribute needed).
vec3 material_perturb_normal(vec3 n, vec3 p, vec2 uv, vec3 map, float strength)
{
	vec3 dp1 = dFdx(p);
	vec3 dp2 = dFdy(p);
	vec2 duv1 = dFdx(uv);
	vec2 duv2 = dFdy(uv);
	vec3 dp2perp = cross(dp2, n);
	vec3 dp1perp = cross(n, dp1);
	vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
	vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
	float scale = inversesqrt(max(max(dot(t, t), dot(b, b)), 1e-20));
	vec3 tangent_normal = map * 2.0 - 1.0;
	tangent_normal.xy *= strength;
	return normalize(mat3(t * scale, b * scale, n) * tangent_normal);
}

void main()
{
	vtx_input.pos = vtx_in.local_pos.xyz;
	vtx_input.normal = vtx_in.local_normal;
	vtx_input.color = vtx_in.color;
	vtx_input.uv0 = vtx_in.uv.xy;
	vtx_input.uv1 = vtx_in.uv.zw;
	vtx_input.vLocalPos = vtx_in.local_pos;
	vtx_input.vCameraRelativeWorldPos = vtx_in.world_pos_rel;
	modifier_factor = material_modifier_factor(vtx_input, int(vtx_in.instance_id), vtx_in.instance_id, 0u);
#ifdef INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK
	// Only injected factors read the transforms: without them the fragment stage binds
	// no instance buffers.
	cs_transforms = material_coordinate_spaces(vtx_in.instance_id);
#endif

	{
#inline <INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	}

	MaterialPropertiesGPU material = material_properties(base_material.material_index);
	vec3 world_coords = vtx_in.world_pos_rel + transform_params.vCameraPosition;
	vec3 local_coords = vtx_in.local_pos.xyz;
	vec3 local_normal = vtx_in.local_normal;
	vec3 normal = normalize(vtx_in.world_normal);
#if defined(MATERIAL_EVALUATE_FLAT) && MATERIAL_EVALUATE_FLAT != 0
	normal = normalize(cross(dFdx(vtx_in.world_pos_rel), dFdy(vtx_in.world_pos_rel)));
	if (dot(normal, vtx_in.world_pos_rel) > 0.0)
		normal = -normal;  // towards the camera
#endif
	if (!gl_FrontFacing && (material.flags & MATERIAL_FLAG_DOUBLESIDED) != 0u)
		normal = -normal;

#ifdef MATERIAL_OVERRIDE_DISCARD
	if (getMaterialDiscard(material, world_coords, local_coords, normal, local_normal))
		discard;
#endif

#ifndef MATERIAL_WRITES_NOTHING
	vec2 uv = vtx_in.uv.xy;
	vec4 albedo = vec4(material.diffuse, 1.0 - material.transparency) * vtx_in.color * base_material.color;
#if defined(MATERIAL_EVALUATE_ALBEDO_TEXTURE) && MATERIAL_EVALUATE_ALBEDO_TEXTURE != 0
	albedo *= material_texture(material.albedo_texture_idx, uv);
#endif
#ifdef MATERIAL_OVERRIDE_ALBEDO
	albedo = getMaterialAlbedo(material, albedo, world_coords, local_coords, normal, local_normal);
#endif
	outAlbedo = albedo;
#endif

#ifdef MATERIAL_WRITES_GBUFFER
	float roughness = material.roughness;
	float metalness = material.metalness;
#if defined(MATERIAL_EVALUATE_METALIC_ROUGHNESS_TEXTURE) && MATERIAL_EVALUATE_METALIC_ROUGHNESS_TEXTURE != 0
	vec4 metalness_roughness = material_texture(material.metalness_roughness_texture_idx, uv);
	roughness *= metalness_roughness.g;
	metalness *= metalness_roughness.b;
#endif
#if defined(MATERIAL_EVALUATE_NORMAL_TEXTURE) && MATERIAL_EVALUATE_NORMAL_TEXTURE != 0
	if (material.normal_texture_idx >= 0)
		normal = material_perturb_normal(normal, vtx_in.world_pos_rel, uv,
		                                 material_texture(material.normal_texture_idx, uv).xyz, material.normal_factor);
#endif
	vec3 emissive = material.emissive * material.emissive_factor;
	if (material.emissive_texture_idx >= 0)
		emissive *= material_texture(material.emissive_texture_idx, uv).rgb;
#ifdef MATERIAL_OVERRIDE_ROUGHNESS
	roughness = getMaterialRoughness(material, roughness, world_coords, local_coords, normal, local_normal);
#endif
#ifdef MATERIAL_OVERRIDE_METALNESS
	metalness = getMaterialMetalness(material, world_coords, local_coords, normal, local_normal);
#endif
#ifdef VISUALIZE_VOXELIZATION_GRID
	// The voxelizer's debug cubes glow with their voxel's colour.
	emissive = vtx_in.color.rgb;
#endif
#ifdef MATERIAL_OVERRIDE_EMISSIVE
	emissive = getMaterialEmissive(material, emissive, world_coords, local_coords, normal, local_normal);
#endif
#ifdef MATERIAL_OVERRIDE_NORMAL
	normal = getMaterialNormal(material, normal, world_coords, local_coords, normal, local_normal);
#endif
	outNormalMaterial = gbuffer_pack_normal(normal);
	outMetalnessRoughnessMaterialTags =
		gbuffer_pack_material(metalness, roughness, uint(max(base_material.material_index, 0)), base_material.tag_mask);
	outEmissive = vec4(emissive, 1.0);
#endif
}
