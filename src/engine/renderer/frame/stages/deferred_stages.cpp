/*
 * Turns one fixed table of rows into a frame's list of render stage entries and supplies the
 * functions the stage rows run. Append walks the table while the frame is being registered and
 * stores pointers to tasks, items and the camera; the stage functions run later and read the
 * inputs as they are by then. The stages pass data on through shared state rather than return
 * values: the texture pointers in each Light, the current render targets, the light list and the
 * material table. Row order therefore matters: render_begin takes the shadow targets from the
 * pool, the rows between draw and sample them, and shadowmap_cleanup gives them back near the end.
 */
#include "engine/renderer/frame/stages/deferred_stages.h"

#include <algorithm>

#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_transition.h"
#include "engine/core/camera_controller.h"
#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/hooks.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/passes/background/background_pass.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/passes/gtao/gtao_pass.h"
#include "engine/renderer/passes/lighting/lighting_pass.h"
#include "engine/renderer/passes/material_picking/material_picking_pass.h"
#include "engine/renderer/raytrace/passes/rt_shadowbuffers/rt_shadowbuffers_pass.h"
#include "engine/renderer/passes/shadow_downsample/shadow_downsample_pass.h"
#include "engine/renderer/passes/volumetric_fog/volumetric_fog_pass.h"
#include "engine/renderer/passes/voxel_lighting/voxel_lighting_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "system/app_state.h"

namespace {

// The ray-trace scene of the frame's ray tracer, or null without one.
RaytraceScene* current_raytrace_scene() { return CurrentRaytracer ? SharedRaytraceScene : nullptr; }

// The lights of the scene that are not disabled.
std::vector<Light*> enabled_lights(const DeferredFrameInputs& in) {
  std::vector<Light*> lights;
  // Without a scene the list is empty, so the light loops in the stages do nothing. The stages
  // that need lights call this afresh, and the pointers stay owned by the scene.
  if (!in.scene) return lights;
  for (Light* light : in.scene->lights)
    if (light && !light->excluded) lights.push_back(light);
  return lights;
}

// Resets the record before asking the owner, so a hook that sets a few fields leaves the rest at
// their defaults. The fog and the voxel-lighting stage each call this, so the hook runs twice a
// frame and must give consistent answers.
void voxel_fog_record(const DeferredFrameInputs& in, VoxelFogSettings& out) {
  out = VoxelFogSettings{};  // fog and voxel lighting off
  if (in.hooks.voxel_fog) in.hooks.voxel_fog(out);
}

// The camera for this frame, the lights' shadow targets (cleared), the light list and
// the material upload; then the layer camera, and the owner publishes.
void render_begin(DeferredFrameInputs& in, Camera* camera, Timestep) {
  // Without a controller the scene keeps its active camera as it is: no cascade update and no
  // jitter. With one, the controller must bring a camera, because the projection is written
  // through it below.
  if (in.controller && in.scene) {
    in.controller->Update();
    in.scene->active_camera = in.controller->camera;
    Camera* active = in.scene->active_camera;
    // The cascades are updated before the jitter goes in, so they are computed from a projection
    // without this frame's sub-pixel offset.
    in.scene->UpdateLightCascades(active);
    // The offset is added to what the projection already holds, so each frame has to start from a
    // projection without the previous offset, or the offsets would add up.
    active->projection.m[2] += in.settings.camera_jitter[0];
    active->projection.m[6] += in.settings.camera_jitter[1];
  }

  std::vector<int32_t> depth_clears;
  std::vector<int32_t> colour_clears;
  std::vector<Light*> listed;
  for (Light* light : enabled_lights(in)) {
    // The pointers are emptied before new targets are taken, so a light that casts no shadow this
    // frame, or has fewer views than before, does not keep a texture that went back to the pool.
    for (GFXAPI::Texture*& map : light->shadow_maps) map = nullptr;
    for (GFXAPI::Texture*& map : light->second_maps) map = nullptr;
    light->raytraced_shadow_buffer = nullptr;
    if (light->shadowcasting) {
      if (light->raytraced) {
        // A ray-traced light gets one buffer of the render size instead of depth maps. It is
        // cleared as a colour target, hence the separate list.
        light->raytraced_shadow_buffer = txtGetCached(static_cast<uint32_t>(RenderSize.width),
                                                      static_cast<uint32_t>(RenderSize.height), GFXAPI::IMG_R8);
        if (light->raytraced_shadow_buffer) colour_clears.push_back(light->raytraced_shadow_buffer->id);
      } else {
        // A light has four map slots, so a larger count is cut: 6 views give 4 maps, 3 give 3, and
        // the remaining slots stay null.
        const uint32_t views = std::min<uint32_t>(light->shadow_view_count, 4);
        for (uint32_t i = 0; i < views; ++i) {
          light->shadow_maps[i] = txtGetCached(light->shadow_map_width, light->shadow_map_height, GFXAPI::IMG_DEPTH32F);
          if (light->shadow_maps[i]) depth_clears.push_back(light->shadow_maps[i]->id);
        }
        // A single-view light also gets a reduced map, a quarter of the size each way: 2048 x 2048
        // gives 512 x 512. It is not put on the clear list; downscale_shadowmaps handles it later.
        if (views == 1)
          light->second_maps[0] =
              txtGetCached(light->shadow_map_width / 4, light->shadow_map_height / 4, GFXAPI::IMG_DEPTH32F);
      }
    }
    // A light without intensity stays out of the light list, yet it has already received its
    // shadow targets above, so the cleanup must not filter by intensity.
    if (light->intensity > 0.0f) listed.push_back(light);
  }

  // The clear pass: this frame's shadow maps to 1.0 and ray-traced targets to 0.
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    {
      // The inner block ends the debug label before EndRender, while the command buffer is still
      // being recorded.
      GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "Clear Shadowmaps/RT outputs");
      if (!depth_clears.empty()) txtClearDepthAttachments(ctx, depth_clears, 1.0f);
      const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int32_t id : colour_clears) txtClear(ctx, id, 0, zero);
    }
    ctx.EndRender();
  }

  // The list is built after the loop above, when the lights already point at this frame's targets.
  deferredBuildLightList(listed);
  if (in.hooks.register_materials) in.hooks.register_materials();
  deferredUploadMaterials();

  // This is the camera Append stored in the entry. Setting it after the jitter means that, when it
  // is also the controller's camera, the layer camera includes the offset.
  if (camera) deferredSetLayerCamera(*camera);
  if (in.hooks.publish) in.hooks.publish(camera);
}

// This frame's shadow maps, once drawn, to the shader-read layout the passes after it
// sample them in (the light textures are bound as readable).
void shadowmap_finalize(DeferredFrameInputs& in, Camera*, Timestep) {
  std::vector<int32_t> maps;
  for (Light* light : enabled_lights(in)) {
    // Ray-traced lights have no depth maps to transition; their buffer is written later, by
    // rt_shadowbuffer.
    if (!light->shadowcasting || light->raytraced) continue;
    for (GFXAPI::Texture* map : light->shadow_maps)
      if (map) maps.push_back(map->id);
  }
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  TransitionTexturesToShaderRead(ctx, maps.data(), static_cast<uint32_t>(maps.size()));
  ctx.EndRender();
}

// Two conditions are involved: the inputs must name a ray tracer for the hook to run, while the
// scene it receives depends on CurrentRaytracer. The hook can therefore be handed a null scene.
void geometry_partition(DeferredFrameInputs& in, Camera*, Timestep timestep) {
  if (in.raytracer && in.hooks.partition_geometry) in.hooks.partition_geometry(current_raytrace_scene(), timestep);
}

void voxelization(DeferredFrameInputs& in, Camera* camera, Timestep) {
  if (in.voxelizer && in.hooks.voxelize) in.hooks.voxelize(camera);
}

// The material and component under the pick position (answered a frame or more later),
// only for the project the timeline presents.
void component_picking(DeferredFrameInputs& in, Camera*, Timestep) {
  // The setup comes before the project test, so it also runs for a project the timeline does not
  // present.
  materialPickingSetup();
  if (!RendererHooks().timeline_project || RendererHooks().timeline_project() != CurrentProject) return;
  int32_t unkept_index = -1;
  EngineComponent* unkept_component = nullptr;
  int32_t& index = in.picked_material_index ? *in.picked_material_index : unkept_index;
  EngineComponent*& component = in.picked_component ? *in.picked_component : unkept_component;
  // The component is cleared on each pick, so an index that names no entry, or an entry without an
  // owner, leaves null instead of the previous answer.
  component = nullptr;
  {
    GFXAPI::ScopedPlainContext ctx;
    materialPickingRecord(ctx, {in.pick_x, in.pick_y, &index});
  }
  // Only an index inside the table names an entry (a negative one names none).
  if (index < 0 || index >= kDeferredPickableMaterialCount) return;
  // An owner of 0 means the entry belongs to no component, so no search is made.
  const uint64_t owner = FrameMaterials.slots[index].owner_uuid;
  if (owner != 0) component = find_component_by_uuid(CurrentRoot, owner);
}

// The filter follows render_begin: a light with 4 views has no reduced target and is left out.
// Lights without intensity are skipped too, since they are not in the light list.
void downscale_shadowmaps(DeferredFrameInputs& in, Camera*, Timestep) {
  std::vector<Light*> lights;
  for (Light* light : enabled_lights(in))
    if (light->shadowcasting && !light->raytraced && light->shadow_view_count < 2 && light->intensity > 0.0f)
      lights.push_back(light);
  GFXAPI::ScopedPlainContext ctx;
  shadowDownsampleRecord(ctx, {&lights});
}

// Selects the lights for which render_begin asked for a ray-traced buffer, using the same two
// flags and no intensity test.
void rt_shadowbuffer(DeferredFrameInputs& in, Camera*, Timestep) {
  std::vector<Light*> lights;
  for (Light* light : enabled_lights(in))
    if (light->shadowcasting && light->raytraced) lights.push_back(light);
  GFXAPI::ScopedPlainContext ctx;
  rtShadowbuffersRecord(ctx, {&lights});
}

void volumetric_fog(DeferredFrameInputs& in, Camera*, Timestep timestep) {
  VoxelFogSettings params;
  // The owner's hook is called before the target check, so it runs even in a frame that records no
  // fog.
  voxel_fog_record(in, params);
  // Without render targets (no device) there is nothing to record into.
  if (!CurrentRenderTargets) return;
  GFXAPI::ScopedPlainContext ctx;
  volumetricFogRecord(ctx, {current_raytrace_scene(), &params, timestep});
}

void voxel_lighting(DeferredFrameInputs& in, Camera*, Timestep timestep) {
  // This is a global, set before the early return below, so it follows the inputs even when no
  // voxel lighting is recorded.
  DeferredScreenSpaceReflections = in.screen_space_reflections;
  VoxelFogSettings params;
  voxel_fog_record(in, params);
  // Without render targets (no device) there is nothing to record into.
  if (!CurrentRenderTargets) return;
  GFXAPI::ScopedPlainContext ctx;
  voxelLightingRecord(ctx, {current_raytrace_scene(), &params, timestep});
}

// Ground-truth occlusion into the layer's occlusion target, or the target cleared to 1
// (nothing occluded) while it is off.
void ambient_occlusion(DeferredFrameInputs& in, Camera*, Timestep) {
  RenderTargets* targets = CurrentRenderTargets;
  GFXAPI::Texture* occlusion = targets ? targets->Texture(RT_HBAO) : nullptr;
  if (!occlusion) return;
  GFXAPI::ScopedPlainContext ctx;
  if (in.ambient_occlusion) {
    gtaoRecord(ctx, {occlusion, in.ambient_occlusion_radius});
    return;
  }
  // Lighting and Composite are listed as readers of this image, so it has to be written when the
  // effect is off too; otherwise they would read old contents.
  const float none[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  txtClear(ctx, occlusion->id, 0, none);
}

void background(DeferredFrameInputs& in, Camera*, Timestep) {
  RenderBackgroundParams params;
  for (int i = 0; i < 3; ++i) params.fog_color[i] = in.settings.fog_color[i];
  params.fog_color_blend = in.settings.fog_color_blend;
  GFXAPI::ScopedPlainContext ctx;
  backgroundRecord(ctx, {in.envmap, params});
}

void voxelization_debug(DeferredFrameInputs& in, Camera* camera, Timestep) {
  // The conditions are tested before fbPush, so each push is matched by the pop below and the
  // caller's framebuffer binding comes back.
  if (!in.voxelizer || !in.hooks.voxelization_debug || !CurrentRenderTargets) return;
  fbPush();
  fbBind(CurrentRenderTargets->Framebuffer(RT_FB_DEEP));
  in.hooks.voxelization_debug(camera, current_raytrace_scene());
  fbPop();
}

void lighting(DeferredFrameInputs& in, Camera*, Timestep timestep) {
  if (!CurrentRenderTargets) return;
  GFXAPI::ScopedPlainContext ctx;
  // The settings go in by address, so the pass reads the frame's own record. The framebuffer is
  // the one voxelization_debug draws into just before.
  lightingRecord(ctx, {timestep, in.envmap, &in.settings, CurrentRenderTargets->Framebuffer(RT_FB_DEEP)});
}

// Does nothing, but the row needs a function: the task callback calls its record pointer without
// testing for null.
void render_end(DeferredFrameInputs&, Camera*, Timestep) {}

void render_wireframe(DeferredFrameInputs& in, Camera* camera, Timestep timestep) {
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  {
    // The context and the label are opened even without an overlay hook. The block closes the
    // label before EndRender.
    GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "UI: Wireframe");
    if (in.hooks.overlay) in.hooks.overlay(camera, timestep);
  }
  ctx.EndRender();
}

void composite(DeferredFrameInputs& in, Camera*, Timestep timestep) {
  GFXAPI::ScopedPlainContext ctx;
  compositeRecord(ctx, {&in.settings, timestep});
}

// Gives the lights' pooled targets back and forgets them.
void shadowmap_cleanup(DeferredFrameInputs& in, Camera*, Timestep) {
  // The lights are filtered again here, so their excluded, shadowcasting and raytraced flags must
  // not change after render_begin. A light excluded in between would keep its targets out of the
  // pool.
  for (Light* light : enabled_lights(in)) {
    if (!light->shadowcasting) continue;
    if (light->raytraced) {
      txtReturnCached(light->raytraced_shadow_buffer);
      continue;
    }
    // Goes over the four slots whatever the view count, so txtReturnCached is also handed the null
    // pointers of unused slots.
    for (int i = 0; i < 4; ++i) {
      txtReturnCached(light->shadow_maps[i]);
      txtReturnCached(light->second_maps[i]);
      light->shadow_maps[i] = nullptr;
      light->second_maps[i] = nullptr;
    }
  }
}

// Append asks this while it builds the list, so a change to the switch after that takes effect in
// the next list.
bool background_wanted(const DeferredFrameInputs& in) { return in.background_envmap; }

using S = DeferredStage;
using I = DeferredItems;
// Count is one past the last task record, so an item row's stage must never be passed to Task.
// Append and the constructor look at the items field first.
constexpr DeferredStage kItemRow = DeferredStage::Count;

// The deferred frame. Item rows draw through the scene driver; the Shadowmap and
// Deferred item rows draw from the records the Geometry row made.
constexpr DeferredStageRow kRows[] = {
    {Renderer::RenderBegin, S::RenderBegin, I::None, render_begin, nullptr,
     kDataCamera | kDataSettings | kDataLights | kDataMaterials,
     kDataFrameCamera | kDataShadowTargets | kDataLightList | kDataMaterialTable},
    {Renderer::Geometry, kItemRow, I::All, nullptr, nullptr, kDataItems | kDataFrameCamera, kDataGeometry},
    {Renderer::Shadowmap, kItemRow, I::ShadowCasters, nullptr, nullptr,
     kDataItems | kDataLights | kDataShadowTargets | kDataGeometry, kDataShadowMaps},
    {Renderer::ShadowmapFinalize, S::ShadowmapFinalize, I::None, shadowmap_finalize, nullptr,
     kDataLights | kDataShadowMaps, kDataShadowMapsSampled},
    {Renderer::GeometryPartition, S::GeometryPartition, I::None, geometry_partition, nullptr, kDataGeometry,
     kDataPartition},
    {Renderer::Voxelization, S::Voxelization, I::None, voxelization, nullptr,
     kDataGeometry | kDataMaterialTable | kDataEnvironment, kDataVoxels},
    {Renderer::Deferred, kItemRow, I::NotRaytracer, nullptr, nullptr,
     kDataItems | kDataGeometry | kDataFrameCamera | kDataMaterialTable, kDataGBuffer},
    {Renderer::ComponentPicking, S::ComponentPicking, I::None, component_picking, nullptr,
     kDataGBuffer | kDataMaterials | kDataPickPosition, kDataPicked},
    {Renderer::DownscaleShadowmaps, S::DownscaleShadowmaps, I::None, downscale_shadowmaps, nullptr,
     kDataLights | kDataShadowMapsSampled, kDataShadowMapsReduced},
    {Renderer::Deferred, kItemRow, I::Raytracer, nullptr, nullptr,
     kDataItems | kDataPartition | kDataGBuffer | kDataFrameCamera | kDataMaterialTable, kDataRaytrace},
    {Renderer::RTShadowbuffer, S::RTShadowbuffer, I::None, rt_shadowbuffer, nullptr,
     kDataLights | kDataLightList | kDataShadowTargets | kDataGBuffer | kDataPartition, kDataRTShadows},
    {Renderer::VolumetricFog, S::VolumetricFog, I::None, volumetric_fog, nullptr,
     kDataSettings | kDataFrameCamera | kDataGBuffer | kDataVoxels, kDataFog},
    {Renderer::VoxelLighting, S::VoxelLighting, I::None, voxel_lighting, nullptr,
     kDataSettings | kDataFrameCamera | kDataGBuffer | kDataVoxels, kDataVoxelLighting},
    {Renderer::ScreenSpaceAmbientOcclusion, S::ScreenSpaceAmbientOcclusion, I::None, ambient_occlusion, nullptr,
     kDataSettings | kDataGBuffer, kDataOcclusion},
    {Renderer::Background, S::Background, I::None, background, background_wanted,
     kDataSettings | kDataEnvironment | kDataFrameCamera | kDataGBuffer, kDataGBuffer},
    {Renderer::VoxelizationDebug, S::VoxelizationDebug, I::None, voxelization_debug, nullptr,
     kDataFrameCamera | kDataVoxels, kDataGBuffer},
    {Renderer::Lighting, S::Lighting, I::None, lighting, nullptr,
     kDataSettings | kDataEnvironment | kDataGBuffer | kDataMaterialTable | kDataLightList | kDataShadowMapsSampled |
         kDataShadowMapsReduced | kDataRTShadows | kDataOcclusion | kDataVoxelLighting | kDataRaytrace,
     kDataLighting},
    {Renderer::RenderEnd, S::RenderEnd, I::None, render_end, nullptr, kDataNone, kDataNone},
    {Renderer::RenderWireframe, S::RenderWireframe, I::None, render_wireframe, nullptr, kDataFrameCamera,
     kDataWireframe},
    {Renderer::Composite, S::Composite, I::None, composite, nullptr,
     kDataSettings | kDataGBuffer | kDataLighting | kDataFog | kDataVoxelLighting | kDataOcclusion | kDataRaytrace |
         kDataWireframe,
     kDataFinalImage},
    // The targets go back to the pool: nothing later in the frame reads them.
    {Renderer::ShadowmapCleanup, S::ShadowmapCleanup, I::None, shadowmap_cleanup, nullptr,
     kDataLights | kDataShadowTargets, kDataNone},
};

}  // namespace

VoxelFogSettings voxel_fog_settings_without_voxelizer() {
  // Fields not assigned below keep the defaults of VoxelFogSettings.
  VoxelFogSettings s{};
  s.light_smoothing_position_factor = 5.0f;
  s.light_smoothing_normal_factor = 1.0f;
  s.light_smoothing_color_factor = 1.0f;
  s.light_falloff = 1.0f;
  s.occlusion_falloff = 1.0f;
  s.light_trace_distance_scale = 1.0f;
  s.reprojection_tolerance = 20.0f;
  s.temporal_accumulation_factor = 0.75f;
  s.trace_max_range = 4096.0f;
  s.scattering = 1.0f;
  s.trace_step = 100.0f;
  s.sampling_mip = 3.5f;
  // Fog and voxel lighting have separate switches, so the fog can stay on here while enabled is
  // cleared further down.
  s.fog_enabled = 1;
  s.noise_offset[0] = s.noise_offset[1] = s.noise_offset[2] = 0.0f;
  s.tint[0] = s.tint[1] = s.tint[2] = 1.0f;
  s.noise_base = 0.1f;
  s.noise_strength = 1.0f;
  s.absorption_factor = 1.0f;
  s.luminance_ceiling = 3.0f;
  s.enabled = 0;  // no voxelizer: the voxel lighting is off
  s.diffuse = s.specular = 1;
  s.denoise_diffuse = s.denoise_diffuse_occlusion = s.denoise_specular = s.denoise_specular_occlusion = 1;
  s.illumination_blend = 1.0f;
  s.illumination_gamma = 0.57f;
  s.occlusion_blend = 0.125f;
  s.occlusion_gamma = 0.75f;
  s.diffuse_samples = 3;
  s.specular_samples = 1;
  return s;
}

// The span looks at a constant array with static storage, so it stays valid for the whole run of
// the program.
std::span<const DeferredStageRow> deferred_frame_rows() { return kRows; }

DeferredFrame::DeferredFrame(EngineComponent* owner) {
  for (const DeferredStageRow& row : kRows) {
    // Item rows have no task record. Their stage value would index past the end of the array.
    if (row.items != DeferredItems::None) continue;
    RenderTask& task = Task(row.stage);
    task.owner = owner;
    // No dependencies are set, because the order comes from the position of the entries in the
    // list.
    task.dependencies.clear();
    // The callback holds this and reads inputs when it runs, so the owner's later changes to them
    // count. It is also why the frame cannot be copied: a copy's callbacks would still use the
    // first frame's inputs.
    task.callback = [this, record = row.record](Camera* camera, Timestep timestep) {
      record(inputs, camera, timestep);
    };
  }
}

// Makes one pass over the table. The entries point into this frame's task array and into
// lists.items, so both must stay in place until the stages have run; adding items to the list
// afterwards could move them.
void DeferredFrame::Append(FrameRenderLists& lists, std::vector<RenderStageEntry>& stages) {
  // This runs before RenderBegin, so it is the camera active at registration. The matrices below
  // are copies from that moment, while the camera pointer shows later changes.
  Camera* camera = inputs.scene ? inputs.scene->active_camera : nullptr;
  const Matrix view = camera ? camera->view : matIdentity();
  const Matrix projection = camera ? camera->projection : matIdentity();
  std::vector<RenderItem>& items = lists.items;
  const size_t light_count = inputs.scene ? inputs.scene->lights.size() : 0;
  // An estimate to avoid regrowth, not a limit. With 17 stages, 100 items and 2 lights it reserves
  // 17 + 100 * 5 = 517 entries: the Geometry and the two Deferred rows use 200, and one shadow
  // entry per item and light at most another 200.
  stages.reserve(stages.size() + kDeferredStageCount + items.size() * (3 + light_count));

  auto item_entry = [&](RenderItem& item, int32_t pass) {
    RenderStageEntry entry;
    render_stage_entry_init(entry);
    entry.view = view;
    entry.projection = projection;
    entry.camera = camera;
    entry.item = &item;
    entry.pass = pass;
    stages.push_back(entry);
  };

  EngineComponent* raytracer = inputs.raytracer;
  for (const DeferredStageRow& row : kRows) {
    if (row.present && !row.present(inputs)) continue;
    switch (row.items) {
      case DeferredItems::None: {
        RenderStageEntry entry;
        render_stage_entry_init(entry);
        entry.view = matIdentity();
        entry.projection = matIdentity();
        entry.camera = camera;
        // The address of a task record inside this object, so the frame must outlive the stage
        // list.
        entry.task = &Task(row.stage);
        entry.pass = row.pass;
        stages.push_back(entry);
        break;
      }
      case DeferredItems::All:
        for (RenderItem& item : items) item_entry(item, row.pass);
        break;
      case DeferredItems::ShadowCasters:
        // The owner appends straight to the same list, so its entries land at this row's place in
        // the order. Without the hook no shadow entries are made.
        if (inputs.hooks.shadow_casters) inputs.hooks.shadow_casters(lists, stages);
        break;
      case DeferredItems::NotRaytracer:
        // With items A, B and R, where the ray tracer owns R, this row takes A and B and the later
        // Deferred row takes R, so each is drawn once. Without a ray tracer this row takes all
        // three.
        for (RenderItem& item : items)
          if (!raytracer || item.owner != raytracer) item_entry(item, row.pass);
        break;
      case DeferredItems::Raytracer:
        // Without this test, an item with a null owner would equal the null ray tracer and be
        // appended a second time.
        if (!raytracer) break;
        for (RenderItem& item : items)
          if (item.owner == raytracer) item_entry(item, row.pass);
        break;
    }
  }

  std::vector<Light*> listed;
  if (inputs.scene) {
    // The same filter as in render_begin, so both builds list the same lights in the same order as
    // long as the lights do not change in between.
    for (Light* light : inputs.scene->lights)
      if (light && !light->excluded && light->intensity > 0.0f) listed.push_back(light);
  }
  deferredBuildLightList(listed);
}
