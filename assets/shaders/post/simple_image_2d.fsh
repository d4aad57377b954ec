#version 460
// A 2D colour image and a mask composited over the frame, per pixel. With uv the pixel's
// texture coordinate, s the source colour and, for the colour image (the mask likewise
// with its own fields):
//   p = uv - 0.5; p.x *= (source width / source height) / aspect (the image fills the
//   height and keeps its aspect)
//   q = R p / scale - translation + 0.5, R the upper 2 x 2 of the rotation matrix (rows
//   as stored); q.y = 1 - q.y for a flipped image
//   c = image(q), or 0 outside [0, 1] x [0, 1] when the image does not repeat (a bound
//   image only: the white stand-in repeats)
//   c = c * color_scale + color_base (the value remap, all four channels)
//   c.rgb = luma + saturation (c.rgb - luma), luma = dot(c.rgb, (0.2126, 0.7152, 0.0722))
//   a = clamp(raw * alpha_scale + alpha_base, 0, 1), raw = the colour image's alpha
//   before its remap when color_as_alpha, else the mask's red
// Operations (out.a = s.a in each):
//   0 Replace   mix(s, c, a)
//   1 Add       s + c a
//   2 Multiply  mix(s, s c, a)
//   3 Blend     mix(s, c, a c.a)
//   4 Negative  mix(s, 1 - s, a)

layout(std140, row_major) uniform PostprocessParamsBuffer {
  int operation;
  int color_as_alpha;
  float color_value_scale;
  float color_value_base;
  float alpha_value_scale;
  float alpha_value_base;
  int color_repeat;
  int alpha_repeat;
  float color_rotation;
  float alpha_rotation;
  int has_color;
  int has_alpha;
  float color_aspect;
  float alpha_aspect;
  int color_flip_y;
  int alpha_flip_y;
  vec2 color_translation;
  vec2 color_scale;
  vec2 alpha_translation;
  vec2 alpha_scale;
  mat4 color_matrix;
  mat4 alpha_matrix;
  vec4 source_size;  // width, height, 1 / width, 1 / height of the source
  float saturation;
} params;

uniform sampler2D sImageColor;
uniform sampler2D sImageAlpha;
uniform sampler2D sImageSource;

layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

vec2 image_coordinate(vec2 uv, float aspect, mat4 rotation, vec2 scale, vec2 translation, int flip_y) {
  vec2 p = uv - 0.5;
  p.x *= (params.source_size.x / params.source_size.y) / aspect;
  vec2 q = (rotation * vec4(p, 0.0, 0.0)).xy / scale - translation + 0.5;
  if (flip_y != 0) q.y = 1.0 - q.y;
  return q;
}

bool outside(vec2 q) { return any(lessThan(q, vec2(0.0))) || any(greaterThan(q, vec2(1.0))); }

void main() {
  vec2 uv = vTexcoord0;
  vec4 s = texture(sImageSource, uv);

  vec2 qc = image_coordinate(uv, params.color_aspect, params.color_matrix, params.color_scale,
                             params.color_translation, params.color_flip_y);
  vec4 texel = texture(sImageColor, qc);
  if (params.has_color != 0 && params.color_repeat == 0 && outside(qc)) texel = vec4(0.0);
  vec4 c = texel * params.color_value_scale + params.color_value_base;
  float luma = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
  c.rgb = luma + params.saturation * (c.rgb - luma);

  float raw;
  if (params.color_as_alpha != 0) {
    raw = texel.a;
  } else {
    vec2 qa = image_coordinate(uv, params.alpha_aspect, params.alpha_matrix, params.alpha_scale,
                               params.alpha_translation, params.alpha_flip_y);
    raw = texture(sImageAlpha, qa).r;
    if (params.has_alpha != 0 && params.alpha_repeat == 0 && outside(qa)) raw = 0.0;
  }
  float a = clamp(raw * params.alpha_value_scale + params.alpha_value_base, 0.0, 1.0);

  vec3 result;
  switch (params.operation) {
    case 1: result = s.rgb + c.rgb * a; break;
    case 2: result = mix(s.rgb, s.rgb * c.rgb, a); break;
    case 3: result = mix(s.rgb, c.rgb, a * c.a); break;
    case 4: result = mix(s.rgb, 1.0 - s.rgb, a); break;
    default: result = mix(s.rgb, c.rgb, a); break;
  }
  outColor = vec4(result, s.a);
}
