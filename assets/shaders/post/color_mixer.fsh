#version 460
// Colour mixer of the frame, per pixel. With s the source colour:
//   m = (dot(red_row, s.rgb), dot(green_row, s.rgb), dot(blue_row, s.rgb))
//   the hue shift turns m about the grey axis k = (1, 1, 1) / sqrt(3) by a = 2 pi hue_shift:
//   out.rgb = m cos a + (k x m) sin a + k (k . m) (1 - cos a), out.a = s.a

layout(std140) uniform ColorMixerParamsBuffer {
  vec4 size;  // width, height, 1 / width, 1 / height of the target
  vec4 red_row;
  vec4 green_row;
  vec4 blue_row;
  float hue_shift;
} params;

uniform sampler2D s_texture0;

layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

void main() {
  vec4 s = texture(s_texture0, vTexcoord0);
  vec3 m = vec3(dot(params.red_row.xyz, s.rgb), dot(params.green_row.xyz, s.rgb), dot(params.blue_row.xyz, s.rgb));
  float a = 6.28318530718 * params.hue_shift;
  vec3 k = vec3(0.57735026919);
  vec3 turned = m * cos(a) + cross(k, m) * sin(a) + k * dot(k, m) * (1.0 - cos(a));
  outColor = vec4(turned, s.a);
}
