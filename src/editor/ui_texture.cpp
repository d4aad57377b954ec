#include "editor/ui_texture.h"

#include <vulkan/vulkan.h>

#include "engine/api/descriptor_sets.h"
#include "engine/api/grd_context.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/ui_renderer.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// Stand-in ids carry this tag in their top 16 bits and the texture id in the low 32:
// no descriptor handle of a 64-bit driver looks like it (nor does null).
constexpr uint64_t kStandinTag = 0x5E7Eull << 48;

// The texture's descriptor set for this frame, or null (nothing to draw).
ImTextureID TextureSet(int32_t texture_id, bool alpha_one) {
  GFXAPI::UiRenderer& renderer = GFXAPI::GetUiRenderer();
  if (!renderer.IsReady() || !vulkanState().device) return ui_texture_standin_id(texture_id);
  // The thirteen global samplers are made on the first call (and again after a device reset).
  samplerInitAll(GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  GFXAPI::TextureViewDesc view_desc;
  view_desc.base_mip = 0;
  view_desc.mip_count = 1;
  view_desc.layer = -1;
  view_desc.flags = alpha_one ? GFXAPI::VIEW_ALPHA_ONE : 0;
  VkImageView view = txtGetView(texture_id, view_desc);
  if (!view) return nullptr;
  VkDescriptorSet set = GFXAPI::TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSet(renderer.SetLayout());
  if (!set) return nullptr;
  VkDescriptorImageInfo image{samplerGet(GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0), view, VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(vulkanDevice(), 1, &write, 0, nullptr);
  // Added only once the set is written, so a texture whose view or set could not be had is not
  // listed.
  GFXAPI::GetDeviceContext()->UiTextureSet.insert(texture_id);
  return reinterpret_cast<ImTextureID>(set);
}

void DrawTexture(ImDrawList* draw_list, int32_t texture_id, ImVec2 p_min, ImVec2 p_max, ImVec2 uv_min,
                 ImVec2 uv_max, bool alpha_one) {
  if (!draw_list) return;
  const ImTextureID id = TextureSet(texture_id, alpha_one);
  if (!id) return;
  // Callers' (0, 1) and (1, 0) become (0, 0) and (1, 1) here.
  uv_min.y = 1.0f - uv_min.y;
  uv_max.y = 1.0f - uv_max.y;
  // The texture must be current before PrimReserve, because the reserved indices count towards the
  // current draw command.
  const bool push = draw_list->_CmdHeader.TextureId != id;
  if (push) draw_list->PushTextureID(id);
  draw_list->PrimReserve(6, 4);
  draw_list->PrimRectUV(p_min, p_max, uv_min, uv_max, IM_COL32_WHITE);
  if (push) draw_list->PopTextureID();
}

}  // namespace

ImTextureID ui_texture_standin_id(int32_t texture_id) {
  // The cast to uint32_t stops a negative id from sign-extending over the tag. Id 7 becomes
  // 0x5E7E000000000007.
  return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(kStandinTag | static_cast<uint32_t>(texture_id)));
}

bool ui_texture_from_standin_id(ImTextureID id, int32_t* texture_id) {
  const uint64_t bits = reinterpret_cast<uintptr_t>(id);
  if ((bits & 0xFFFF'0000'0000'0000ull) != kStandinTag) return false;
  if (texture_id) *texture_id = static_cast<int32_t>(static_cast<uint32_t>(bits));
  return true;
}

void ui_draw_texture(ImDrawList* draw_list, int32_t texture_id, ImVec2 p_min, ImVec2 p_max, ImVec2 uv_min,
                     ImVec2 uv_max) {
  DrawTexture(draw_list, texture_id, p_min, p_max, uv_min, uv_max, true);
}

void ui_draw_texture_alpha(ImDrawList* draw_list, int32_t texture_id, ImVec2 p_min, ImVec2 p_max, ImVec2 uv_min,
                           ImVec2 uv_max) {
  DrawTexture(draw_list, texture_id, p_min, p_max, uv_min, uv_max, false);
}
