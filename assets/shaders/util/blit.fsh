#version 460
// Copies a texture with an exposure and an optional sRGB conversion.
#include <shaders/util/color.glsl>

layout(std140) uniform BlitParams {
  vec4 tint;
  float exposure;
} params;

uniform sampler2D s_texture0;

layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

void main() {
  vec4 c = texture(s_texture0, vTexcoord0) * params.tint;
  c.rgb *= exp2(params.exposure);
#if defined(BLIT_TO_SRGB)
  c.rgb = linear_to_srgb(c.rgb);
#endif
#ifdef INLINE_BLIT_BLOCK
#inline <INLINE_BLIT_BLOCK>
#endif
  outColor = c;
}
