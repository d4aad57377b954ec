// The procedural ray-marcher at 1920 x 1080, recorded, submitted and waited for, each
// beside its baseline in the same run. On lavapipe the "GPU" is the CPU: read the
// ratios, not the absolute figures.
// - Draw/RaymarchTemplate: the shipped template's sphere in a cube that covers about a
//   quarter of the frame, into the G-buffer; Baseline/FlatCube: the same cube, same
//   transform and render state, drawn with the root material "flat". Target: at most 8x.
// - Copy/DepthCopy: the per-draw copy of the G-buffer depth into a pooled texture;
//   Baseline/BufferCopy: a buffer-to-buffer copy of the same bytes. Target: at most 2x.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_raymarch_procedural
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_deferred.h"
#include "bench_scene_hooks.h"
#include "components/framework/renderer_draw_blocks.h"
#include "components/scene/raymarch_procedural.h"
#include "components/scene/scene_components.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/render_stage.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Device {
  RenderTargets* layer = nullptr;
  raymarchproceduralfx* march = nullptr;
  Material* flat = nullptr;
  Camera camera;
  Matrix item = matIdentity();
  GpuBuffer* copy_source = nullptr;
  GpuBuffer* copy_destination = nullptr;
  uint64_t depth_bytes = 0;

  Device() {
    layer = bench::open_deferred_layer("raymarch_procedural", kWidth, kHeight);
    materialsCreateLookupTextures();
    materialsBuildRoots();
    indirectBuildersSetup();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench"));
    scene_components_init();
    bench::fill_scene_hooks();  // as start-up does
    march = static_cast<raymarchproceduralfx*>(raymarchproceduralfx::Create("march"));
    CurrentRoot->AddComponent(march);
    march->params[0].value[0] = 0.45f;
    march->ApplyVariables();
    flat = findRootMaterial("flat");
    if (!march->deferred_program || march->deferred_program->failed || !flat) {
      std::fprintf(stderr, "A program did not build\n");
      std::exit(1);
    }
    // The camera at the origin looking along +z; the cube's edge of 2.3 at distance 4
    // covers about a quarter of the frame.
    camera.fov = 60.0f;
    camera.near_plane = 0.1f;
    camera.far_plane = 100.0f;
    camera.aspect = static_cast<float>(kWidth) / kHeight;
    entSetupTransformation(&camera);
    matInverseRigid3x4(camera.world, camera.view);
    for (int i = 0; i < 3; ++i) item.m[i * 5] = 2.3f;
    item.m[11] = 4.0f;

    // The layer's G-buffer made ready as a project frame makes it.
    if (deferredRenderBegin(layer->Framebuffer(RT_FB_DEEP_SHADOW))) fbPop();
    deferredClearRenderBuffers();

    frame_materials_begin_frame();
    MaterialParams params;
    params.diffuse[0] = params.diffuse[1] = params.diffuse[2] = 0.7f;
    params.roughness = 0.5f;
    march->frame_material_index = frame_materials_register(params, matIdentity());
    deferredUploadMaterials();

    GFXAPI::Texture* depth = layer->Current(RT_DEPTH0);
    depth_bytes = static_cast<uint64_t>(depth->width) * depth->height * 4;  // the depth aspect
    copy_source = gpubufferCreate("bench depth bytes", depth_bytes);
    copy_destination = gpubufferCreate("bench depth bytes copy", depth_bytes);
  }
};

Device& device() {
  static Device instance;
  return instance;
}

// Inside the layer's G-buffer with the main pass's state, as the scene driver draws.
template <class Draw>
void in_gbuffer(Device& dev, Draw draw) {
  fbPush();
  fbBind(dev.layer->Framebuffer(RT_FB_DEEP));
  GFXAPI::RenderState state;
  state.cull_mode = GFXAPI::CullMode::Front;
  GFXAPI::PushRenderState(state);
  draw();
  GFXAPI::PopRenderState();
  fbPop();
}

void raymarch_template(Device& dev) {
  in_gbuffer(dev, [&] { dev.march->Render(&dev.camera, dev.item, Renderer::Deferred, Timestep{1.0f, 0.0f, false}); });
}

void flat_cube(Device& dev) {
  in_gbuffer(dev, [&] {
    GeometryInformation* mesh = dev.march->cube->geometry;
    TransformParams transforms{};
    transform_params_fill(transforms, dev.camera, dev.item, TessellationValues{}, TransformColumn::Draw);
    const BaseMaterialProperties base = base_material_properties(dev.march->frame_material_index, 0);
    GFXAPI::CommandContext ctx;
    if (!BeginRenderGfxMaterial(ctx, dev.flat, Renderer::Deferred, fbGetCurrent(),
                                raymarch_render_state(GFXAPI::CurrentRenderState(), true, false)))
      return;
    BindMaterialTextures(ctx, FrameMaterialTextures);
    BufferBindingMap chain;
    BufferBindingMap& buffers = buffer_bindings_create(chain);
    buffer_bindings_add_global_variables(buffers, Timestep{1.0f, 0.0f, false});
    buffer_bindings_add_geometry(buffers, mesh);
    buffer_bindings_add_instances(buffers, nullptr);
    buffers["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
    buffers["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&base, sizeof(base));
    ctx.BindBuffers(buffers);
    const Surface* surface = mesh->surfaces[0];
    ctx.DrawIndexed(DrawTopology::Triangles, surface->index_buffer, surface->triangle_count * 3, 1);
    ctx.EndRender();
  });
}

void depth_copy(Device& dev) {
  GFXAPI::Texture* depth = dev.layer->Current(RT_DEPTH0);
  GFXAPI::Texture* copy = txtGetCached(depth->width, depth->height, depth->type);
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  txtCopy(ctx, depth->id, copy->id);
  ctx.EndRender();
  txtReturnCached(copy);
}

void buffer_copy(Device& dev) {
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  gpubufferCopyInContext(ctx, dev.copy_source, dev.depth_bytes, dev.copy_destination);
  ctx.EndRender();
}

template <void (*Pass)(Device&)>
void run(benchmark::State& state) {
  Device& dev = device();
  VkDevice logical = vulkanState().device->logical_device;
  // The pipelines, the first transitions and the driver's first runs outside the timing.
  for (int warm = 0; warm < 3; ++warm) {
    Pass(dev);
    vkDeviceWaitIdle(logical);
    GFXAPI::GetDeviceContext()->BeginFrame();
  }
  for (auto _ : state) {
    Pass(dev);
    vkDeviceWaitIdle(logical);
    state.PauseTiming();
    GFXAPI::GetDeviceContext()->BeginFrame();
    state.ResumeTiming();
  }
}

void BM_Baseline_FlatCube(benchmark::State& state) { run<flat_cube>(state); }
void BM_Draw_RaymarchTemplate(benchmark::State& state) { run<raymarch_template>(state); }
void BM_Baseline_BufferCopy(benchmark::State& state) { run<buffer_copy>(state); }
void BM_Copy_DepthCopy(benchmark::State& state) { run<depth_copy>(state); }

BENCHMARK(BM_Baseline_FlatCube)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Draw_RaymarchTemplate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_BufferCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy_DepthCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
