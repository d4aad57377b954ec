#pragma once
// What pass tests use to put known contents into a G-buffer or a depth map before the
// pass under test reads them: one full-screen triangle (no vertex inputs) drawn with a
// test's own fill fragment shader, depth always passing and always written.
// - kFullscreenTriangleVertex covers the whole target with one triangle at depth 0.5;
//   the fragment shader decides what each pixel holds (and may write gl_FragDepth or
//   discard).
// - gbuffer_fill draws it into the framebuffer's attachments with the buffers bound by
//   name; false when the pass could not begin. It records in a context of its own, so
//   it submits unless another context is open.
#include <cstdint>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"

namespace testsupport {

inline constexpr const char* kFullscreenTriangleVertex = R"(#version 460
void main() {
  vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.5, 1.0);
}
)";

// No culling; depth always passes and is written; stencil left alone.
inline GFXAPI::RenderState gbuffer_fill_state() {
  GFXAPI::RenderState state;
  state.cull_mode = GFXAPI::CullMode::None;
  state.depth_test = true;
  state.depth_compare = GFXAPI::CompareOp::Always;
  state.depth_write = true;
  return state;
}

inline bool gbuffer_fill(ShaderProgram* program, GFXAPI::Framebuffer* target, const BufferBindingMap& buffers = {}) {
  GFXAPI::CommandContext ctx;
  if (!ctx.BeginRenderGfx(program, target, gbuffer_fill_state())) return false;
  if (!buffers.empty()) ctx.BindBuffers(buffers);
  ctx.Draw(DrawTopology::Triangles, 0, 3, 1);
  ctx.EndRender();
  return true;
}

}  // namespace testsupport
