#version 460
// Glow passes, with uv the pixel's texture coordinate and texel = (1 / width, 1 / height)
// of the pass's target. Both textures are read bilinearly with clamp-to-edge addressing,
// one read per image: a read between four texels is a 2 x 2 box filter at no extra cost.
// PASS_BLUR (pass k into a half-size image):
//   out.rgb = max(s0(uv + (o, o) texel) - threshold, 0), out.a = 1, with o = 0 on pass 0,
//   0.5 on odd passes and -0.5 on even passes from 2 on. Pass 0 reads the full-size
//   source at the corner of four source texels: their average. Each later pass is a 2 x 2
//   box, alternately shifted by half a texel up and down the diagonal, so every two
//   passes make a centred [1 2 1] tent per axis. The threshold is (0, 0, 0) on every
//   pass but the first.
// PASS_MERGE (into the destination; pass_index is the last blur pass's k):
//   out.rgb = s0.rgb + color.rgb * s1(uv + (d, d) / size(s1)).rgb, out.a = s0.a, with
//   d = -0.5 when k is odd (an odd pass left the blur half a texel off centre), else 0.

layout(std140) uniform GlowParamsBuffer {
  vec4 size;       // width, height, 1 / width, 1 / height of the target
  vec4 threshold;  // rgb
  vec4 color;      // rgb: the tint times the intensity
  float pass_index;
} params;

uniform sampler2D s_texture0;
#ifdef PASS_MERGE
uniform sampler2D s_texture1;
#endif

layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

void main() {
#ifdef PASS_BLUR
  int k = int(params.pass_index);
  float o = k == 0 ? 0.0 : ((k & 1) == 1 ? 0.5 : -0.5);
  vec3 tap = texture(s_texture0, vTexcoord0 + vec2(o) * params.size.zw).rgb;
  outColor = vec4(max(tap - params.threshold.rgb, vec3(0.0)), 1.0);
#else
  int k = int(params.pass_index);
  float d = (k & 1) == 1 ? -0.5 : 0.0;
  vec4 s = texture(s_texture0, vTexcoord0);
  vec3 glow = texture(s_texture1, vTexcoord0 + vec2(d) / vec2(textureSize(s_texture1, 0))).rgb;
  outColor = vec4(s.rgb + params.color.rgb * glow, s.a);
#endif
}
