#pragma once
// One set of per-layer render targets: what a project renders into. The frame driver
// keeps one set per position of the active-project list for the whole run and makes
// the set of the project being rendered current. Main thread only.
#include <cstdint>

#include "engine/core/entity.h"

namespace GFXAPI {
struct Texture;
}

struct RenderTargets {
  // Depth of this frame and of the previous one; ping_pong selects the current slot.
  GFXAPI::Texture* depth[2] = {};
  int32_t ping_pong = 0;
  // The camera the layer was last rendered with.
  Camera camera;
};

// The targets of the project being rendered (set by the frame driver), or null.
extern RenderTargets* CurrentRenderTargets;
