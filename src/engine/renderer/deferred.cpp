#include "engine/renderer/deferred.h"

#include <fmt/format.h>

#include "engine/api/grd_context.h"
#include "engine/api/texture.h"
#include "engine/renderer/gpu_memory_allocator.h"
#include "engine/renderer/passes/mip_downsample/mip_downsample_pass.h"
#include "engine/renderer/render_targets.h"
#include "engine/renderer/resource_loaders.h"
#include "system/app_state.h"

RenderTargets* CurrentRenderTargets = nullptr;

// The deferred renderer does not exist yet: nothing to create. The GPU-side allocator
// is reset at every frame start from here on and serves GPU-allocated geometry, and the
// graphics layer's mip generation runs the mip downsample pass; the core's resource
// loaders come from here too.
void deferredInit() {
  GPUOnlyMemoryAllocator::Install();
  mipDownsampleInstall();
  resource_loaders_install();
}

// Stands in for the deferred renderer's layer targets: only the two depth textures,
// the ping-pong index and the layer camera that the frame driver publishes.
RenderTargets* deferredCreateLayerTargets() {
  static int created = 0;
  auto* targets = new RenderTargets();
  for (int slot = 0; slot < 2; ++slot) {
    targets->depth[slot] =
        txtCreate(fmt::format("LayerDepth {0}:{1}", created, slot), GFXAPI::TEXTURE_KIND_2D,
                  static_cast<uint32_t>(RenderSize.width), static_cast<uint32_t>(RenderSize.height),
                  GFXAPI::IMG_DEPTH32F);
  }
  ++created;
  return targets;
}

void deferredDestroyLayerTargets(RenderTargets* targets) {
  if (!targets) return;
  for (GFXAPI::Texture*& depth : targets->depth) {
    txtRelease(depth);
    depth = nullptr;
  }
  if (CurrentRenderTargets == targets) CurrentRenderTargets = nullptr;
  delete targets;
}
