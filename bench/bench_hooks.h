#pragma once
// The lower layers' hook rows a benchmark needs, filled as start-up fills them (a
// benchmark runs without start-up). The rows stay filled for the process.
#include "engine/api/command_context.h"
#include "engine/api/hooks.h"
#include "engine/api/texture_loading.h"
#include "engine/core/import/gltf_import.h"
#include "engine/core/hooks.h"
#include "engine/core/import/model_load.h"
#include "engine/geometry/hooks.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/hooks.h"
#include "engine/renderer/passes/mip_downsample/mip_downsample_pass.h"
#include "engine/renderer/resource_loaders.h"

namespace bench {

// The graphics layer's mip generator: the renderer's mip downsample pass.
inline void fill_mip_hook() {
  ApiHooks().generate_mips = [](GFXAPI::Texture* texture) {
    GFXAPI::ScopedPlainContext ctx;
    mipDownsampleRecord(ctx, {texture});
  };
}

// What the renderer's init once filled: the mip generator, the GPU-only allocator's pool
// for GPU-allocated geometries and the core's resource loaders.
inline void fill_renderer_hooks() {
  fill_mip_hook();
  GeometryHooks().gpu_pool = GPUOnlyMemoryAllocator::PoolForGeometry;
  CoreHookTable& core = CoreHooks();
  core.load_texture = resourceLoadTexture;
  core.load_environment_map = txtLoadCubemap;
  core.load_environment_map_thumbnail = resourceLoadEnvironmentMapThumbnail;
  core.load_object = entLoadLWO;
  core.load_scene = cgltf_load_file_stopping_at_quit;
}

// The project the timeline presents (the composite's view mode and picking follow it).
inline void set_timeline_project(ProjectContext* (*presented)()) { RendererHooks().timeline_project = presented; }

}  // namespace bench
