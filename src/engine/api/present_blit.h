#pragma once
// The player's output into the window: a texture blitted onto the next swapchain image.
// - eglutBlitPresentSource scales the texture's whole mip 0 onto the whole swapchain
//   image (linear filtering when the sizes differ and the format allows it). One
//   submission waits for the acquired image and signals the semaphore the present then
//   waits on, and the frame's fence.
// - A texture that cannot be blitted (not a transfer source, integer, depth, stencil or
//   volume) is refused before anything is acquired, with one error line per texture
//   until another one is refused.
// - An out-of-date swapchain skips the frame (the window layer rebuilds it).
// Main thread only, between the window's creation and its destruction.
namespace GFXAPI {
struct Texture;
}

void eglutBlitPresentSource(GFXAPI::Texture* texture);
// Forgets the refused texture (the window that refused it is gone).
void presentBlitReset();
