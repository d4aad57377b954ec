/*
 * Starts graphics passes that draw with a material's program and hands the material texture list
 * to the shader. A pass is begun first; the texture step then reads the pipeline entry of that
 * open context to see which arrays the program declares. For each declared array it walks the
 * whole list, keeps the textures of the matching kind, and finally passes everything to the
 * context in one call.
 */
#include "engine/renderer/materials/material_binding.h"

#include <string>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

bool BeginRenderGfxMaterial(GFXAPI::CommandContext& ctx, Material* material, int32_t pass,
                            GFXAPI::Framebuffer* framebuffer, const GFXAPI::RenderState& state) {
  const char* func = "BeginRenderGfxMaterial";
  if (ctx.IsOpen()) {
    LOG_ERROR_AT(func, "Context is already open");
    return false;
  }
  if (!framebuffer) {
    LOG_ERROR_AT(func, "No framebuffer: the material pass is skipped");
    return false;
  }
  if (!material) {
    LOG_ERROR_AT(func, "No material: the pass is skipped");
    return false;
  }
  ShaderProgram* program = material->GetProgram(pass);
  if (!program || program->failed) {
    // This test has to follow the null check on material, since the lookup and the message both
    // read from it.
    LOG_ERROR_AT(func, "Material <%s> has no usable program for pass %d: skipped", material->name.c_str(), pass);
    return false;
  }
  return ctx.BeginGraphicsPass(func, program, material->name, *framebuffer, state);
}

void BindMaterialTextures(GFXAPI::CommandContext& ctx, const MaterialTextureList& textures) {
  const char* func = "BindMaterialTextures";
  const PipelineCacheEntry* entry = ctx.GetPipelineEntry();
  // The declarations come from the pipeline entry, so without an open pass there is nothing to
  // match names against.
  if (!ctx.IsOpen() || !entry || entry->declared_names.empty()) return;
  struct Array {
    const char* name;
    int32_t kind;
    int32_t sampler_type;
  };
  const Array arrays[] = {{"material_textures", GFXAPI::TEXTURE_KIND_2D, GFXAPI::SAMPLER_MATERIAL},
                          {"material_textures_3d", GFXAPI::TEXTURE_KIND_VOLUME, GFXAPI::SAMPLER_LINEAR_BORDER}};
  TextureBindingMap map;
  for (const Array& array : arrays) {
    auto declared = entry->declarations.find(array.name);
    if (declared == entry->declarations.end()) continue;
    TextureBinding binding;
    binding.flags = TEXTURE_BINDING_SAMPLED | TEXTURE_BINDING_SPARSE;
    binding.sampler_type = array.sampler_type;
    uint32_t k = 0;  // counts every entry of the list, of both kinds
    for (const auto& [texture, srgb] : textures) {
      // The index is taken before any skip, so a texture keeps its list position in whichever
      // array it lands. A list of 2D, volume, 2D fills elements 0 and 2 of the 2D array and
      // element 1 of the volume array.
      const uint32_t element = k++;
      if (!texture || texture->kind != array.kind) continue;
      const GFXAPI::TextureImage* record = txtGet(texture->id);
      if (!record) continue;
      for (const BindingSlot& slot : declared->second) {
        if (slot.descriptor_type != VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER ||
            static_cast<size_t>(slot.set_number) >= entry->set_layouts.size())
          continue;
        // Unsized arrays (count 0) take any element the layout holds.
        if (slot.descriptor_count > 0 && element >= static_cast<uint32_t>(slot.descriptor_count))
          LOG_ERROR_AT(func, "%s: texture %s at element %u; the shader declares %d", array.name,
                       record->name.c_str(), element, slot.descriptor_count);
      }
      // Grows only as far as needed: placing element 2 in an empty list makes three, with 0 and 1
      // left default.
      if (binding.elements.size() <= element) binding.elements.resize(element + 1);
      TextureBindingElement& placed = binding.elements[element];
      placed.id = texture->id;
      placed.mip = -1;
      placed.view_flags = srgb ? GFXAPI::VIEW_SRGB : 0;
      placed.image_type = texture->type;
    }
    map[array.name] = std::move(binding);
  }
  ctx.BindTextures(map);
}
