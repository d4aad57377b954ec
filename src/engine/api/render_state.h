#pragma once
// The fixed-function state of a graphics pass: twelve 32-bit fields (the named choices
// below, each stored as an int32, then the stencil reference and mask) and eight one-byte
// flags, hashed byte for byte into the pipeline key, so its layout is fixed.
// The render-state stack tells code that records inside a graphics pass what state the
// innermost open pass (or whoever pushed last) set up: graphics Begins push the pass's
// state, their End pops it. Main thread only; the stack is an unguarded global.
#include <cstdint>

namespace GFXAPI {

// The fixed-function choices by name. Each enumerator keeps the number the state has
// always carried (the pipeline hash reads it, and stored project values were written
// with it); a number outside an enumeration maps as the pipeline's fallback says.
enum class CullMode : int32_t { Front = 0, Back = 1, None = 2 };

// Depth and stencil compare.
enum class CompareOp : int32_t {
  Never = 0,
  Always = 1,
  Greater = 2,
  Less = 3,
  GreaterOrEqual = 4,
  LessOrEqual = 5,
  Equal = 6,
};

// Used for colour and alpha alike.
enum class BlendFactor : int32_t { Zero = 0, One = 1, SrcColour = 2, OneMinusSrcColour = 3 };

// None turns blending off; the others apply to colour and alpha.
enum class BlendOp : int32_t { None = 0, Add = 1, Subtract = 2, ReverseSubtract = 3, Min = 4, Max = 5 };

// The clip-space depth range the vertex stage writes.
enum class DepthRange : int32_t { ZeroToOne = 0, MinusOneToOne = 1 };

enum class StencilOp : int32_t {
  Keep = 0,
  Zero = 1,
  Replace = 2,
  IncrementAndClamp = 3,
  DecrementAndClamp = 4,
  Invert = 5,
  IncrementAndWrap = 6,
  DecrementAndWrap = 7,
};

struct RenderState {
  CullMode cull_mode = CullMode::Back;
  CompareOp depth_compare = CompareOp::LessOrEqual;
  BlendFactor src_blend = BlendFactor::One;
  BlendFactor dst_blend = BlendFactor::One;
  BlendOp blend_op = BlendOp::None;
  DepthRange depth_range_mode = DepthRange::ZeroToOne;
  StencilOp stencil_fail_op = StencilOp::Keep;
  StencilOp stencil_depth_fail_op = StencilOp::Keep;
  StencilOp stencil_pass_op = StencilOp::Keep;
  CompareOp stencil_compare = CompareOp::Always;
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

// The state of a pass that covers its target without geometry to sort (post effects,
// generated textures, copies, attribute passes): no culling and no depth test or write;
// everything else as a default state has it (no blending, no stencil, colour written).
// Such passes name this and set only what they do differently.
inline constexpr RenderState kFullScreenRenderState = [] {
  RenderState state;
  state.cull_mode = CullMode::None;
  state.depth_test = false;
  state.depth_write = false;
  return state;
}();

void PushRenderState(const RenderState& state);
// Popping an empty stack is a caller's error: logged, nothing changes.
void PopRenderState();
// The top entry, or the default state when the stack is empty.
RenderState CurrentRenderState();
// Entries pushed and not yet popped.
uint32_t RenderStateStackDepth();

}  // namespace GFXAPI
