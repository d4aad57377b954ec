#version 460
// A mask of the texels whose drawn surface carries a selected tag, one invocation per
// texel p of imTarget (8 x 8 per group):
//   tags = the 32-bit tag mask of imMetalnessRoughnessMaterialTags at p
//          (gbuffer_unpack_material: z the low half, w the high half)
//   out  = (tags & mask) != 0 ? 1 : 0
// A texel outside the tags target is 0.
#include <shaders/materials/gbuffer.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

// "MaskFromTagsParamsBuffer" (32 bytes); twin of MaskFromTagsParams in
// src/components/image/texgen_mask_from_tags.h.
layout(std140) uniform MaskFromTagsParamsBuffer
{
	vec2 vResolution;
	vec2 vInvResolution;
	uint uTagMask;
} tags_params;

layout(rgba16ui) uniform readonly uimage2D imMetalnessRoughnessMaterialTags;
layout(r8) uniform writeonly image2D imTarget;

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imTarget);
	if (p.x >= size.x || p.y >= size.y)
		return;
	float value = 0.0;
	ivec2 tags_size = imageSize(imMetalnessRoughnessMaterialTags);
	if (p.x < tags_size.x && p.y < tags_size.y)
	{
		uint tags = gbuffer_unpack_material(imageLoad(imMetalnessRoughnessMaterialTags, p)).tag_mask;
		value = (tags & tags_params.uTagMask) != 0u ? 1.0 : 0.0;
	}
	imageStore(imTarget, p, vec4(value, 0.0, 0.0, 0.0));
}
