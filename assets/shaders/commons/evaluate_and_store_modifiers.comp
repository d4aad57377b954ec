#version 460
// The modifier factor evaluation pass (EvaluateAndStoreModifierFactor): runs the injected
// chain of modifier factors over every vertex of the geometry bound under the "In"
// prefix and stores each vertex's factor in its Custom0 attribute.
// - Dispatched as 1024 groups of 64 (GPU_THREADS_COUNT invocations in all); invocation i
//   takes vertices i, i + GPU_THREADS_COUNT, ... below the header's vertex count.
// - Every access goes through the "In" header's offsets and strides, as vertex pulling
//   does (card 0), so a mesh made on the GPU in the shared pool reads and is written like
//   a CPU one. An attribute the mesh lacks reads as vertex fetch gives it (normal
//   (0, 0, 1), albedo 1, UVs and Custom0 0).
// - Each vertex is seeded before the injected text: modifier_factor with the position
//   (factor 1, element id v), the normal, the colour (albedo, alpha 1) and the Custom0
//   word; vtx_input with the vertex; cs_transforms the identity.
// - The factor is stored as its 32 float bits at Custom0's word; where the header gives
//   Custom0 a stride of 0 nothing is written (the buffer bound in its place is another
//   geometry's or the shared fallback).
// Binds only what the pass binds: the "In" geometry, the modifiers' blocks and
// "EvaluateAndStoreModifierParamsBuffer" (the shared tables when a factor reads them).
#include <shaders/materials/commons.glsl>

layout (local_size_x = 64) in;

#ifndef GPU_THREADS_COUNT
#define GPU_THREADS_COUNT 65536
#endif

layout (std430) readonly buffer InGeometryInformationBuffer { GeometryInformation eval_geometry; };
layout (std430) readonly buffer InVTXCoords { float data[]; } eval_coords;
layout (std430) readonly buffer InVTXNormals { float data[]; } eval_normals;
layout (std430) readonly buffer InVTXAlbedo { float data[]; } eval_albedo;
layout (std430) readonly buffer InVTXUV0 { float data[]; } eval_uv0;
layout (std430) readonly buffer InVTXUV1 { float data[]; } eval_uv1;
layout (std430) buffer InVTXCustom0 { uint data[]; } eval_custom0;

// 16 bytes of CPU data; the pass writes 0 into every word.
layout (std140) uniform EvaluateAndStoreModifierParamsBuffer
{
	uint first_vertex;  // where the walk starts (the pass evaluates whole meshes: 0)
	uint reserved0;
	uint reserved1;
	uint reserved2;
} eval_params;

// The marker names the injected code expects.
VertexInput vtx_input;
ModifierFactor modifier_factor;
CoordinateSystemTrasforms cs_transforms;

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

// The first word of vertex v of builtin attribute k, or -1 when the mesh has fewer than
// `components` words per element of it.
int eval_attribute_word(uint k, uint components, uint v)
{
	GeometryAttributeInfo info = eval_geometry.builtin_attributes[k];
	if (info.stride < components)
		return -1;
	return int(info.offset + v * info.stride);
}

vec3 eval_fetch_vec3(uint k, uint v, vec3 absent)
{
	int w = eval_attribute_word(k, 3u, v);
	if (w < 0)
		return absent;
	if (k == VTX_ATTRIBUTE_COORDS)
		return vec3(eval_coords.data[w], eval_coords.data[w + 1], eval_coords.data[w + 2]);
	if (k == VTX_ATTRIBUTE_NORMALS)
		return vec3(eval_normals.data[w], eval_normals.data[w + 1], eval_normals.data[w + 2]);
	return vec3(eval_albedo.data[w], eval_albedo.data[w + 1], eval_albedo.data[w + 2]);
}

vec2 eval_fetch_uv(uint k, uint v)
{
	int w = eval_attribute_word(k, 2u, v);
	if (w < 0)
		return vec2(0.0);
	if (k == VTX_ATTRIBUTE_UV0)
		return vec2(eval_uv0.data[w], eval_uv0.data[w + 1]);
	return vec2(eval_uv1.data[w], eval_uv1.data[w + 1]);
}

void main()
{
	const uint count = eval_geometry.vertex_count;
	const int custom0 = eval_attribute_word(VTX_ATTRIBUTE_CUSTOM0, 1u, 0u);
	if (custom0 < 0)
		return;
	for (uint v = eval_params.first_vertex + gl_GlobalInvocationID.x; v < count; v += GPU_THREADS_COUNT)
	{
		const int word = eval_attribute_word(VTX_ATTRIBUTE_CUSTOM0, 1u, v);
		vtx_input.pos = eval_fetch_vec3(VTX_ATTRIBUTE_COORDS, v, vec3(0.0));
		vtx_input.normal = eval_fetch_vec3(VTX_ATTRIBUTE_NORMALS, v, vec3(0.0, 0.0, 1.0));
		vtx_input.color = vec4(eval_fetch_vec3(VTX_ATTRIBUTE_ALBEDO, v, vec3(1.0)), 1.0);
		vtx_input.uv0 = eval_fetch_uv(VTX_ATTRIBUTE_UV0, v);
		vtx_input.uv1 = eval_fetch_uv(VTX_ATTRIBUTE_UV1, v);
		vtx_input.vLocalPos = vec4(vtx_input.pos, 1.0);
		vtx_input.vCameraRelativeWorldPos = vec3(0.0);
		cs_transforms.mat_local_to_model = mat_identity();
		cs_transforms.mat_local_to_instance = mat_identity();
		cs_transforms.mat_local_to_model_inv = mat_identity();
		modifier_factor = modifier_factor_seed(vtx_input.pos, int(v));
		modifier_factor.normal = vtx_input.normal;
		modifier_factor.color = vtx_input.color;
		modifier_factor.custom = uintBitsToFloat(eval_custom0.data[word]);
		{
#inline <INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
		}
		eval_custom0.data[word] = floatBitsToUint(modifier_factor.factor);
	}
}
