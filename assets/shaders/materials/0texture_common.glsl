// What the stages of the root material programs share: the per-draw records, the
// transforms of an instance, the vertex a stage hands on, and the frame's material
// record. Included by 0texture.* and by the root files that draw with 0texture.fsh.
// - Spaces: world = instance x item x local. The item's matrix ("TransformParamsBuffer"
//   mModel) is applied first, then the instance transform, so instances made in world
//   space (from particles, geometry) stay where they were made; the default instance
//   is the identity.
// - cs_transforms: mat_local_to_model = the item's matrix, mat_local_to_instance = the
//   instance transform, mat_local_to_model_inv = the item's inverse.
// - The stages pass VertexData on: the local (object-space) vertex after the vertex
//   modifiers, so the tessellation stages can run the geometry modifiers on it and
//   transform again, and the world-space values the fragment stage reads.
// No version line: the including file sets it. Needs commons.glsl first.
#ifndef MATERIALS_0TEXTURE_COMMON_GLSL
#define MATERIALS_0TEXTURE_COMMON_GLSL

layout (std140, row_major) uniform TransformParamsBuffer
{
	EntityTransformParams transform_params;
};

// "BaseMaterialPropertiesBuffer": 36 bytes of CPU data per draw.
layout (std140, row_major) uniform BaseMaterialPropertiesBuffer
{
	vec4 color;           // 0: multiplies the albedo
	int  option0;         // 16: the renderers' own switches (1 in voxelization and ribbon passes)
	int  option1;         // 20
	int  option2;         // 24
	int  material_index;  // 28: the surface's entry in the frame material table
	uint tag_mask;        // 32: bit k for the component's tag of index k
} base_material;

// The members of the VertexData block every stage of these programs declares.
#define MATERIAL_VERTEX_DATA \
	vec4 local_pos;      /* object space, w = 1 */ \
	vec3 local_normal; \
	vec3 world_pos_rel;  /* world position minus the camera's */ \
	vec3 world_normal; \
	vec4 color;          /* vertex albedo x instance colour */ \
	vec4 uv;             /* uv0 in xy, uv1 in zw */ \
	flat uint instance_id;

// One processed vertex, before it is written into a VertexData block.
struct MaterialVertex
{
	vec4 local_pos;
	vec3 local_normal;
	vec3 world_pos_rel;
	vec3 world_normal;
	vec4 color;
	vec4 uv;
	vec4 clip;
};

#define MATERIAL_VERTEX_WRITE(block, mv, instance) \
	block.local_pos = mv.local_pos; \
	block.local_normal = mv.local_normal; \
	block.world_pos_rel = mv.world_pos_rel; \
	block.world_normal = mv.world_normal; \
	block.color = mv.color; \
	block.uv = mv.uv; \
	block.instance_id = instance;

// What a vertex stage declares and writes as its VertexData. In the geometry pass
// (GEOMETRY_PASS) the one reader is the transform's geometry stage, which keeps only the
// world position, the world normal and the instance: the vertex stage hands on just
// those, the position's bits and the instance in one slot (a CPU driver computes and
// stores every output a vertex stage declares, read or not). The geometry stage still
// declares the whole block as its output, for the fragment stage.
#ifdef GEOMETRY_PASS
#define MATERIAL_VERTEX_OUT_DATA \
	flat uvec4 world_pos_instance;  /* world_pos_rel's bits in xyz, the instance in w */ \
	vec3 world_normal;

#define MATERIAL_VERTEX_OUT_WRITE(block, mv, instance) \
	block.world_pos_instance = uvec4(floatBitsToUint(mv.world_pos_rel), instance); \
	block.world_normal = mv.world_normal;
#else
#define MATERIAL_VERTEX_OUT_DATA MATERIAL_VERTEX_DATA
#define MATERIAL_VERTEX_OUT_WRITE(block, mv, instance) MATERIAL_VERTEX_WRITE(block, mv, instance)
#endif

#define MATERIAL_VERTEX_COPY(dst, src) \
	dst.local_pos = src.local_pos; \
	dst.local_normal = src.local_normal; \
	dst.world_pos_rel = src.world_pos_rel; \
	dst.world_normal = src.world_normal; \
	dst.color = src.color; \
	dst.uv = src.uv; \
	dst.instance_id = src.instance_id;

CoordinateSystemTrasforms material_coordinate_spaces(uint instance)
{
	CoordinateSystemTrasforms t;
	InstanceTransform it = instance_transforms[instance];
	t.mat_local_to_model = transform_params.mModel;
	t.mat_local_to_instance = transpose(mat4(it.m0, it.m1, it.m2, vec4(0.0, 0.0, 0.0, 1.0)));
	t.mat_local_to_model_inv = transform_params.mModelInv;
	return t;
}

// What these programs know of an element: its vertex (or fragment) and its instance.
ModifierFactor material_modifier_factor(VertexInput v, int element_id, uint instance, uint custom0)
{
	ModifierFactor f = modifier_factor_seed(v.pos, element_id);
	f.instance_id = int(instance);
	f.normal = v.normal;
	f.color = v.color;
	f.custom = uintBitsToFloat(custom0);
	return f;
}

// The normal matrix of an affine transform; the plain 3x3 part when it cannot be inverted.
mat3 material_normal_matrix(mat4 m)
{
	mat3 a = mat3(m);
	return abs(determinant(a)) > 1e-20 ? transpose(inverse(a)) : a;
}

// The vertex in world and clip space: world = instance x item x local.
MaterialVertex material_vertex_transform(VertexInput v, CoordinateSystemTrasforms t)
{
	mat4 local_to_world = mat_mul_affine(t.mat_local_to_instance, t.mat_local_to_model);
	vec3 world = vector_transform_by_mat43(v.pos, local_to_world).xyz;
	MaterialVertex mv;
	mv.local_pos = vec4(v.pos, 1.0);
	mv.local_normal = v.normal;
	mv.world_pos_rel = world - transform_params.vCameraPosition;
	mv.world_normal = material_normal_matrix(local_to_world) * v.normal;
	mv.color = v.color;
	mv.uv = vec4(v.uv0, v.uv1);
	mv.clip = transform_params.mProjection * (transform_params.mView * vec4(world, 1.0));
	return mv;
}

// The frame's record of a material; the neutral material without the table (roots
// built without MATERIAL_PROPERTIES_BINDING) or for an index outside it.
MaterialPropertiesGPU material_properties(int index)
{
#ifdef MATERIAL_PROPERTIES_BINDING
	if (index >= 0 && index < materials.length())
		return materials[index];
#endif
	MaterialPropertiesGPU m;
	m.diffuse = vec3(1.0);
	m.transparency = 0.0;
	m.emissive = vec3(0.0);
	m.roughness = 0.5;
	m.triplanar_scale = vec3(1.0);
	m._pad0 = 0.0;
	m.normal_factor = 1.0;
	m.emissive_factor = 1.0;
	m.temporal_accumulation_factor = 0.0;
	m.shadowmap_bias = 0.0;
	m.metalness = 0.0;
	m.albedo_texture_idx = -1;
	m.emissive_texture_idx = -1;
	m.normal_texture_idx = -1;
	m.metalness_roughness_texture_idx = -1;
	m.flags = 0u;
	m._pad1 = 0u;
	m._pad2 = 0u;
	return m;
}

#endif
