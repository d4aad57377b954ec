/*
 * Draws three debug windows: thumbnails of the current project's render targets, a preview of a
 * texture looked up by name, and the list of render stage labels. The first two ask the GPU passes
 * for a displayable texture, place it with pure layout functions and draw it straight into the
 * window's draw list. Since such drawing takes no room in the layout, a dummy item is submitted to
 * reserve it. A thumbnail id of 0 stands for no texture: the slot is kept and nothing is drawn in
 * it.
 */
#include "editor/debug/render_debug_windows.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <string>

#include "editor/editor_windows.h"
#include "editor/debug/render_debug_passes.h"
#include "editor/ui_items.h"
#include "editor/ui_state.h"
#include "editor/ui_texture.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image/image_types.h"
#include "engine/api/texture.h"
#include "engine/api/texture_names.h"
#include "engine/core/component_registry.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scoped_render_targets.h"
#include "engine/renderer/frame/scene_driver.h"

namespace {

// The corners swap v, 1 at the top and 0 at the bottom, so the textures are drawn flipped
// vertically.
const ImVec2 kUvMin(0.0f, 1.0f);
const ImVec2 kUvMax(1.0f, 0.0f);

bool has_device() { return GFXAPI::GetDeviceContext()->entry_points_loaded; }

RenderTargets* project_targets() { return CurrentProject ? CurrentProject->render_targets : nullptr; }

GFXAPI::Texture* attachment(const GFXAPI::Framebuffer* framebuffer, int32_t slot) {
  return framebuffer ? framebuffer->attachments[slot].texture : nullptr;
}

int32_t id_of(const GFXAPI::Texture* texture) { return texture ? texture->id : 0; }

// A text line the recorder can find by its text.
void text_line(const char* text) {
  ImGui::TextUnformatted(text);
  if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record(text);
}

// The enlarged view of a hovered thumbnail: a tooltip window of its own, placed by the
// toolkit beside the mouse.
void enlarged_view(const DeferredThumbnail& thumbnail) {
  // NoInputs matters: a tooltip that could be hovered would take the hover from the thumbnails'
  // window, and the view would flicker on and off.
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoInputs |
                                      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_AlwaysAutoResize;
  ImGui::Begin(thumbnail.name, nullptr, kFlags);
  // Read before the dummy moves the cursor; the image is then painted over the dummy's area, which
  // also sizes the auto-resized window.
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kDeferredEnlargedWidth, kDeferredEnlargedHeight));
  ui_draw_texture(ImGui::GetWindowDrawList(), thumbnail.texture_id, corner,
                  ImVec2(corner.x + kDeferredEnlargedWidth, corner.y + kDeferredEnlargedHeight), kUvMin, kUvMax);
  ImGui::End();
}

void draw_thumbnails(const RenderTargets& targets) {
  const ImVec2 content_max = ImGui::GetWindowContentRegionMax();
  const bool row = content_max.x > content_max.y;
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  const float count = static_cast<float>(kDeferredThumbnailCount);
  ImGui::Dummy(row ? ImVec2(count * kDeferredThumbnailWidth + 4, kDeferredThumbnailHeight + 4)
                   : ImVec2(kDeferredThumbnailWidth + 4, count * kDeferredThumbnailHeight + 4));

  GFXAPI::Texture* preview = nullptr;
  if (has_device()) {
    // The second colour attachment holds the encoded normals, which are decoded into a displayable
    // texture first. Without a device the preview stays null, its id becomes 0 and the Normal slot
    // is empty.
    preview = renderDebugDecodeNormals(attachment(targets.Framebuffer(RT_FB_DEEP), GFXAPI::FB_SLOT_COLOR0 + 1));
  }
  DeferredThumbnail thumbnails[kDeferredThumbnailCount];
  deferred_thumbnails(targets, id_of(preview), thumbnails);

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  UiItemRecorder* recorder = ui_item_recorder();
  for (int i = 0; i < kDeferredThumbnailCount; ++i) {
    const DeferredThumbnail& thumbnail = thumbnails[i];
    const ViewportRect rect = deferred_thumbnail_rect(corner, i, row);
    const ImVec2 min(rect.x, rect.y);
    const ImVec2 max(rect.x + rect.width, rect.y + rect.height);
    if (thumbnail.texture_id) ui_draw_texture(draw_list, thumbnail.texture_id, min, max, kUvMin, kUvMax);
    // The rectangle test alone would also succeed under another window lying on top, so the
    // toolkit's hovered window has to be this one.
    const bool hovered = GImGui->HoveredWindow == window && ImGui::IsMouseHoveringRect(min, max, true);
    if (recorder) recorder->RecordRect(thumbnail.name, min, max, hovered, false);
    if (hovered && thumbnail.texture_id) enlarged_view(thumbnail);
  }
}

// The first texture of the name: its copy, or a line saying why there is none.
void show_texture(const std::string& name) {
  const GFXAPI::TextureImage* found = txtFindByDebugName(name);
  if (!found) {
    text_line("No textures found");
    return;
  }
  // A float sampler cannot read an integer format, and the copy reads one 2D layer.
  if (GFXAPI::imgIsImageTypeInteger(found->type)) {
    const std::string line = "Integer format " + std::string(GFXAPI::imgGetInternalImageTypeName(found->type)) +
                             ": no preview";
    text_line(line.c_str());
    return;
  }
  if (found->cube || found->volume || found->layers != 1) {
    text_line("Not a 2D texture: no preview");
    return;
  }
  const uint32_t width = found->width;
  const uint32_t height = found->height;
  GFXAPI::Texture* copy = has_device() ? txtGetCached(width, height, GFXAPI::IMG_RGBA8) : nullptr;
  // The pool may hand out the very texture asked for (a free pooled one): it is its own copy.
  if (copy && copy->id != found->id) renderDebugCopyTexture(found->id, copy);

  const ImVec2 content_max = ImGui::GetWindowContentRegionMax();
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const ViewportRect rect = texture_debug_layout(content_max, cursor, width, height);
  // Full content height with the width in proportion: 1920 x 1080 in a height of 540 reserves 960
  // x 540.
  ImGui::Dummy(ImVec2(static_cast<float>(width) * content_max.y / static_cast<float>(height), content_max.y));
  const ImVec2 min(rect.x, rect.y);
  const ImVec2 max(rect.x + rect.width, rect.y + rect.height);
  if (copy) ui_draw_texture(ImGui::GetWindowDrawList(), copy->id, min, max, kUvMin, kUvMax);
  if (UiItemRecorder* recorder = ui_item_recorder()) {
    recorder->RecordRect("##texture", min, max, ImGui::IsMouseHoveringRect(min, max), false);
  }
}

}  // namespace

// Writes elements 0 to 6 in the order they are drawn. A missing framebuffer or attachment gives id
// 0 rather than an error.
void deferred_thumbnails(const RenderTargets& targets, int32_t normal_preview,
                         DeferredThumbnail out[kDeferredThumbnailCount]) {
  const GFXAPI::Framebuffer* deep = targets.Framebuffer(RT_FB_DEEP);
  // The low bit of the counter picks one of two alternating targets: 4 gives the first, 5 the
  // second.
  const int32_t voxel_lighting = (targets.ping_pong & 1) ? RT_FB_VOXEL_LIGHTING1 : RT_FB_VOXEL_LIGHTING0;
  out[0] = {"Albedo", id_of(attachment(deep, GFXAPI::FB_SLOT_COLOR0))};
  out[1] = {"Normal", normal_preview};
  out[2] = {"Depth", id_of(attachment(deep, GFXAPI::FB_SLOT_DEPTH))};
  out[3] = {"Lighting", id_of(attachment(targets.Framebuffer(RT_FB_DEEP_SHADOW), GFXAPI::FB_SLOT_COLOR0))};
  out[4] = {"SSOcclusion", id_of(attachment(targets.Framebuffer(RT_FB_HBAO), GFXAPI::FB_SLOT_COLOR0))};
  out[5] = {"SSR", id_of(attachment(DeferredShared.ssr_dest.get(), GFXAPI::FB_SLOT_COLOR0))};
  out[6] = {"Voxel Lighting", id_of(attachment(targets.Framebuffer(voxel_lighting), GFXAPI::FB_SLOT_COLOR0))};
}

// The added 1 leaves a one-pixel gap: index 2 in a row starts 2 * (width + 1) right of the corner.
ViewportRect deferred_thumbnail_rect(ImVec2 corner, int index, bool row) {
  const float step = static_cast<float>(index);
  return {row ? corner.x + step * (kDeferredThumbnailWidth + 1) : corner.x,
          row ? corner.y : corner.y + step * (kDeferredThumbnailHeight + 1), kDeferredThumbnailWidth,
          kDeferredThumbnailHeight};
}

// Shrinks to the content height but never enlarges, and centres the result. Both minimums switch
// at the same point, so the proportions hold. With a region of 800 x 540, a 1920 x 1080 image
// becomes 960 x 540 at x offset 400 - 480 = -80; a 64 x 64 one keeps its size at offsets 368 and
// 238.
ViewportRect texture_debug_layout(ImVec2 content_max, ImVec2 cursor, uint32_t w, uint32_t h) {
  const float width = static_cast<float>(w);
  const float height = static_cast<float>(h);
  // A height of 0 gives an empty rectangle instead of a division by zero.
  const float scaled_width = height > 0 ? width * content_max.y / height : 0.0f;
  ViewportRect rect;
  rect.width = std::min(scaled_width, width);
  rect.height = std::min(content_max.y, height);
  rect.x = cursor.x + content_max.x / 2 - rect.width / 2;
  rect.y = cursor.y + content_max.y / 2 - rect.height / 2;
  return rect;
}

void ui_draw_deferred_window(bool* open) {
  ImGui::SetNextWindowSize(ImVec2(200, 300), ImGuiCond_FirstUseEver);
  const bool visible = ui_begin_editor_window("Deferred", open);
  if (RenderTargets* targets = project_targets(); visible && targets) {
    ScopedRenderTargets current(targets);
    draw_thumbnails(*targets);
  }
  // Outside the condition because the toolkit wants an End after each Begin, even for a collapsed
  // window.
  ImGui::End();
}

void ui_draw_texture_debug_window(bool* open) {
  ImGui::SetNextWindowSize(ImVec2(200, 300), ImGuiCond_FirstUseEver);
  if (ui_begin_editor_window("Texture Debug", open)) {
    UI::InputText("Texture Name", &EditorUiState.texture_debug_name);
    if (project_targets()) show_texture(EditorUiState.texture_debug_name);
  }
  ImGui::End();
}

void ui_draw_graph_render_passes(bool* open) {
  if (ui_begin_editor_window("Graph Render Passes", open)) {
    ImGui::BeginChild("GraphRenderPasses", ImVec2(0, 0), false, 0);
    for (const RenderStageLabel& entry : RenderStageLabels) {
      const EngineComponent* owner = entry.owner;
      // The owner's type indexes the registry, so it is range-checked; labels without a valid
      // owner keep the default text colour. The flag is kept so that the pop matches the push.
      const bool coloured = owner && owner->type_index >= 0 && owner->type_index < kComponentTypeCount;
      if (coloured) {
        const std::array<float, 4> colour = ComponentTypeRegistry[owner->type_index].GetColor(0.95f);
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(colour[0], colour[1], colour[2], colour[3]));
      }
      text_line(entry.label.c_str());
      if (coloured) ImGui::PopStyleColor();
    }
    ImGui::EndChild();
  }
  ImGui::End();
}
