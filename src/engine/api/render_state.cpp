/*
 * Keeps the render states in one function-local static vector, built on first use; states are
 * copied in and out, so no caller holds a reference that a later push could invalidate.
 */
#include "engine/api/render_state.h"

#include <vector>

#include "system/log.h"

namespace GFXAPI {
namespace {

std::vector<RenderState>& stack() {
  static std::vector<RenderState> states;
  return states;
}

}  // namespace

void PushRenderState(const RenderState& state) { stack().push_back(state); }

void PopRenderState() {
  if (stack().empty()) {
    LOG_ERROR_AT("GFXAPI::PopRenderState", "Render state stack underflow");
    return;
  }
  stack().pop_back();
}

RenderState CurrentRenderState() { return stack().empty() ? RenderState{} : stack().back(); }

uint32_t RenderStateStackDepth() { return static_cast<uint32_t>(stack().size()); }

}  // namespace GFXAPI
