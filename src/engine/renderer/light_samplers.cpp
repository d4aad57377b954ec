/*
 * Gathers the lights' projector and shadow textures into one binding per sampler array and binds
 * them together in one call. An array the current program does not declare is skipped. Element
 * numbers come from the records alone, so lights and records must come from the same light list
 * build.
 */
#include "engine/renderer/light_samplers.h"

#include <algorithm>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "system/log.h"

void BindLightSamplers(GFXAPI::CommandContext& ctx, const std::vector<Light*>& lights, const GpuLight* records) {
  const char* func = "BindLightSamplers";
  const PipelineCacheEntry* entry = ctx.GetPipelineEntry();
  if (!ctx.IsOpen() || !entry || entry->declared_names.empty()) return;
  const char* const names[3] = {"LightProjectorSamplers", "LightShadowmapCmpSamplers", "LightShadowmapSamplers"};
  TextureBindingMap map;
  for (int array = 0; array < 3; ++array) {
    auto declared = entry->declarations.find(names[array]);
    if (declared == entry->declarations.end()) continue;
    const std::vector<BindingSlot>& slots = declared->second;
    TextureBinding binding;
    binding.flags = TEXTURE_BINDING_SAMPLED | TEXTURE_BINDING_SPARSE | TEXTURE_BINDING_READABLE;
    binding.sampler_type = GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0;
    // One texture at one element; a later one at the same element replaces it.
    auto place = [&](GFXAPI::Texture* texture, int32_t element, int32_t sampler_type, bool all_mips) {
      if (!texture || !texture->id) return;
      const GFXAPI::TextureImage* record = txtGet(texture->id);
      if (!record) return;
      // Reports once for each declaring slot that the element does not fit; a descriptor count of
      // 0 sets no upper limit here.
      for (const BindingSlot& slot : slots) {
        if (slot.descriptor_type != VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER ||
            static_cast<size_t>(slot.set_number) >= entry->set_layouts.size())
          continue;
        if (element < 0 || (slot.descriptor_count > 0 && element >= slot.descriptor_count))
          LOG_ERROR_AT(func, "%s: light texture %s at element %d; the shader declares %d", names[array],
                       record->name.c_str(), element, slot.descriptor_count);
      }
      if (element < 0) return;
      // Grows the list just far enough: element 5 in an empty binding makes six entries, and the
      // five before it stay default until placed. The reference below is taken after the resize
      // because growing may move the elements.
      if (binding.elements.size() <= static_cast<size_t>(element)) binding.elements.resize(element + 1);
      TextureBindingElement& placed = binding.elements[element];
      placed.id = texture->id;
      placed.mip = all_mips ? -1 : 0;
      placed.sampler_type = sampler_type;
    };
    // Null records end the loop at once, and the empty binding still goes into the map. Otherwise
    // records must hold at least as many entries as lights.
    for (size_t i = 0; i < lights.size() && records; ++i) {
      Light* light = lights[i];
      const GpuLight& gpu = records[i];
      if (!light) continue;
      if (array == 0) {
        if (light->projector) place(light->projector, gpu.projector_slot, GFXAPI::SAMPLER_LINEAR_CLAMP, true);
        continue;
      }
      if (!light->shadowcasting) continue;
      const bool compare = array == 1;
      // A raytraced light has one buffer instead of a map per view. It goes to its first view's
      // element of the plain array only, so the compare array gets nothing from this light.
      if (light->raytraced) {
        if (!compare)
          place(light->raytraced_shadow_buffer, gpu.shadow_view_slots[0], GFXAPI::SAMPLER_LINEAR_BORDER_MIP0, false);
        continue;
      }
      // The same maps go to the same elements of both shadow arrays; only the sampler differs,
      // depth comparison in one and plain reads in the other.
      const int32_t sampler = compare ? GFXAPI::SAMPLER_SHADOW_COMPARE : GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0;
      // This limit and the one-view test below match those in build_record. If they drifted apart,
      // a map without a slot of its own would land on element 0, the field's default, and replace
      // another light's map.
      const uint32_t views = std::min(light->shadow_view_count, kGpuLightMaxShadowViews);
      for (uint32_t v = 0; v < views; ++v) place(light->shadow_maps[v], gpu.shadow_view_slots[v], sampler, false);
      // Only a light of one view has a slot for its quarter-resolution map.
      if (views == 1 && light->second_maps[0])
        place(light->second_maps[0], gpu.reduced_shadow_map_slot, sampler, false);
    }
    map[names[array]] = std::move(binding);
  }
  ctx.BindTextures(map);
}
