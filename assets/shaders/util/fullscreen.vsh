#version 460
// One triangle that covers the viewport; no vertex buffer.
layout(location = 0) out vec2 vTexcoord0;

void main() {
  vec2 uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  vTexcoord0 = uv;
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
