#pragma once
// The fixed-function state of a graphics pass: twelve 32-bit integers and eight
// one-byte flags, hashed byte for byte into the pipeline key, so its layout is fixed.
// The render-state stack tells code that records inside a graphics pass what state the
// innermost open pass (or whoever pushed last) set up: graphics Begins push the pass's
// state, their End pops it. Main thread only; the stack is an unguarded global.
#include <cstdint>

namespace GFXAPI {

struct RenderState {
  int32_t cull_mode = 1;          // 0 front, 1 back, 2 none
  int32_t depth_compare = 5;      // 0 never, 1 always, 2 greater, 3 less, 4 greater-equal, 5 less-equal, 6 equal
  int32_t src_blend = 1;          // 0 zero, 1 one, 2 source colour, 3 one minus source colour
  int32_t dst_blend = 1;
  int32_t blend_op = 0;           // 0 none, 1 add, 2 subtract, 3 reverse subtract, 4 min, 5 max
  int32_t depth_range_mode = 0;   // 1: clip-space depth -1 to 1
  int32_t stencil_fail_op = 0;    // 0 keep ... 7 decrement and wrap
  int32_t stencil_depth_fail_op = 0;
  int32_t stencil_pass_op = 0;
  int32_t stencil_compare = 1;    // coded as depth_compare
  int32_t stencil_ref = 0;
  int32_t stencil_mask = -1;      // compare and write mask, both faces
  bool variable_shading_rate = false;
  bool depth_write = true;
  bool depth_test = true;
  bool stencil_test = false;
  bool stencil_write = false;
  bool conservative_raster = false;
  bool color_write = true;
  bool depth_clamp = false;
};

static_assert(sizeof(RenderState) == 56, "the pipeline hash reads the render state's 56 bytes");

void PushRenderState(const RenderState& state);
// Popping an empty stack is a caller's error: logged, nothing changes.
void PopRenderState();
// The top entry, or the default state when the stack is empty.
RenderState CurrentRenderState();
// Entries pushed and not yet popped.
uint32_t RenderStateStackDepth();

}  // namespace GFXAPI
