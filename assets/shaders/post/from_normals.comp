#version 460
// Packed normals as colours, one invocation per texel p of imTarget (8 x 8 per group):
//   uv  = (p + 0.5) / size of imTarget
//   w   = imNormalMaterial at uv (nearest texel, clamped): a normal packed as the
//         G-buffer packs it (gbuffer_pack_normal)
//   n   = gbuffer_unpack_normal(w), world space as the G-buffer holds it; with
//         "Worldspace Normal" off, turned into the camera's view space by the transpose
//         of the rotation of DeferredParams' camera world matrix (the camera is rigid)
//   out = (n * 0.5 + 0.5, 1); a texel with the empty-pixel bit is (0, 0, 0, 0).
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/gbuffer.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

// "FromNormalParamsBuffer" (32 bytes); twin of FromNormalParams in
// src/components/image/texgen_from_normal.h.
layout(std140) uniform FromNormalParamsBuffer
{
	vec2 vResolution;
	vec2 vInvResolution;
	int iWorldspace;
} from_normal_params;

uniform usampler2D imNormalMaterial;
layout(rgba8) uniform writeonly image2D imTarget;

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imTarget);
	if (p.x >= size.x || p.y >= size.y)
		return;
	vec2 uv = (vec2(p) + 0.5) / vec2(size);
	uint packed_normal = textureLod(imNormalMaterial, uv, 0.0).r;
	if (gbuffer_is_empty(packed_normal))
	{
		imageStore(imTarget, p, vec4(0.0));
		return;
	}
	vec3 n = gbuffer_unpack_normal(packed_normal);
	if (from_normal_params.iWorldspace == 0)
		n = normalize(transpose(mat3(deferred_params.mCameraWorld)) * n);
	imageStore(imTarget, p, vec4(n * 0.5 + 0.5, 1.0));
}
