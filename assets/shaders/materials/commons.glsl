// Declarations every material, pass and effect shader shares: the stage-independent
// names the shader build's users rely on (SYS_ macros), the records the program fills
// for shaders, with the blocks they are bound as, and the types and helpers the snippet
// templates expect in scope.
// - Every record here has a C++ twin whose layout must stay byte for byte the same; the
//   shader check test reflects these declarations and compares offsets.
// - Matrices are stored row by row (translation in elements 3, 7 and 11) and transform
//   column vectors; blocks that hold them are row_major, so M * v applies M as the CPU
//   does.
// - Blocks a shader does not use drop out of its reflection: declaring them here binds
//   nothing a shader does not read.
// No version line: the including file (or the shader build) sets it.
#ifndef MATERIALS_COMMONS_GLSL
#define MATERIALS_COMMONS_GLSL

// --- Stage-independent names -------------------------------------------------------------

#ifdef SPIRV_VULKAN
#define SYS_VertexIndex gl_VertexIndex
#define SYS_InstanceIndex gl_InstanceIndex
#else
#define SYS_VertexIndex gl_VertexID
#define SYS_InstanceIndex gl_InstanceID
#endif

// --- Geometry header ("GeometryInformationBuffer", 432 bytes) --------------------------------
// Twin of GeometryHeader (src/engine/geometry/geometry_header.h).

#define GEOMETRY_MAX_SURFACES 64
#define GEOMETRY_BUILTIN_ENTRIES 8

// Bits of builtin_attribute_mask: bit k for builtin attribute k, bit 8 for custom ones.
#define VTX_ATTRIBUTE_COORDS 0
#define VTX_ATTRIBUTE_NORMALS 1
#define VTX_ATTRIBUTE_ALBEDO 2
#define VTX_ATTRIBUTE_UV0 3
#define VTX_ATTRIBUTE_UV1 4
#define VTX_ATTRIBUTE_BONES_WEIGHTS 5
#define VTX_ATTRIBUTE_CUSTOM0 6
#define VTX_ATTRIBUTE_CUSTOM1 7
#define VTX_ATTRIBUTE_CUSTOM 8

struct GeometryAttributeInfo
{
	uint offset;   // where the attribute starts in its bound buffer, in words (0 for CPU geometries)
	uint stride;   // words per element (element bytes / 4, rounded down); 0: absent
	uint _pad0;
	uint _pad1;
};

struct GeometryInformation
{
	uint vertex_count;
	uint surface_count;
	uint builtin_attribute_mask;
	int  card_count;
	uint index_offset;   // where surface 0's indices start, in words; later surfaces follow
	uint refused_words;  // a GPU-allocated mesh whose reservation was refused: the words it asked for
	uint mesh_bytes;     // bytes of this mesh (a GPU-allocated one: what its reservation took)
	uint total_bytes;    // CPU meshes: as mesh_bytes; GPU-allocated: pool bytes in use after it
	uint kernel_flags;   // set by kernels for their own passes (copy and deform: compaction)
	uint left_whole_triangles;  // subdivision: triangles its full edge map left whole
	uint _pad2[2];
	GeometryAttributeInfo builtin_attributes[GEOMETRY_BUILTIN_ENTRIES];
	uint surface_triangle_count[GEOMETRY_MAX_SURFACES];
};

layout (std430) buffer GeometryInformationBuffer
{
	GeometryInformation geometry_information;
};

// First index of surface i in the surfaces' shared index storage (GPU-allocated
// geometries; CPU geometries bind one index buffer per surface and start at 0).
uint geometry_surface_first_index(uint surface)
{
	uint first = geometry_information.index_offset;
	for (uint i = 0; i < surface && i < GEOMETRY_MAX_SURFACES; i++)
		first += 3u * geometry_information.surface_triangle_count[i];
	return first;
}

// --- Instances (16-byte "InstanceParamsBuffer" and the per-instance buffers) ------------------

struct InstanceParams
{
	int buffer_capacity;       // instances the set was last sized for
	int stride;                // vec4 rows per instance transform (3)
	int indices_per_instance;
	int instance_count;
};

// A uniform block for consumers: the default instance set binds its parameter block as
// CPU data. An instance generator's template defines INSTANCE_PARAMS_WRITABLE before
// including this file and gets a storage block, through which it counts the instances
// it produced into instance_count.
#ifdef INSTANCE_PARAMS_WRITABLE
layout (std430) buffer InstanceParamsBuffer
{
	InstanceParams instance_params;
};
#else
layout (std140, row_major) uniform InstanceParamsBuffer
{
	InstanceParams instance_params;
};
#endif

// Rows of a 3x4 matrix, the translation in the fourth components.
struct InstanceTransform
{
	vec4 m0;
	vec4 m1;
	vec4 m2;
};

layout (std430) buffer InstanceTransformBuffer
{
	InstanceTransform instance_transforms[];
};

// RGBA as four half floats per instance.
layout (std430) buffer InstanceColorBuffer
{
	uvec2 instance_colors[];
};

layout (std430) buffer InstanceHashBuffer
{
	uint instance_hash[];
};

layout (std430) buffer InstanceFlipbookCardBuffer
{
	uint instance_flipbook_card[];
};

vec4 instance_color_unpack(uvec2 packed_color)
{
	return vec4(unpackHalf2x16(packed_color.x), unpackHalf2x16(packed_color.y));
}

// --- Frame material table ("MaterialPropertiesDataBuffer", 96 bytes per material) ------------

#define MATERIAL_FLAG_REFLECTIVE 0x1u
#define MATERIAL_FLAG_REFLECT 0x4u
#define MATERIAL_FLAG_SSR 0x8u
#define MATERIAL_FLAG_VOXELIZE 0x10u
#define MATERIAL_FLAG_TRANSPARENCY 0x20u
#define MATERIAL_FLAG_DOUBLESIDED 0x40u
#define MATERIAL_FLAG_FLAT 0x80u
#define MATERIAL_FLAG_SHADOW_CAST 0x100u
#define MATERIAL_FLAG_SHADOW_RECEIVE 0x200u
#define MATERIAL_FLAG_TRIPLANAR 0x400u
#define MATERIAL_FLAG_TERMINATE_RAYTRACING 0x800u
#define MATERIAL_FLAG_TRANSPARENT 0x2000u
#define MATERIAL_FLAG_SPECULAR_VX_LIGHTING 0x4000u
#define MATERIAL_FLAG_DIFFUSE_VX_LIGHTING 0x8000u
#define MATERIAL_FLAG_REPROJECT_LIGHTING 0x10000u

struct MaterialPropertiesGPU
{
	vec3  diffuse;
	float transparency;
	vec3  emissive;
	float roughness;
	vec3  triplanar_scale;
	float _pad0;
	float normal_factor;
	float emissive_factor;
	float temporal_accumulation_factor;
	float shadowmap_bias;
	float metalness;
	int   albedo_texture_idx;        // -1: no texture
	int   emissive_texture_idx;
	int   normal_texture_idx;
	int   metalness_roughness_texture_idx;
	uint  flags;
	uint  _pad1;
	uint  _pad2;
};

#ifdef MATERIAL_PROPERTIES_BINDING
// 4096 records: larger than a uniform block may be.
layout (std430) readonly buffer MaterialPropertiesDataBuffer
{
	MaterialPropertiesGPU materials[];
};
#endif

// --- Light list ("LightPropertiesBuffer", 16 lights of 728 bytes) ----------------------------

#define LIGHT_LIST_SIZE 16

#define LIGHT_FLAG_DIRECTIONAL 0x1u
#define LIGHT_FLAG_SPOT 0x2u
#define LIGHT_FLAG_POINT 0x4u
#define LIGHT_FLAG_SHADOWS 0x8u
#define LIGHT_FLAG_PROJECTOR 0x10u
#define LIGHT_FLAG_AREA 0x20u
#define LIGHT_FLAG_VOLUMETRIC 0x40u
#define LIGHT_FLAG_LOCAL 0x80u
#define LIGHT_FLAG_RAYTRACED 0x100u

struct GpuLight
{
	vec4  color;
	vec3  direction;               // local +Z in world space
	vec3  position;
	vec3  up;
	vec3  right;
	vec2  dimensions;
	uint  lighting_exclusion_mask;
	float intensity;
	float range;
	float cone_cos;
	float roughness_modifier;
	uint  area;
	uint  flags;
	int   projector_slot;
	float projected_image_intensity;
	int   reduced_shadowmap_slot;
	int   shadow_view_slots[4];
	vec4  cascade_splits;
	float falloff_power;
	int   falloff_gradient_row;    // -1: no gradient
	mat4  view;
	mat4  projection[4];           // per shadow view
	mat4  view_projection[4];      // projection i x view
};

#ifdef LIGHT_PROPERTIES_BINDING
layout (scalar, row_major) uniform LightPropertiesBuffer
{
	GpuLight lights[LIGHT_LIST_SIZE];
};
#endif

// --- Global variables ("GlobalVariablesBuffer", 16 bytes) -----------------------------------

struct GlobalVariables
{
	float time;              // the frame's time, in seconds
	float application_time;  // seconds since the program started
	float time_delta;        // time minus the previous frame's time
	int   frame_counter;
};

layout (std140, row_major) uniform GlobalVariablesBuffer
{
	GlobalVariables global_variables;
};

// --- One bound image inside a parameter block (16 bytes) ----------------------------------

struct TextureResourceParams
{
	int   flip_y;   // 1 when the image is stored upside down
	float _pad0;    // the CPU writes 0, 0, 1
	float _pad1;
	float _pad2;
};

// --- Per-draw transforms ("TransformParamsBuffer", 544 bytes) --------------------------------
// Declared by the shaders that bind it: layout (std140, row_major) uniform
// TransformParamsBuffer { EntityTransformParams transform_params; };

struct EntityTransformParams
{
	mat4  mModel;                   // the item's matrix
	mat4  mView;
	mat4  mModelInvTranspose;       // transpose of the item's inverse
	mat4  mModelView;               // view x item
	mat4  mModelViewInvTranspose;   // transpose of the rigid inverse of view x item
	mat4  mProjection;
	mat4  mModelInv;
	mat4  mCameraTransform;         // the camera entity's world matrix
	float fTessellationMaxFactor;
	float fTessellationMaxDistance;
	float fTessellationMinArea;
	float fTessellationAreaFactor;
	vec3  vCameraPosition;
	float _pad0;
};

// --- What the snippet templates work on ------------------------------------------------------
// Consumers declare the variables: `vtx_input` (VertexInput), `modifier_factor`
// (ModifierFactor, seeded with modifier_factor_seed), `cs_transforms`
// (CoordinateSystemTrasforms) and `transform_params`.

// The element a vertex modifier changes (vertex stages), or what the fragment stage
// received (fragment stages).
struct VertexInput
{
	vec3 pos;                       // object-space position
	vec3 normal;
	vec4 color;
	vec2 uv0;
	vec2 uv1;
	vec4 vLocalPos;                 // fragment stages: interpolated object-space position
	vec3 vCameraRelativeWorldPos;   // fragment stages: world position minus the camera's
};

// The factor a chain of modifier factors computes for one element, and what the
// factors may read of the element. A consumer fills what it has; what it lacks stays as
// modifier_factor_seed left it (zero).
struct ModifierFactor
{
	float factor;
	vec3  position;                 // where the element is, in the space the chain works in
	int   element_id;               // vertex, instance or particle index
	int   instance_id;              // the instance of an instanced draw, the particle in particle programs, else 0
	vec3  normal;
	vec4  color;
	float custom;                   // the element's Custom0 word (its 32 bits read as a float)
	float particle_age;             // seconds since the particle was born
	float particle_lifetime;        // seconds it lives in all
	int   particle_generation;
};

// The factor 1 at position, every element field zero.
ModifierFactor modifier_factor_seed(vec3 position, int element_id)
{
	ModifierFactor f;
	f.factor = 1.0;
	f.position = position;
	f.element_id = element_id;
	f.instance_id = 0;
	f.normal = vec3(0.0);
	f.color = vec4(0.0);
	f.custom = 0.0;
	f.particle_age = 0.0;
	f.particle_lifetime = 0.0;
	f.particle_generation = 0;
	return f;
}

// The element's coordinate spaces: local (the element as stored), model (the item the
// consumer draws or processes) and instance (the instance or particle frame).
// mat_local_to_model_inv is the affine inverse of mat_local_to_model.
struct CoordinateSystemTrasforms
{
	mat4 mat_local_to_model;
	mat4 mat_local_to_instance;
	mat4 mat_local_to_model_inv;
};

mat4 mat_identity()
{
	return mat4(1.0);
}

// A pseudo-random value in [0, 1) from a float seed. Its last bits depend on the
// device's sin(), so GPU and CPU results agree only roughly.
float random(float seed)
{
	return fract(sin(seed) * 43758.5453123);
}

// a x b for affine matrices (b applied first); the bottom row stays (0, 0, 0, 1).
mat4 mat_mul_affine(mat4 a, mat4 b)
{
	mat4 r = a * b;
	r[0][3] = 0.0;
	r[1][3] = 0.0;
	r[2][3] = 0.0;
	r[3][3] = 1.0;
	return r;
}

// The inverse of an affine matrix (bottom row (0, 0, 0, 1)): the inverse of the 3x3 part
// and the translation carried back through it. A part that cannot be inverted gives
// the identity rather than infinities.
mat4 mat_inverse_affine(mat4 m)
{
	mat3 a = mat3(m);
	if (abs(determinant(a)) < 1e-30)
		return mat4(1.0);
	mat3 ai = inverse(a);
	mat4 r = mat4(ai);
	r[3] = vec4(-(ai * m[3].xyz), 1.0);
	return r;
}

// The point v under the affine matrix m (its top three rows), as (x, y, z, 1).
vec4 vector_transform_by_mat43(vec3 v, mat4 m)
{
	return vec4((m * vec4(v, 1.0)).xyz, 1.0);
}

vec4 vector_transform_by_mat43(vec4 v, mat4 m)
{
	return vector_transform_by_mat43(v.xyz, m);
}

#endif
