#pragma once
// The editor's views of the current project's GPU data while it plays.
// - "Deferred" (ui_draw_deferred_window): seven live thumbnails of the project's G-buffer
//   and lighting targets of this frame, in a row when the window is wider than tall,
//   else in a column; hovering one enlarges it in a 792 x 432 view titled with its name.
//   The thumbnails sample the targets themselves; only the normals are decoded, into a
//   pooled preview texture (render_debug_passes.h). For the window's duration the
//   project's targets are the renderer's current set (restored afterwards).
// - "Texture Debug" (ui_draw_texture_debug_window): the first texture whose debug name
//   is the "Texture Name" field's text (EditorUiState.texture_debug_name), copied into a
//   pooled rgba8 texture and shown centred. Integer formats and textures that are not
//   plain 2D images cannot be read by the copy: a line of text says so instead.
// - "Graph Render Passes" (ui_draw_graph_render_passes): the stages the last project
//   frame ran (RenderStageLabels), each in its owner's category colour.
// - Without render targets for the current project this frame, "Deferred" shows nothing
//   and "Texture Debug" only its field. The GPU passes run only with a device.
// - Each text line and thumbnail is told to the item recorder when one is installed
//   (the line's text, the thumbnail's name), so tests find them.
// Main thread only, inside the editor frame, with the timeline's project current.
#include <imgui.h>

#include <cstdint>

#include "engine/core/viewport_rect.h"

struct RenderTargets;

inline constexpr int kDeferredThumbnailCount = 7;
inline constexpr float kDeferredThumbnailWidth = 198.0f;
inline constexpr float kDeferredThumbnailHeight = 108.0f;
inline constexpr float kDeferredEnlargedWidth = 792.0f;
inline constexpr float kDeferredEnlargedHeight = 432.0f;

// A thumbnail: its name and the texture it shows (0: nothing to show).
struct DeferredThumbnail {
  const char* name = "";
  int32_t texture_id = 0;
};
// The seven thumbnails of a set of targets in display order ("Albedo", "Normal",
// "Depth", "Lighting", "SSOcclusion", "SSR", "Voxel Lighting"); normal_preview is the
// texture of decoded normals (0: none).
void deferred_thumbnails(const RenderTargets& targets, int32_t normal_preview,
                         DeferredThumbnail out[kDeferredThumbnailCount]);

// Thumbnail i's rectangle from the first one's corner: 199 pixels apart in a row,
// 109 in a column; 198 x 108 each.
ViewportRect deferred_thumbnail_rect(ImVec2 corner, int index, bool row);

// Where "Texture Debug" draws a w x h texture: content_max and cursor as for
// renderer_viewport_layout. Scaled to the content's height, never beyond w x h, centred
// on the content region.
ViewportRect texture_debug_layout(ImVec2 content_max, ImVec2 cursor, uint32_t w, uint32_t h);

// open: the window's close button (hides it until the "Windows" menu shows it again).
void ui_draw_deferred_window(bool* open);
void ui_draw_texture_debug_window(bool* open);
void ui_draw_graph_render_passes(bool* open);
