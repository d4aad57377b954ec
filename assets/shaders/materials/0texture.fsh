#version 460
// Fragment stage of the root materials: evaluates the surface (the frame material
// record, the material-evaluation switches, the injected fragment modifiers and the
// material override hooks) and writes it for the pass:
// - DEFERRED_PASS (and roots built without a pass define): the four G-buffer targets
//   in the encoding of gbuffer.glsl;
// - DEFERRED_PASS_ALBEDO_ONLY: the albedo alone (the wireframe target);
// - SHADOWMAP_PASS and GEOMETRY_PASS: no colour; only the discard hook applies.
// - PARTICLES_BLENDED_OUTPUT (set by the blended particle renderer on its own clone):
//   the surface lit by the frame's light list, premultiplied by its alpha, into the
//   first target with alpha 0, for additive blending into "sParticles" (what lies
//   behind stays whole); the G-buffer targets are declared but not written to.
// - RIBBON_MATERIAL_TRANSPARENT (the ribbon renderer's clone, "transparent"): the same
//   additive output, the light count read from the ribbon render block.
// With VISUALIZE_VOXELIZATION_GRID (the voxelizer's debug cubes) the emitted light is
// the voxel colour the vertex stage passes in the vertex colour.
// The override text (INLINE_MATERIAL_OVERRIDE) may define the hooks of the material
// override template; it sees vtx_input, modifier_factor and cs_transforms, which hold
// this fragment's values when the hooks run.
#if defined(PARTICLES_BLENDED_OUTPUT) || defined(RIBBON_MATERIAL_TRANSPARENT)
#define LIGHT_PROPERTIES_BINDING 1
#define PARTICLES_ADDITIVE_OUTPUT 1
#endif
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>
#include <shaders/materials/gbuffer.glsl>

#ifdef RIBBON_MATERIAL_TRANSPARENT
#define RIBBON_PARAMS_ONLY 1
#include <shaders/particles/ribbon_commons.glsl>
int particle_light_count()
{
	return ribbon_params.lights_num;
}
#elif defined(PARTICLES_BLENDED_OUTPUT)
// The blended particle renderer's mesh block (particle_instancing.glsl, 20 bytes).
layout (std140, row_major) uniform InstancedMeshParamsBuffer
{
	float size;
	int   copies;
	int   vertices_per_copy;
	int   material_index;
	int   light_count;
} mesh_params;

int particle_light_count()
{
	return mesh_params.light_count;
}
#endif

#ifdef PARTICLES_ADDITIVE_OUTPUT
// What the listed lights bring to a camera-facing particle at world (no shadows: a
// particle is too small to look up a shadow map for): colour x intensity, faded with
// distance and by the spot cone as the deferred lighting fades them, half of it whatever
// the facing so both sides of a quad glow.
vec3 particle_blended_light(vec3 world, vec3 n)
{
	vec3 light = vec3(0.0);
	int count = min(particle_light_count(), LIGHT_LIST_SIZE);
	for (int i = 0; i < count; ++i)
	{
		vec3 arriving = lights[i].color.rgb * lights[i].intensity;
		vec3 l = -lights[i].direction;
		if ((lights[i].flags & LIGHT_FLAG_DIRECTIONAL) == 0u)
		{
			vec3 d = lights[i].position - world;
			float dist = length(d);
			l = dist > 0.0 ? d / dist : n;
			float f = lights[i].range > 0.0 ? clamp(1.0 - dist / lights[i].range, 0.0, 1.0) : 0.0;
			arriving *= f > 0.0 ? pow(f, max(lights[i].falloff_power, 0.0)) : 0.0;
			if ((lights[i].flags & LIGHT_FLAG_SPOT) != 0u)
			{
				float c = dot(-l, lights[i].direction);
				float rim = max((1.0 - lights[i].cone_cos) * 0.1, 1e-6);
				arriving *= clamp((c - lights[i].cone_cos) / rim, 0.0, 1.0);
			}
		}
		light += arriving * (0.5 + 0.5 * max(dot(n, l), 0.0));
	}
	return light;
}
#endif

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
#ifdef PARTICLES_ADDITIVE_OUTPUT
	vec3 lit = albedo.rgb * particle_blended_light(world_coords, normal) + emissive;
	outAlbedo = vec4(lit * albedo.a, 0.0);
	outNormalMaterial = 0u;
	outMetalnessRoughnessMaterialTags = uvec4(0u);
	outEmissive = vec4(0.0);
#endif
#endif
}
