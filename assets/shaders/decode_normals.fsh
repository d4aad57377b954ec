#version 460
// The G-buffer's normal target as colours, for the editor's preview: each pixel reads the
// normal word under it (nearest texel, scaled from the preview's size to the target's)
// and writes the decoded unit normal mapped from -1..1 to 0..1 (x red, y green, z blue),
// alpha 1. A pixel no surface was drawn into is black.
#include <shaders/materials/gbuffer.glsl>

// "txtDeferredNormalAttribute" (r32ui), bound by the full-screen draw.
uniform usampler2D s_texture0;

layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

void main()
{
	ivec2 size = textureSize(s_texture0, 0);
	ivec2 texel = clamp(ivec2(vTexcoord0 * vec2(size)), ivec2(0), size - 1);
	uint packed_normal = texelFetch(s_texture0, texel, 0).r;
	if (gbuffer_is_empty(packed_normal))
	{
		outColor = vec4(0.0, 0.0, 0.0, 1.0);
		return;
	}
	outColor = vec4(gbuffer_unpack_normal(packed_normal) * 0.5 + 0.5, 1.0);
}
