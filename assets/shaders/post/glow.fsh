#version 460
// Glow passes, with uv the pixel's texture coordinate and texel = (1 / width, 1 / height)
// of the pass's target.
// PASS_BLUR (one pass into a half-size image):
//   out.rgb = sum over dx, dy in {-1, 0, 1} of w(dx) w(dy) max(s0(uv + (dx, dy) texel) - threshold, 0),
//   w(-1) = w(1) = 1 / 4, w(0) = 1 / 2; out.a = 1. The threshold is (0, 0, 0) on every pass
//   but the first.
// PASS_MERGE (into the destination):
//   out.rgb = s0.rgb + color.rgb * s1.rgb (s1 the last blurred image), out.a = s0.a.
// Every read but the merge's s0 is bilinear with clamp-to-edge addressing, done here from
// texel fetches (whatever sampler is bound), so that a small bright spot is never skipped
// by the half-size passes: at texel coordinate f = uv * size - 0.5 the four texels around
// floor(f), clamped to the image, weighted by fract(f).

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

vec4 bilinear(sampler2D image, vec2 uv) {
  ivec2 size = textureSize(image, 0);
  vec2 f = uv * vec2(size) - 0.5;
  vec2 base = floor(f);
  vec2 t = f - base;
  ivec2 i0 = clamp(ivec2(base), ivec2(0), size - 1);
  ivec2 i1 = clamp(ivec2(base) + 1, ivec2(0), size - 1);
  vec4 top = mix(texelFetch(image, ivec2(i0.x, i0.y), 0), texelFetch(image, ivec2(i1.x, i0.y), 0), t.x);
  vec4 bottom = mix(texelFetch(image, ivec2(i0.x, i1.y), 0), texelFetch(image, ivec2(i1.x, i1.y), 0), t.x);
  return mix(top, bottom, t.y);
}

void main() {
#ifdef PASS_BLUR
  const float weights[3] = float[](0.25, 0.5, 0.25);
  vec3 sum = vec3(0.0);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      vec3 tap = bilinear(s_texture0, vTexcoord0 + vec2(dx, dy) * params.size.zw).rgb;
      sum += weights[dx + 1] * weights[dy + 1] * max(tap - params.threshold.rgb, vec3(0.0));
    }
  }
  outColor = vec4(sum, 1.0);
#else
  vec4 s = texture(s_texture0, vTexcoord0);
  vec3 glow = bilinear(s_texture1, vTexcoord0).rgb;
  outColor = vec4(s.rgb + params.color.rgb * glow, s.a);
#endif
}
