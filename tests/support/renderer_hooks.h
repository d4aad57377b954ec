#pragma once
// The renderer's answers to the lower layers' hooks, as start-up fills them, for tests
// that run the renderer (or load resources) without start-up. A scope saves the graphics,
// geometry and core tables and puts them back when it ends; its fill_* calls set the
// rows a test needs (fill() all of them):
// - fill_mips: the graphics layer's mip generator (the mip downsample pass);
// - fill_geometry_pool: the GPU-only allocator's pool for GPU-allocated geometries;
// - fill_loaders: the core's resource loaders (resources.json);
// - fill_materials: the material lookup of material variables.
#include "engine/api/command_context.h"
#include "engine/api/hooks.h"
#include "engine/api/texture_loading.h"
#include "engine/core/import/gltf_import.h"
#include "engine/core/hooks.h"
#include "engine/core/import/model_load.h"
#include "engine/geometry/hooks.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/passes/mip_downsample/mip_downsample_pass.h"
#include "engine/renderer/resource_loaders.h"
#include "support/hook_scope.h"

namespace testsupport {

class RendererHooksScope {
 public:
  RendererHooksScope& fill() { return fill_mips().fill_geometry_pool().fill_loaders().fill_materials(); }
  RendererHooksScope& fill_mips() {
    void (*generate_mips)(GFXAPI::Texture*) = [](GFXAPI::Texture* texture) {
      GFXAPI::ScopedPlainContext ctx;
      mipDownsampleRecord(ctx, {texture});
    };
    api_.set(&ApiHookTable::generate_mips, generate_mips);
    return *this;
  }
  RendererHooksScope& fill_geometry_pool() {
    geometry_.set(&GeometryHookTable::gpu_pool, GPUOnlyMemoryAllocator::PoolForGeometry);
    return *this;
  }
  RendererHooksScope& fill_loaders() {
    core_.set(&CoreHookTable::load_texture, resourceLoadTexture)
        .set(&CoreHookTable::load_environment_map, txtLoadCubemap)
        .set(&CoreHookTable::load_environment_map_thumbnail, resourceLoadEnvironmentMapThumbnail)
        .set(&CoreHookTable::load_object, entLoadLWO)
        .set(&CoreHookTable::load_scene, cgltf_load_file_stopping_at_quit);
    return *this;
  }
  RendererHooksScope& fill_materials() {
    core_.set(&CoreHookTable::find_material, materialFindUnderRoot).set(&CoreHookTable::material_name, materialName);
    return *this;
  }
  // The core's rows emptied (a program without the renderer's loaders and materials).
  RendererHooksScope& clear_core() {
    core_.clear();
    return *this;
  }

 private:
  HookScope<ApiHookTable> api_{ApiHooks()};
  HookScope<GeometryHookTable> geometry_{GeometryHooks()};
  HookScope<CoreHookTable> core_{CoreHooks()};
};

}  // namespace testsupport
