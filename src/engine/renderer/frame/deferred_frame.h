#pragma once
// The start of every project frame of the deferred renderer and the common compute
// dispatch of its passes. The scene frame driver calls deferredRenderBegin, then
// deferredClearRenderBuffers; compute passes of the renderer and of effect components
// record through deferredDispatch.
// - All of these work on the current layer (CurrentRenderTargets) and the shared
//   targets of deferredInit; without a current layer they log and do nothing.
// - deferredRenderBegin flips the layer's ping-pong index and remembers its camera as
//   the previous one: everything after it in the frame sees this frame's members of
//   the "0"/"1" pairs.
// - Main thread only, inside the frame's command context.
#include <cstdint>

#include "engine/api/binding_map.h"

struct Camera;
namespace GFXAPI {
class CommandContext;
struct Framebuffer;
}  // namespace GFXAPI

// Attaches this frame's targets, pushes the framebuffer stack and makes the destination
// current; true with the layer's width and height set to the destination's (cut to its
// limits). A destination that cannot be current (null, or nothing attached) logs
// "Destination framebuffer %s not valid", pops the stack again and gives false with the
// layer's size as it was. On success the destination stays pushed: the caller pops it
// after the frame's stages have run.
bool deferredRenderBegin(GFXAPI::Framebuffer* destination);
// Clears the current layer's G-buffer in one command context labelled
// "Clear Render Buffers": depth 1 and stencil 0, colour (0, 0, 0, 1), blended particles
// (0, 0, 0, 1), emissive 0, normals (bit 31 set: no surface), material tags 0, global
// shadows 0 and the ray-trace colour (0, 0, 0, 1), each pair at its current member.
void deferredClearRenderBuffers();
// Binds the textures, the buffers and the DeferredParams record for a width x height
// output with the camera (null: the layer camera) and the layer's previous camera,
// dispatches gx x gy x 1 groups; whoever binds what it wrote next waits for it through
// the tracked accesses. ctx must be a compute context begun with the pass's program.
void deferredDispatch(GFXAPI::CommandContext& ctx, uint32_t width, uint32_t height, uint32_t gx, uint32_t gy,
                      const Camera* camera, const TextureBindingMap& textures, const BufferBindingMap& buffers);
