#version 460
// Tone mapping of the frame, per pixel. With s the source colour and, per channel:
//   x = max(s * exposure, 0)
//   t = curve(x), by type:
//     0 Simple     min(x, 1)
//     1 ACES       clamp(x (2.51 x + 0.03) / (x (2.43 x + 0.59) + 0.14), 0, 1)
//     2 Uncharted  h(2 x) / h(11.2), h(v) = (v (0.15 v + 0.05) + 0.004) / (v (0.15 v + 0.5) + 0.06) - 0.02 / 0.3
//     3 Reinhardt  x / (1 + x)
//     4 Haarm      v = max(x - 0.004, 0); v (6.2 v + 0.5) / (v (6.2 v + 1.7) + 0.06)
//   g = pow(max(L + (G - L) t, 0), E); a channel whose E is not a finite number above 0
//       keeps t, so a degenerate grade never puts inf or NaN into the frame
//   c = (g - 0.5) (contrast + contrast.a) + 0.5
//   y = luma + saturation (c - luma), luma = dot(c, (0.2126, 0.7152, 0.0722))
//   out.rgb = s + blend (y - s), out.a = s.a

layout(std140) uniform TonemapParamsBuffer {
  vec4 size;      // width, height, 1 / width, 1 / height of the target
  vec4 lift;      // L per channel
  vec4 exponent;  // E per channel
  vec4 gain;      // G per channel
  vec4 contrast;
  float saturation;
  float exposure;
  float blend;
  int type;
} params;

uniform sampler2D s_texture0;

layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

vec3 uncharted_partial(vec3 v) {
  return (v * (0.15 * v + 0.05) + 0.004) / (v * (0.15 * v + 0.5) + 0.06) - 0.02 / 0.3;
}

// h(11.2), the white point of the Uncharted curve.
const float kUnchartedWhite = (11.2 * (0.15 * 11.2 + 0.05) + 0.004) / (11.2 * (0.15 * 11.2 + 0.5) + 0.06) - 0.02 / 0.3;

vec3 tone_curve(vec3 x) {
  switch (params.type) {
    case 1:
      return clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
    case 2:
      return uncharted_partial(2.0 * x) / kUnchartedWhite;
    case 3:
      return x / (1.0 + x);
    case 4: {
      vec3 v = max(x - 0.004, 0.0);
      return v * (6.2 * v + 0.5) / (v * (6.2 * v + 1.7) + 0.06);
    }
    default:
      return min(x, 1.0);
  }
}

void main() {
  vec4 s = texture(s_texture0, vTexcoord0);
  vec3 t = tone_curve(max(s.rgb * params.exposure, vec3(0.0)));
  // A channel is graded only with a finite exponent above 0 (NaN fails both tests). The
  // identity grade (the defaults) skips the power: it leaves t as it is.
  vec3 g = t;
  vec3 e = params.exponent.xyz;
  if (any(notEqual(e, vec3(1.0))) || any(notEqual(params.lift.xyz, vec3(0.0))) ||
      any(notEqual(params.gain.xyz, vec3(1.0)))) {
    bvec3 graded = bvec3(uvec3(greaterThan(e, vec3(0.0))) & uvec3(lessThan(e, vec3(3.0e38))));
    vec3 powered = pow(max(params.lift.xyz + (params.gain.xyz - params.lift.xyz) * t, vec3(0.0)),
                       mix(vec3(1.0), e, graded));
    g = mix(t, powered, graded);
  }
  vec3 c = (g - 0.5) * (params.contrast.rgb + params.contrast.a) + 0.5;
  float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
  vec3 y = luma + params.saturation * (c - luma);
  outColor = vec4(s.rgb + params.blend * (y - s.rgb), s.a);
}
