// The scene player's part of the deferred frame: the frame's inputs from its variables,
// its hooks (shadow casters, published resources, its ray tracer and voxelizer), and the
// fog and voxel-lighting record. The stages themselves are the renderer's table.
#include <tsl/robin_map.h>

#include <algorithm>
#include <cstring>

#include "components/scene/hooks.h"
#include "components/scene/raytracer.h"
#include "components/scene/sceneplayer.h"
#include "components/scene/voxelizer.h"
#include "engine/core/resource.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/render_targets.h"

namespace {


// Whether any tag of the component equals one of the lines.
bool has_excluded_tag(const EngineComponent* component, const std::vector<std::string_view>& lines) {
  // An item without an owner, or whose owner carries no tags, cannot be excluded, so it casts a
  // shadow for the light being tested.
  if (!component || component->tags.empty()) return false;
  for (const std::string& tag : component->tags)
    for (std::string_view line : lines)
      if (line == tag) return true;
  return false;
}

}  // namespace

// The text is cut at each line feed and empty lines are dropped only at the end, so "a\n\nb" first
// gives three pieces and then leaves "a" and "b". The views are valid only as long as the caller
// keeps the text unchanged.
void split_excluded_tags(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  size_t start = 0;
  // Stops with one slot free for the rest of the text. Empty pieces still count here, so blank
  // lines use up part of the limit.
  while (out.size() + 1 < kMaxExcludedTagLines) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // After a trailing line feed start equals the text's size, which substr accepts; the empty view
  // it returns is dropped below.
  out.push_back(text.substr(start));
  // An empty line names no tag.
  out.erase(std::remove_if(out.begin(), out.end(), [](std::string_view line) { return line.empty(); }), out.end());
}

// The hooks capture the player and read its members when they run, not when they are bound. A
// voxelizer or ray tracer found later therefore takes effect without binding again, but the hooks
// must not be called once the player is gone.
void sceneplayerfx::BindFrameHooks() {
  DeferredFrameHooks& hooks = frame_.inputs.hooks;
  hooks.shadow_casters = [this](FrameRenderLists& lists, std::vector<RenderStageEntry>& stages) {
    AppendShadowCasters(lists, stages);
  };
  hooks.register_materials = [this] {
    // Only a voxelizer needs the fallback material, so without one the frame's table gets no extra
    // entry.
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
      fallback.visible = fallback.specular_vx_lighting = fallback.diffuse_vx_lighting = fallback.reproject_lighting =
          true;
      fallback.reflective = fallback.ssr = fallback.doublesided = fallback.terminate_raytracing = false;
      // The index is handed over at every registration, because it names a place in the frame's
      // material table and is not known before.
      const int32_t index = frame_materials_register(fallback, matIdentity());
      voxelizer_set_default_material(voxelizer, index);
    }
    // Read after the fallback is registered, so the count is taken with that entry in place.
    if (raytracer) raytracerfx::SetStatistics(dynamic_cast<raytracerfx*>(raytracer), FrameMaterials.count);
  };
  // The five resources point at this frame's targets.
  hooks.publish = [this](Camera* camera) {
    RenderTargets* targets = CurrentRenderTargets;
    // Without targets the five resources keep what the last publish gave them.
    if (!targets) return;
    color_depth->output_image = targets->Current(RT_FINAL_COMPOSITE0);
    color_depth->second_target = targets->Current(RT_DEPTH0);
    // The camera is copied, so readers of the resource see it as it was at publishing, whatever
    // moves the original later. When no camera is passed, the previous copy stays in use.
    if (camera) color_depth->embedded_camera = *camera;
    color_depth->camera = &color_depth->embedded_camera;
    depth->texture = targets->Current(RT_DEPTH0);
    tags->texture = targets->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS);
    color->texture = color_depth->output_image;
    normal->texture = targets->Texture(RT_NORMAL_ATTRIBUTE);
  };
  hooks.partition_geometry = [this](RaytraceScene* scene, Timestep timestep) {
    if (raytracer) raytracerfx::PartitionGeometry(dynamic_cast<raytracerfx*>(raytracer), scene, timestep);
  };
  hooks.voxelize = [this](Camera*) {
    if (voxelizer) voxelizer_render_stage(voxelizer, envmap.text, envmap_intensity.value[0]);
  };
  hooks.voxelization_debug = [this](Camera* camera, RaytraceScene* scene) {
    if (voxelizer) voxelizer_render_debug(voxelizer, camera, scene);
  };
  hooks.voxel_fog = [this](VoxelFogSettings& out) { FillVoxelFogParams(out); };
  hooks.overlay = [this](Camera* camera, Timestep timestep) {
    // The overlay is drawn through an optional hook; with none set, the stage adds nothing here.
    if (SceneHooks().draw_wireframe_overlay) SceneHooks().draw_wireframe_overlay(this, camera, timestep);
  };
}

// Values are copied from the variables for this frame, so a later edit of a variable shows only
// after the next fill.
void sceneplayerfx::FillFrameInputs() {
  DeferredFrameInputs& in = frame_.inputs;
  in.scene = scene;
  in.controller = controller.get();
  FillRenderSettings(in.settings);
  in.envmap = envmap.text;
  in.envmap_intensity = envmap_intensity.value[0];
  // The choice is held as a float and truncated before the test, so 1 picks the environment map as
  // background and 0 does not.
  in.background_envmap = static_cast<int32_t>(background_type.value[0]) == 1;
  in.screen_space_reflections = ssr.IsOn();
  in.ambient_occlusion = ssao.IsOn();
  in.ambient_occlusion_radius = ssao_radius.value[0];
  in.raytracer = raytracer;
  in.voxelizer = voxelizer;
  in.pick_x = pick_x;
  in.pick_y = pick_y;
  // Passed by address: the picking writes its results straight into the player's members.
  in.picked_material_index = &picked_material_index;
  in.picked_component = &picked_component;
}

void sceneplayerfx::RegisterRenderTasks(FrameRenderLists* lists, std::vector<RenderStageEntry>& stages) {
  if (!lists) return;
  // Must come before Append, which hands out stages that work from these inputs.
  FillFrameInputs();
  frame_.Append(*lists, stages);
}

// Pushes one Shadowmap entry per light and casting item, light by light. The entries point into
// lists.items, so that vector must not be reallocated while they are in use.
void sceneplayerfx::AppendShadowCasters(FrameRenderLists& lists, std::vector<RenderStageEntry>& stages) {
  std::vector<RenderItem>& items = lists.items;
  const size_t light_count = scene->lights.size();
  auto item_entry = [&stages](RenderItem* item, Light* light, const Matrix& light_view, const Matrix& light_projection) {
    RenderStageEntry entry;
    render_stage_entry_init(entry);
    entry.view = light_view;
    entry.projection = light_projection;
    entry.camera = light;
    entry.item = item;
    entry.pass = Renderer::Shadowmap;
    stages.push_back(entry);
  };

  // Each light's own item: the last one its component registered.
  tsl::robin_map<const EngineComponent*, RenderItem*> light_items;
  // Owners are entered with null first, so a single pass over the items can fill them in. An owner
  // that registered no item keeps null, and its light is skipped below.
  light_items.reserve(light_count);
  for (Light* light : scene->lights)
    if (light && light->owner) light_items.emplace(light->owner, nullptr);
  if (!light_items.empty()) {
    for (RenderItem& item : items) {
      auto found = light_items.find(item.owner);
      // Later items overwrite earlier ones, which makes the last one win. The map's iterators
      // expose the mapped value as const, hence value().
      if (found != light_items.end()) found.value() = &item;
    }
  }

  // The excluded tags, split once per light. Every distinct line gets a bit, and every
  // item the bits of the lines its owner's tags equal (looked up once per item), so the
  // test of an item against a light is one mask test. Past 64 distinct lines the items
  // are compared line by line.
  light_lines_.resize(light_count);
  // The keys are views into the lights' tag text, as are the rows of light_lines_, so what an
  // earlier frame left must be dropped before any lookup.
  line_bits_.clear();
  bool masks = true;
  for (size_t l = 0; l < light_count; ++l) {
    Light* light = scene->lights[l];
    std::vector<std::string_view>& lines = light_lines_[l];
    lines.clear();
    // A null light keeps its cleared row, so rows and lights share the same index.
    if (!light) continue;
    split_excluded_tags(light->shadow_exclusion_tags, lines);
    for (std::string_view line : lines) {
      // A 65th distinct line has no bit left in a 64-bit mask and turns masks off for all lights
      // of this call; a line that already has a bit does no harm.
      if (line_bits_.size() >= 64 && line_bits_.find(line) == line_bits_.end()) masks = false;
      // The bit is the number of lines known so far: "a" gets 0, "b" gets 1, and a second "a"
      // keeps 0, because emplace leaves an existing key alone.
      if (masks) line_bits_.emplace(line, static_cast<int32_t>(line_bits_.size()));
    }
  }
  item_masks_.clear();
  // If this is skipped, item_masks_ stays empty, which sends the lights with excluded tags to the
  // line-by-line test below.
  if (masks && !line_bits_.empty()) {
    // The lengths of the lines (all above 63 share a bit): a tag of another length is
    // not looked up.
    uint64_t lengths = 0;
    // Lines "fx" and "glass" set bits 2 and 5, so a four-letter tag is passed over without
    // hashing. The cap at 63 also keeps the shift within the 64 bits.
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
      // Pushed for items without an owner too, as zero, so that masks and items stay in step by
      // index.
      item_masks_.push_back(mask);
    }
  }

  for (size_t l = 0; l < light_count; ++l) {
    Light* light = scene->lights[l];
    if (!light || !light->owner) continue;
    auto own = light_items.find(light->owner);
    RenderItem* light_item = own != light_items.end() ? own->second : nullptr;
    // A light whose component pushed no item this frame has no pose to render from and keeps its
    // old matrices.
    if (!light_item) continue;
    // World and view are both taken from the item's transform, so the light agrees with the
    // entries pushed for it.
    light->world = light_item->transform;
    Matrix light_view;
    matInverseAffine(light_item->transform, light_view);
    light->view = light_view;
    const Matrix& light_projection = light->shadow_projections[0];
    const std::vector<std::string_view>& lines = light_lines_[l];
    if (lines.empty()) {
      for (RenderItem& item : items) item_entry(&item, light, light_view, light_projection);
    } else if (!item_masks_.empty()) {
      uint64_t light_mask = 0;
      // The lookup cannot fail: masks exist only if every line of every light was given a bit.
      for (std::string_view line : lines) light_mask |= uint64_t{1} << line_bits_.at(line);
      for (size_t i = 0; i < items.size(); ++i) {
        // With light lines on bits 0 and 2 the light mask is 5: an item with mask 4 shares a bit
        // and is left out, one with mask 2 casts.
        if (item_masks_[i] & light_mask) continue;
        item_entry(&items[i], light, light_view, light_projection);
      }
    } else {
      for (RenderItem& item : items) {
        if (has_excluded_tag(item.owner, lines)) continue;
        item_entry(&item, light, light_view, light_projection);
      }
    }
  }
}

// The order matters: the voxelizer's block or its substitute is laid down first, then the player's
// fog values overwrite their fields.
void sceneplayerfx::FillVoxelFogParams(VoxelFogSettings& out) {
  const VoxelFogSettings* block = voxelizer ? voxelizer_block(voxelizer) : nullptr;
  if (block) {
    // Resetting first gives the fields beyond the copied block their defaults; the block must stay
    // at the start of the structure for the byte copy to fit.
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
  // Fog needs both the switch and a strength above zero, so a strength of 0 turns it off even when
  // enabled.
  out.fog_enabled = f.enabled.IsOn() && f.strength.value[0] > 0.0f ? 1 : 0;
  for (int i = 0; i < 3; ++i) {
    out.noise_offset[i] = f.noise_offset.value[i];
    out.tint[i] = f.tint.value[i];
  }
  out.noise_base = f.noise_base.value[0];
  out.noise_strength = f.noise_strength.value[0];
  out.absorption_factor = f.absorption.value[0];
  out.luminance_ceiling = f.luminance_ceiling.value[0];
}
