#pragma once
// The deferred renderer's shared targets and programs, created once at start-up after
// the device exists and before any project loads; deferredInit also installs the
// renderer's resource loaders (resource_loaders.h).
struct RenderTargets;

// Also registers the GPU-side allocator's frame start with the device context and
// installs the mip downsample pass as the graphics layer's mip generator.
void deferredInit();
// A complete set of per-layer targets at the render size; kept by the caller for the
// whole run (released with deferredDestroyLayerTargets only when the device goes away).
RenderTargets* deferredCreateLayerTargets();
void deferredDestroyLayerTargets(RenderTargets* targets);
