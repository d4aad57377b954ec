#pragma once
// GPU textures shown as images in editor windows.
// - ui_draw_texture adds the texture (by texture id) as an image rectangle to a draw
//   list with its alpha read as one; ui_draw_texture_alpha keeps the texture's alpha.
//   Callers pass uv (0, 1) and (1, 0) for an upright image: the vertical texture
//   coordinates are mirrored here. The rectangle is opaque white; the draw list's
//   current texture is restored afterwards.
// - With the user interface renderer ready, each call writes one descriptor set from
//   the current frame slot's temporary pool (alive until that slot comes round again)
//   and adds the id to the device context's UI texture set, which the main loop moves
//   to the general layout before the draw data is rendered. A refused allocation is
//   logged and the image skipped.
// - Without a device (CPU tests) the image is added with a stand-in texture id that
//   names the texture (ui_texture_standin_id), so tests can tell what is drawn where.
// - The texture id must name a live texture. Main thread only.
#include <imgui.h>

#include <cstdint>

struct ImDrawList;

void ui_draw_texture(ImDrawList* draw_list, int32_t texture_id, ImVec2 p_min, ImVec2 p_max, ImVec2 uv_min,
                     ImVec2 uv_max);
void ui_draw_texture_alpha(ImDrawList* draw_list, int32_t texture_id, ImVec2 p_min, ImVec2 p_max, ImVec2 uv_min,
                           ImVec2 uv_max);

// The stand-in id of a texture, and back: false for an id that is no stand-in.
ImTextureID ui_texture_standin_id(int32_t texture_id);
bool ui_texture_from_standin_id(ImTextureID id, int32_t* texture_id);
