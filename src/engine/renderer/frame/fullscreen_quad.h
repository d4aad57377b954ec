#pragma once
// The renderer's full-screen draw: one shared unit quad, drawn over the whole render
// area of a graphics pass through the pass's GFXAPI::CommandContext.
// - The quad is made at the first draw (its upload recorded into the pass's command
//   buffer) and lives until the device goes away: its release is a device-reset hook of
//   the device context.
// - Main thread only, on the context's own recording thread.
#include "engine/api/texture.h"

namespace GFXAPI {
class CommandContext;
}

// Draws the shared unit quad over the whole render area, sampling the given textures
// (a list ended by a null pointer, at most 10) as "s_texture0", "s_texture1", ... at
// mip 0. The quad's buffers are added to what the caller bound; a default
// "BasicDeferredParamsBuffer" (deferredFillBasicParams without a camera) is bound when the
// caller bound none. Nothing on a context that is not open.
void DrawFullscreenQuad(GFXAPI::CommandContext& ctx, GFXAPI::Texture* texture, ...);
// Forgets the shared quad (the device is going away).
void fullscreenQuadShutdown();
