// The scene player's part of the frame: the stage list of the deferred frame and the
// bodies of its own stages.
#include <tsl/robin_map.h>

#include <algorithm>
#include <cstring>

#include "components/scene/sceneplayer.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_transition.h"
#include "engine/core/component_group.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/renderer/deferred.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/passes/background/background_pass.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/passes/gtao/gtao_pass.h"
#include "engine/renderer/passes/lighting/lighting_pass.h"
#include "engine/renderer/passes/material_picking/material_picking_pass.h"
#include "engine/renderer/passes/rt_shadowbuffers/rt_shadowbuffers_pass.h"
#include "engine/renderer/passes/shadow_downsample/shadow_downsample_pass.h"
#include "engine/renderer/passes/volumetric_fog/volumetric_fog_pass.h"
#include "engine/renderer/passes/voxel_lighting/voxel_lighting_pass.h"
#include "engine/renderer/raytrace_scene.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/render_targets.h"
#include "engine/renderer/scene_driver.h"
#include "system/app_state.h"

ScenePlayerLinks SceneplayerLinks;

namespace {

void draw_no_overlay(sceneplayerfx*, Camera*, Timestep) {}

// The ray-trace scene of the frame's ray tracer, or null without one.
RaytraceScene* current_raytrace_scene() { return CurrentRaytracer ? SharedRaytraceScene : nullptr; }

bool is_on(const Cvar& flag) { return flag.value[0] > 0.5f; }

// Whether any tag of the component equals one of the lines.
bool has_excluded_tag(const EngineComponent* component, const std::vector<std::string_view>& lines) {
  if (!component || component->tags.empty()) return false;
  for (const std::string& tag : component->tags)
    for (std::string_view line : lines)
      if (line == tag) return true;
  return false;
}

}  // namespace

void (*WireframeOverlayDraw)(sceneplayerfx*, Camera*, Timestep) = draw_no_overlay;

void split_excluded_tags(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  size_t start = 0;
  while (out.size() + 1 < kMaxExcludedTagLines) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  out.push_back(text.substr(start));
  // An empty line names no tag.
  out.erase(std::remove_if(out.begin(), out.end(), [](std::string_view line) { return line.empty(); }), out.end());
}

VoxelFogSettings voxel_fog_settings_without_voxelizer() {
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

void sceneplayerfx::MakeStageTasks() {
  for (int32_t i = 0; i < kSceneStageCount; ++i) {
    const auto stage = static_cast<SceneStage>(i);
    RenderTask& task = stage_tasks_[static_cast<size_t>(i)];
    task.owner = this;
    task.dependencies.clear();
    task.callback = [this, stage](Camera* camera, Timestep timestep) { RunStage(stage, camera, timestep); };
  }
}

std::vector<Light*> sceneplayerfx::EnabledLights() const {
  std::vector<Light*> lights;
  for (Light* light : scene->lights)
    if (light && !light->excluded) lights.push_back(light);
  return lights;
}

void sceneplayerfx::AppendStage(std::vector<RenderStageEntry>& stages, SceneStage stage, int32_t pass, Camera* camera) {
  RenderStageEntry entry;
  render_stage_entry_init(entry);
  entry.view = matIdentity();
  entry.projection = matIdentity();
  entry.camera = camera;
  entry.task = &StageTask(stage);
  entry.pass = pass;
  stages.push_back(entry);
}

void sceneplayerfx::RegisterRenderTasks(FrameRenderLists* lists, std::vector<RenderStageEntry>& stages) {
  if (!lists) return;
  Camera* camera = scene->active_camera;
  const Matrix view = camera ? camera->view : matIdentity();
  const Matrix projection = camera ? camera->projection : matIdentity();
  std::vector<RenderItem>& items = lists->items;
  const size_t light_count = scene->lights.size();
  stages.reserve(stages.size() + kSceneStageCount + items.size() * (3 + light_count));

  auto item_entry = [&stages](RenderItem* item, Camera* entry_camera, const Matrix& entry_view,
                              const Matrix& entry_projection, int32_t pass) {
    RenderStageEntry entry;
    render_stage_entry_init(entry);
    entry.view = entry_view;
    entry.projection = entry_projection;
    entry.camera = entry_camera;
    entry.item = item;
    entry.pass = pass;
    stages.push_back(entry);
  };

  // Each light's own item: the last one its component registered.
  tsl::robin_map<const EngineComponent*, RenderItem*> light_items;
  light_items.reserve(light_count);
  for (Light* light : scene->lights)
    if (light && light->owner) light_items.emplace(light->owner, nullptr);
  if (!light_items.empty()) {
    for (RenderItem& item : items) {
      auto found = light_items.find(item.owner);
      if (found != light_items.end()) found.value() = &item;
    }
  }

  AppendStage(stages, SceneStage::RenderBegin, Renderer::RenderBegin, camera);
  for (RenderItem& item : items) item_entry(&item, camera, view, projection, Renderer::Geometry);

  // The excluded tags, split once per light. Every distinct line gets a bit, and every
  // item the bits of the lines its owner's tags equal (looked up once per item), so the
  // test of an item against a light is one mask test. Past 64 distinct lines the items
  // are compared line by line.
  light_lines_.resize(light_count);
  line_bits_.clear();
  bool masks = true;
  for (size_t l = 0; l < light_count; ++l) {
    Light* light = scene->lights[l];
    std::vector<std::string_view>& lines = light_lines_[l];
    lines.clear();
    if (!light) continue;
    split_excluded_tags(light->shadow_exclusion_tags, lines);
    for (std::string_view line : lines) {
      if (line_bits_.size() >= 64 && line_bits_.find(line) == line_bits_.end()) masks = false;
      if (masks) line_bits_.emplace(line, static_cast<int32_t>(line_bits_.size()));
    }
  }
  item_masks_.clear();
  if (masks && !line_bits_.empty()) {
    // The lengths of the lines (all above 63 share a bit): a tag of another length is
    // not looked up.
    uint64_t lengths = 0;
    for (const auto& [line, bit] : line_bits_) lengths |= uint64_t{1} << std::min<size_t>(line.size(), 63);
    item_masks_.reserve(items.size());
    for (const RenderItem& item : items) {
      uint64_t mask = 0;
      if (item.owner) {
        for (const std::string& tag : item.owner->tags) {
          if (!(lengths & (uint64_t{1} << std::min<size_t>(tag.size(), 63)))) continue;
          auto bit = line_bits_.find(std::string_view(tag));
          if (bit != line_bits_.end()) mask |= uint64_t{1} << bit->second;
        }
      }
      item_masks_.push_back(mask);
    }
  }

  for (size_t l = 0; l < light_count; ++l) {
    Light* light = scene->lights[l];
    if (!light || !light->owner) continue;
    auto own = light_items.find(light->owner);
    RenderItem* light_item = own != light_items.end() ? own->second : nullptr;
    if (!light_item) continue;
    light->world = light_item->transform;
    Matrix light_view;
    matInverseAffine(light_item->transform, light_view);
    light->view = light_view;
    const Matrix& light_projection = light->shadow_projections[0];
    const std::vector<std::string_view>& lines = light_lines_[l];
    if (lines.empty()) {
      for (RenderItem& item : items) item_entry(&item, light, light_view, light_projection, Renderer::Shadowmap);
    } else if (!item_masks_.empty()) {
      uint64_t light_mask = 0;
      for (std::string_view line : lines) light_mask |= uint64_t{1} << line_bits_.at(line);
      for (size_t i = 0; i < items.size(); ++i) {
        if (item_masks_[i] & light_mask) continue;
        item_entry(&items[i], light, light_view, light_projection, Renderer::Shadowmap);
      }
    } else {
      for (RenderItem& item : items) {
        if (has_excluded_tag(item.owner, lines)) continue;
        item_entry(&item, light, light_view, light_projection, Renderer::Shadowmap);
      }
    }
  }

  AppendStage(stages, SceneStage::ShadowmapFinalize, Renderer::ShadowmapFinalize, camera);
  AppendStage(stages, SceneStage::GeometryPartition, Renderer::GeometryPartition, camera);
  AppendStage(stages, SceneStage::Voxelization, Renderer::Voxelization, camera);
  for (RenderItem& item : items)
    if (!raytracer || item.owner != raytracer) item_entry(&item, camera, view, projection, Renderer::Deferred);
  AppendStage(stages, SceneStage::ComponentPicking, Renderer::ComponentPicking, camera);
  AppendStage(stages, SceneStage::DownscaleShadowmaps, Renderer::DownscaleShadowmaps, camera);
  if (raytracer) {
    for (RenderItem& item : items)
      if (item.owner == raytracer) item_entry(&item, camera, view, projection, Renderer::Deferred);
  }
  AppendStage(stages, SceneStage::RTShadowbuffer, Renderer::RTShadowbuffer, camera);
  AppendStage(stages, SceneStage::VolumetricFog, Renderer::VolumetricFog, camera);
  AppendStage(stages, SceneStage::VoxelLighting, Renderer::VoxelLighting, camera);
  AppendStage(stages, SceneStage::ScreenSpaceAmbientOcclusion, Renderer::ScreenSpaceAmbientOcclusion, camera);
  if (static_cast<int32_t>(background_type.value[0]) == 1)
    AppendStage(stages, SceneStage::Background, Renderer::Background, camera);
  AppendStage(stages, SceneStage::VoxelizationDebug, Renderer::VoxelizationDebug, camera);
  AppendStage(stages, SceneStage::Lighting, Renderer::Lighting, camera);
  AppendStage(stages, SceneStage::RenderEnd, Renderer::RenderEnd, camera);
  AppendStage(stages, SceneStage::RenderWireframe, Renderer::RenderWireframe, camera);
  AppendStage(stages, SceneStage::Composite, Renderer::Composite, camera);
  AppendStage(stages, SceneStage::ShadowmapCleanup, Renderer::ShadowmapCleanup, camera);

  // The light list as the lights stand now; RenderBegin builds it again once they hold
  // this frame's shadow targets.
  std::vector<Light*> listed;
  for (Light* light : scene->lights)
    if (light && !light->excluded && light->intensity > 0.0f) listed.push_back(light);
  deferredBuildLightList(listed);
}

void sceneplayerfx::RunStage(SceneStage stage, Camera* camera, Timestep timestep) {
  switch (stage) {
    case SceneStage::RenderBegin: {
      RenderBegin();
      if (camera) deferredSetLayerCamera(*camera);
      RenderTargets* targets = CurrentRenderTargets;
      if (!targets) break;
      color_depth->output_image = targets->Current(RT_FINAL_COMPOSITE0);
      color_depth->second_target = targets->Current(RT_DEPTH0);
      if (camera) color_depth->embedded_camera = *camera;
      color_depth->camera = &color_depth->embedded_camera;
      depth->texture = targets->Current(RT_DEPTH0);
      tags->texture = targets->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS);
      color->texture = color_depth->output_image;
      normal->texture = targets->Texture(RT_NORMAL_ATTRIBUTE);
      break;
    }
    case SceneStage::ShadowmapFinalize:
      FinalizeShadowmaps();
      break;
    case SceneStage::GeometryPartition:
      if (raytracer && SceneplayerLinks.partition_geometry)
        SceneplayerLinks.partition_geometry(raytracer, current_raytrace_scene(), timestep);
      break;
    case SceneStage::Voxelization:
      if (voxelizer && SceneplayerLinks.voxelize)
        SceneplayerLinks.voxelize(voxelizer, envmap.text, envmap_intensity.value[0], camera);
      break;
    case SceneStage::ComponentPicking:
      FetchMaterialForPosition();
      break;
    case SceneStage::DownscaleShadowmaps: {
      std::vector<Light*> lights;
      for (Light* light : EnabledLights())
        if (light->shadowcasting && !light->raytraced && light->shadow_view_count < 2 && light->intensity > 0.0f)
          lights.push_back(light);
      GenerateDownsampledDept(lights);
      break;
    }
    case SceneStage::RTShadowbuffer: {
      std::vector<Light*> lights;
      for (Light* light : EnabledLights())
        if (light->shadowcasting && light->raytraced) lights.push_back(light);
      deferredRenderRTShadowbuffers(lights);
      break;
    }
    case SceneStage::VolumetricFog: {
      VoxelFogSettings params;
      FillVoxelFogParams(params);
      RenderVolumetricFog(nullptr, current_raytrace_scene(), params, timestep);
      break;
    }
    case SceneStage::VoxelLighting: {
      DeferredScreenSpaceReflections = is_on(ssr);
      VoxelFogSettings params;
      FillVoxelFogParams(params);
      RenderVoxelizationLighting(scene, current_raytrace_scene(), params, timestep);
      break;
    }
    case SceneStage::ScreenSpaceAmbientOcclusion:
      RenderAmbientOcclusion();
      break;
    case SceneStage::Background:
      RenderBackground::EnvMap(this);
      break;
    case SceneStage::VoxelizationDebug:
      if (voxelizer && SceneplayerLinks.voxelization_debug && CurrentRenderTargets) {
        fbPush();
        fbBind(CurrentRenderTargets->Framebuffer(RT_FB_DEEP));
        SceneplayerLinks.voxelization_debug(voxelizer, camera, current_raytrace_scene());
        fbPop();
      }
      break;
    case SceneStage::Lighting:
      if (!CurrentRenderTargets) break;
      FillRenderSettings(frame_settings);
      deferredRenderLights(timestep, envmap.text, frame_settings, CurrentRenderTargets->Framebuffer(RT_FB_DEEP));
      break;
    case SceneStage::RenderEnd:
      break;
    case SceneStage::RenderWireframe:
      RenderWireframeOverlay(camera, timestep);
      break;
    case SceneStage::Composite:
      FillRenderSettings(frame_settings);
      DeferredComposite(scene, 3, frame_settings, timestep);
      break;
    case SceneStage::ShadowmapCleanup:
      CleanupShadowmaps();
      break;
    case SceneStage::Count:
      break;
  }
}

void sceneplayerfx::RenderBegin() {
  controller->Update();
  scene->active_camera = controller->camera;
  Camera* active = scene->active_camera;
  scene->UpdateLightCascades(active);
  FillRenderSettings(frame_settings);
  active->projection.m[2] += frame_settings.camera_jitter[0];
  active->projection.m[6] += frame_settings.camera_jitter[1];

  std::vector<int32_t> depth_clears;
  std::vector<int32_t> colour_clears;
  std::vector<Light*> listed;
  for (Light* light : scene->lights) {
    if (!light || light->excluded) continue;
    for (GFXAPI::Texture*& map : light->shadow_maps) map = nullptr;
    for (GFXAPI::Texture*& map : light->second_maps) map = nullptr;
    light->raytraced_shadow_buffer = nullptr;
    if (light->shadowcasting) {
      if (light->raytraced) {
        light->raytraced_shadow_buffer = txtGetCached(static_cast<uint32_t>(RenderSize.width),
                                                      static_cast<uint32_t>(RenderSize.height), GFXAPI::IMG_R8);
        if (light->raytraced_shadow_buffer) colour_clears.push_back(light->raytraced_shadow_buffer->id);
      } else {
        const uint32_t views = std::min<uint32_t>(light->shadow_view_count, 4);
        for (uint32_t i = 0; i < views; ++i) {
          light->shadow_maps[i] = txtGetCached(light->shadow_map_width, light->shadow_map_height, GFXAPI::IMG_DEPTH32F);
          if (light->shadow_maps[i]) depth_clears.push_back(light->shadow_maps[i]->id);
        }
        if (views == 1)
          light->second_maps[0] =
              txtGetCached(light->shadow_map_width / 4, light->shadow_map_height / 4, GFXAPI::IMG_DEPTH32F);
      }
    }
    if (light->intensity > 0.0f) listed.push_back(light);
  }

  // The clear pass: this frame's shadow maps to 1.0 and ray-traced targets to 0.
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    {
      GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "Clear Shadowmaps/RT outputs");
      if (!depth_clears.empty()) txtClearDepthAttachments(ctx, depth_clears, 1.0f);
      const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int32_t id : colour_clears) txtClear(ctx, id, 0, zero);
    }
    if (!depth_clears.empty()) ctx.BarrierTextures(depth_clears.data(), static_cast<uint32_t>(depth_clears.size()));
    ctx.EndRender();
  }

  deferredBuildLightList(listed);

  if (voxelizer) {
    MaterialParams fallback;
    const float diffuse[3] = {0.3f, 0.3f, 0.3f};
    const float emissive[3] = {0.1f, 0.1f, 0.1f};
    std::memcpy(fallback.diffuse, diffuse, sizeof(diffuse));
    std::memcpy(fallback.emissive, emissive, sizeof(emissive));
    fallback.transparency = 0.0f;
    fallback.roughness = 0.1f;
    fallback.shadowmap_bias = 0.0f;
    fallback.emissive_factor = 1.0f;
    fallback.temporal_accumulation_factor = 1.0f;
    fallback.texture_mapping_mode = 0;
    fallback.visible = fallback.specular_vx_lighting = fallback.diffuse_vx_lighting = fallback.reproject_lighting = true;
    fallback.reflective = fallback.ssr = fallback.doublesided = fallback.terminate_raytracing = false;
    const int32_t index = frame_materials_register(fallback, matIdentity());
    if (SceneplayerLinks.set_default_material) SceneplayerLinks.set_default_material(voxelizer, index);
  }

  deferredUploadMaterials();

  if (raytracer && SceneplayerLinks.set_statistics) SceneplayerLinks.set_statistics(raytracer, FrameMaterials.count);
}

void sceneplayerfx::FinalizeShadowmaps() {
  std::vector<int32_t> maps;
  for (Light* light : EnabledLights()) {
    if (!light->shadowcasting || light->raytraced) continue;
    for (GFXAPI::Texture* map : light->shadow_maps)
      if (map) maps.push_back(map->id);
  }
  // The passes after this stage sample the maps (the light textures are bound as
  // readable): they go to the shader-read layout once their draws are done.
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  TransitionTexturesToShaderRead(ctx, maps.data(), static_cast<uint32_t>(maps.size()));
  ctx.EndRender();
}

void sceneplayerfx::CleanupShadowmaps() {
  for (Light* light : EnabledLights()) {
    if (!light->shadowcasting) continue;
    if (light->raytraced) {
      txtReturnCached(light->raytraced_shadow_buffer);
      continue;
    }
    for (int i = 0; i < 4; ++i) {
      txtReturnCached(light->shadow_maps[i]);
      txtReturnCached(light->second_maps[i]);
      light->shadow_maps[i] = nullptr;
      light->second_maps[i] = nullptr;
    }
  }
}

void sceneplayerfx::RenderAmbientOcclusion() {
  RenderTargets* targets = CurrentRenderTargets;
  GFXAPI::Texture* occlusion = targets ? targets->Texture(RT_HBAO) : nullptr;
  if (!occlusion) return;
  if (is_on(ssao)) {
    RenderGTAO(occlusion, ssao_radius.value[0]);
    return;
  }
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  const float none[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  txtClear(ctx, occlusion->id, 0, none);
  ctx.BarrierTexture(occlusion->id);
  ctx.EndRender();
}

void sceneplayerfx::FetchMaterialForPosition() {
  materialPickingSetup();
  if (!deferred_timeline_current_project || deferred_timeline_current_project() != CurrentProject) return;
  picked_component = nullptr;
  picked_material_index = materialPickingRecord(pick_x, pick_y);
  // Only an index inside the table names an entry (a negative one names none).
  const int32_t index = picked_material_index;
  if (index < 0 || index >= kPickableMaterialCount) return;
  const uint64_t owner = FrameMaterials.slots[index].owner_uuid;
  if (owner != 0) picked_component = find_component_by_uuid(CurrentRoot, owner);
}

void sceneplayerfx::RenderWireframeOverlay(Camera* camera, Timestep timestep) {
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  {
    GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "UI: Wireframe");
    WireframeOverlayDraw(this, camera, timestep);
  }
  ctx.EndRender();
}

void sceneplayerfx::FillVoxelFogParams(VoxelFogSettings& out) {
  const VoxelFogSettings* block =
      voxelizer && SceneplayerLinks.voxel_block ? SceneplayerLinks.voxel_block(voxelizer) : nullptr;
  if (block) {
    out = VoxelFogSettings{};
    std::memcpy(&out, block, kVoxelFogVoxelizerBlockSize);
  } else {
    out = voxel_fog_settings_without_voxelizer();
  }
  const VolumetricFog& f = volumetric_fog;
  out.temporal_accumulation_factor = f.temporal_accumulation.value[0];
  out.scattering = f.scattering.value[0];
  out.trace_step = f.trace_step.value[0];
  out.sampling_mip = f.sampling_mip.value[0];
  out.fog_enabled = is_on(f.enabled) && f.strength.value[0] > 0.0f ? 1 : 0;
  for (int i = 0; i < 3; ++i) {
    out.noise_offset[i] = f.noise_offset.value[i];
    out.tint[i] = f.tint.value[i];
  }
  out.noise_base = f.noise_base.value[0];
  out.noise_strength = f.noise_strength.value[0];
  out.absorption_factor = f.absorption.value[0];
  out.luminance_ceiling = f.luminance_ceiling.value[0];
}

namespace RenderBackground {

void EnvMap(sceneplayerfx* player) {
  RenderBackgroundParams params;
  for (int i = 0; i < 3; ++i) params.fog_color[i] = player->fog_color.value[i];
  params.fog_color_blend = player->fog_color_blend.value[0];
  backgroundRecord(player->envmap.text, params);
}

}  // namespace RenderBackground
