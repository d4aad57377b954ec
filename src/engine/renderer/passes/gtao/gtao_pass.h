#pragma once
// Ground-truth ambient occlusion: a depth pyramid of the frame's depth, then the
// occlusion written into the layer's "txtDeferredHBAO".
// - gtaoInitPrograms builds the pass's two programs once; the deferred program build
//   calls it at start-up.
// - RenderGTAO records both passes for the current layer (each in a command context of
//   its own, inside the debug label "RenderGTAO"): the pyramid from the layer's current
//   depth, then the visibility (1 = unoccluded) into target. The scene player's
//   ambient-occlusion stage calls it with the layer's occlusion target and its radius.
// - Main thread only, inside the frame's stages (deferredRenderBegin has run).
namespace GFXAPI {
struct Texture;
}

void gtaoInitPrograms();
void RenderGTAO(GFXAPI::Texture* target, float radius);
