/*
 * Draws the viewport in one pass per editor frame and hands back what it wants from the scene.
 * Engine state is first gathered into a record; the keyboard step, the toolbar and the image part
 * work from it and fill one ViewportFrameInput, so a request such as a new view mode waits in the
 * result. Over the image the gizmos come first, then picking while Ctrl is held, else the camera
 * drag. A drag lasts across frames through the window state's flag and the shared Mouse.
 */
#include "editor/viewport/renderer_window.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "editor/editor_windows.h"
#include "editor/ui_items.h"
#include "editor/ui_keys.h"
#include "editor/ui_state.h"
#include "editor/ui_texture.h"
#include "editor/viewport/viewport_gizmos.h"
#include "engine/api/texture.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/editor_links.h"
#include "system/app_state.h"
#include "system/vulkan/hooks.h"
#include "timeline/sequencer.h"
#include "timeline/toolbar_row.h"

namespace {

// Mouse buttons as the mouse-button handler numbers them, and its events.
constexpr int kHandlerLeft = 0;
// ImGui numbers the right button 1 and this handler 2, so an ImGui button index has to be
// translated before it is passed on.
constexpr int kHandlerRight = 2;
constexpr int kHandlerPress = 4;
constexpr int kHandlerRelease = 3;

// Degrees per pixel of a mouse drag.
constexpr float kDragDegreesPerPixel = 0.1f;

// The index picked in a combo is itself the mode, so the order and count of the labels carry
// meaning; a changed count stops the build.
static_assert(std::size(kBBoxModeLabels) == 3);
static_assert(std::size(kRendererViewModeLabels) == 20);

void forward_to_handler(int button, int event, ImVec2 position) {
  if (auto* handler = VulkanHooks().mouse_button)
    handler(button, event, static_cast<int>(position.x), static_cast<int>(position.y));
}

// Ctrl + left release: the component the timeline project's scene player picked under
// the mouse becomes the only selected node, and that project's frame items are asked
// to go. Any left or right release ends a camera drag.
void pick_on_release(RendererWindowState* state, const RendererWindowInputs& in, ViewportFrameInput& out) {
  const bool left = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  const bool right = ImGui::IsMouseReleased(ImGuiMouseButton_Right);
  // The pick was gathered before this window was drawn, while the mouse position goes out only
  // with the returned record, so it answers a position sent in an earlier frame.
  if (left && in.timeline_scene.picked) {
    UI::NodeEditor* editor = ui_node_editor();
    const bool canvas = NodeCanvas::IsInitialized() && NodeCanvas::GetCurrentContext();
    if (canvas) {
      // The ids are copied out first because deselecting changes the list being read.
      std::vector<int> selected(static_cast<size_t>(NodeCanvas::NumSelectedNodes()));
      if (!selected.empty()) NodeCanvas::GetSelectedNodes(selected.data());
      for (int node : selected) NodeCanvas::DeselectNode(node);
    }
    // The node editor keeps its own set of selected ids beside the canvas's selection; both are
    // changed so that they name the same node.
    if (editor) editor->selected_ids.clear();
    out.picked_in = in.timeline_project;
    if (canvas) NodeCanvas::SelectNode(in.timeline_scene.picked_id);
    if (editor) editor->selected_ids.insert(in.timeline_scene.picked_id);
  }
  if (left || right) state->camera_drag_active = false;
}

// Without Ctrl: a click on the image starts a drag (left wins), a release ends it, and
// while it lasts the camera follows the mouse.
void drag_camera(RendererWindowState* state, bool image_hovered, ViewportFrameInput& out) {
  const ImGuiIO& io = ImGui::GetIO();
  if (image_hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    state->camera_drag_active = true;
    forward_to_handler(kHandlerLeft, kHandlerPress, io.MouseClickedPos[ImGuiMouseButton_Left]);
  } else if (image_hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    state->camera_drag_active = true;
    forward_to_handler(kHandlerRight, kHandlerPress, io.MouseClickedPos[ImGuiMouseButton_Right]);
  }
  // Checked after the press, so a click that begins and ends within one frame leaves no drag
  // running. No hover test here: a button let go outside the image still ends the drag.
  const bool left = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  if (left || ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
    state->camera_drag_active = false;
    const int button = left ? ImGuiMouseButton_Left : ImGuiMouseButton_Right;
    forward_to_handler(left ? kHandlerLeft : kHandlerRight, kHandlerRelease, io.MouseClickedPos[button]);
  }
  if (state->camera_drag_active)
    ui_renderer_mouse_navigation(static_cast<int>(io.MousePos.x), static_cast<int>(io.MousePos.y), out);
}

// One row of controls, continued on the next line wherever the window is too narrow.
void draw_toolbar(RendererWindowState* state, const RendererWindowInputs& in, ViewportFrameInput& out) {
  constexpr float kComboWidth = 100.0f;
  constexpr float kImageNameGap = 150.0f;
  const ImGuiIO& io = ImGui::GetIO();
  ToolbarRow row;
  char keys[32];
  std::snprintf(keys, sizeof(keys), "Qualifier:%d Ctrl:%d", io.KeyAlt ? 1 : 0, io.KeyCtrl ? 1 : 0);
  // Each control announces its width to the row before it is drawn, since the line break has to be
  // decided before the control takes its place.
  row.Next(ToolbarRow::TextWidth(keys));
  ImGui::TextUnformatted(keys);
  row.Next(ToolbarRow::LabelledWidth(kComboWidth, "BBox"));
  ImGui::SetNextItemWidth(kComboWidth);
  UI::Combo("BBox", &EditorUiState.BBoxMode, kBBoxModeLabels, static_cast<int>(std::size(kBBoxModeLabels)));
  row.Next(ToolbarRow::LabelledWidth(kComboWidth, "Main"));
  ImGui::SetNextItemWidth(kComboWidth);
  const int view_modes = static_cast<int>(std::size(kRendererViewModeLabels));
  // The combo edits a copy and only a change goes into the result. BBoxMode above is editor state
  // and is written directly.
  int view_mode = in.view_mode;
  if (UI::Combo("Main", &view_mode, kRendererViewModeLabels, view_modes, view_modes)) out.view_mode = view_mode;
  auto checkbox = [&row](const char* label, bool* value) {
    row.Next(ToolbarRow::CheckboxWidth(label));
    UI::Checkbox(label, value);
  };
  checkbox("Transform World Space", &state->transform_world_space);
  checkbox("Grid", &state->grid);
  checkbox("Gizmos", &state->gizmos);
  checkbox("Zoom 2x", &state->zoom_2x);
  checkbox("Zoom Native", &state->zoom_native);
  row.Gap(kImageNameGap);
  const std::string image = std::string("Image Buffer:") + (in.image_name ? in.image_name : "<None>");
  row.Next(ToolbarRow::TextWidth(image.c_str()));
  ImGui::TextUnformatted(image.c_str());
  if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record("Image Buffer:");
}

// The image part of the window, once there is a texture to show: its layout at the
// chosen zoom, the image itself, and the picking and overlay that work over it.
void draw_viewport(RendererWindowState* state, const RendererWindowInputs& in, ViewportFrameInput& out) {
  // Worked out before the item below is submitted, because submitting an item moves the layout
  // cursor.
  const ViewportImageLayout layout =
      renderer_viewport_layout(ImGui::GetWindowContentRegionMax(), ImGui::GetCursorScreenPos(), in.texture_width,
                               in.texture_height, state->zoom_2x, state->zoom_native);
  const float H = ImGui::GetWindowContentRegionMax().y;
  // The item fills the content height even when the picture is smaller: with H = 400, a 200 x 100
  // texture gets an 800 x 400 item while its picture stays 200 x 100.
  const ImVec2 item(H * static_cast<float>(in.texture_width) / static_cast<float>(in.texture_height), H);
  // The image's item takes the press (an invisible button, not a plain spacer), so a drag
  // over the image turns the camera instead of moving the window.
  if (item.x > 0.0f && item.y > 0.0f) {
    ImGui::InvisibleButton("##viewport", item, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  } else {
    // ImGui asserts on an invisible button without a size, so a window squeezed to nothing gets a
    // spacer.
    ImGui::Dummy(item);
  }
  // Asks about the item submitted last, so it has to stay directly behind the button.
  const bool image_hovered = ImGui::IsItemHovered();
  if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record("##viewport");
  const ViewportRect& rect = layout.rect;
  out.image = rect;
  ui_draw_texture(ImGui::GetWindowDrawList(), in.texture_id, ImVec2(rect.x, rect.y),
                  ImVec2(rect.x + rect.width, rect.y + rect.height), layout.uv_min, layout.uv_max);

  const ImGuiIO& io = ImGui::GetIO();
  if (in.scene_linked) {
    out.scene = in.project;
    renderer_picking_position(io.MousePos, rect, in.texture_width, in.texture_height, &out.pick_x, &out.pick_y);
    out.reattach_camera = !io.WantCaptureKeyboard && io.KeyCtrl && ui_key_pressed(GLFW_KEY_D);
    out.gizmo_overlay = state->gizmos;
  }

  // A gizmo in use takes the mouse for this frame: returning here keeps the same drag from also
  // turning the camera or picking.
  if (state->gizmos && in.has_frame_items && ui_draw_viewport_gizmos(rect, state)) return;

  // A running drag goes on past the image's edge; otherwise a release out there would be missed.
  if (!rect.Contains(io.MousePos.x, io.MousePos.y) && !state->camera_drag_active) return;
  if (io.KeyCtrl) {
    pick_on_release(state, in, out);
  } else {
    drag_camera(state, image_hovered, out);
  }
}

}  // namespace

RendererWindowInputs renderer_window_inputs() {
  RendererWindowInputs in;
  in.has_camera_images = !get_all_by_type(CurrentRegistry, resource_type::kCameraImage).empty();
  if (const CameraImageResource* source = camera_image_source(CurrentRegistry)) {
    in.image_name = source->name.c_str();
    if (const GFXAPI::Texture* texture = source->output_image) {
      in.texture_id = texture->id;
      in.texture_width = texture->width;
      in.texture_height = texture->height;
    }
  }
  in.project = CurrentProject;
  in.timeline_project = Sequencer::GetCurrentProject();
  in.scene_linked = in.timeline_project == CurrentProject && viewport_scene_view(CurrentProject).has_player;
  in.timeline_scene = viewport_scene_view(in.timeline_project);
  ProjectContext* selected = Sequencer::GetSelectedProject();
  in.navigated = selected && selected->camera_controller ? selected : nullptr;
  in.view_mode = MainViewMode;
  in.has_frame_items = !FrameItemList.empty();
  return in;
}

ViewportImageLayout renderer_viewport_layout(ImVec2 content_max, ImVec2 cursor, uint32_t w, uint32_t h,
                                             bool zoom_2x, bool zoom_native) {
  ViewportImageLayout layout;
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  const float H = content_max.y;
  // Fits the picture to the height, not the width: content of 800 x 600 and a 1920 x 1080 texture
  // give about 1067 x 600, starting 133 pixels left of the cursor. h must not be 0.
  layout.rect.width = std::min(H * fw / fh, fw);
  layout.rect.height = std::min(H, fh);
  layout.rect.x = cursor.x + content_max.x / 2.0f - layout.rect.width / 2.0f;
  layout.rect.y = cursor.y + H / 2.0f - layout.rect.height / 2.0f;
  // Wins when both zooms are on. Half the texture on each axis fills the unchanged rectangle,
  // hence twice the size.
  if (zoom_2x) {
    layout.uv_min = ImVec2(0.25f, 0.75f);
    layout.uv_max = ImVec2(0.75f, 0.25f);
  } else if (zoom_native) {
    // An image one texel wide or high spans one texel on that axis (no division by 0).
    const float dx = layout.rect.width / std::max(fw - 1.0f, 1.0f) / 2.0f;
    const float dy = layout.rect.height / std::max(fh - 1.0f, 1.0f) / 2.0f;
    // A 500 pixel wide picture of a 1001 texel wide texture gives dx = 500 / 1000 / 2 = 0.25, so u
    // runs from 0.25 to 0.75.
    layout.uv_min = ImVec2(0.5f - dx, 0.5f + dy);
    layout.uv_max = ImVec2(0.5f + dx, 0.5f - dy);
  } else {
    layout.uv_min = ImVec2(0.0f, 1.0f);
    layout.uv_max = ImVec2(1.0f, 0.0f);
  }
  return layout;
}

// With the image at x = 100, 960 pixels wide, showing 1920 texels, a mouse at 340 gives 240 * 1920
// / 960 = 480. The rectangle must not be empty, as its size is the divisor.
void renderer_picking_position(ImVec2 mouse, const ViewportRect& rect, uint32_t w, uint32_t h, int32_t* x,
                               int32_t* y) {
  *x = static_cast<int32_t>((mouse.x - rect.x) * static_cast<float>(w) / rect.width);
  *y = static_cast<int32_t>((mouse.y - rect.y) * static_cast<float>(h) / rect.height);
}

void ui_renderer_keyboard_navigation(ViewportFrameInput& out) {
  const ImGuiIO& io = ImGui::GetIO();
  if (!out.navigated || io.WantCaptureKeyboard || io.KeyCtrl) return;
  const float s = io.KeyShift ? 5.0f : 1.0f;
  const struct {
    int key;
    float move[3];
  } arrows[] = {
      {GLFW_KEY_DOWN, {0.0f, 0.0f, -s}},
      {GLFW_KEY_UP, {0.0f, 0.0f, s}},
      {GLFW_KEY_LEFT, {-s, 0.0f, 0.0f}},
      {GLFW_KEY_RIGHT, {s, 0.0f, 0.0f}},
  };
  for (const auto& arrow : arrows) {
    if (ui_key_down(arrow.key)) out.AddMove(ViewportCameraMove::kTranslate, arrow.move[0], arrow.move[1], arrow.move[2]);
  }
}

void ui_renderer_mouse_navigation(int x, int y, ViewportFrameInput& out) {
  if (out.navigated) {
    // Last position minus new one: dragging right from 200 to 230 gives (200 - 230) * 0.1 = -3
    // degrees.
    const float dx = (Mouse.x - static_cast<float>(x)) * kDragDegreesPerPixel;
    const float dy = (Mouse.y - static_cast<float>(y)) * kDragDegreesPerPixel;
    if (Mouse.press == 1) {
      out.AddMove(ViewportCameraMove::kTurn, dy, dx);
    } else if (Mouse.press == 2) {
      out.AddMove(ViewportCameraMove::kRollAndLift, dx, dy);
    }
  }
  // Kept up to date without a navigated project too; otherwise the next step would jump by all the
  // movement missed in between.
  Mouse.x = static_cast<float>(x);
  Mouse.y = static_cast<float>(y);
}

ViewportFrameInput ui_draw_renderer_window(RendererWindowState* state) {
  return ui_draw_renderer_window(state, renderer_window_inputs());
}

ViewportFrameInput ui_draw_renderer_window(RendererWindowState* state, const RendererWindowInputs& in) {
  ViewportFrameInput out;
  // Set before the keyboard step, which returns at once without it.
  out.navigated = in.navigated;
  ui_renderer_keyboard_navigation(out);

  // First use: one tile of the shell's four-by-four first-use tiling, so that the
  // viewport covers none of the other windows' places (the layout file keeps what the
  // user makes of it).
  const ImGuiViewport* display = ImGui::GetMainViewport();
  ImGui::SetNextWindowSize(
      ImVec2(display->WorkSize.x / 4.0f, (display->Size.y - ImGui::GetFrameHeight()) / 4.0f), ImGuiCond_FirstUseEver);
  ui_begin_editor_window("Renderer", nullptr, ImGuiWindowFlags_NoScrollbar);
  ImGui::BeginGroup();
  if (in.has_camera_images) {
    draw_toolbar(state, in, out);
    // A texture not made yet (no size) shows the toolbar alone.
    if (in.texture_width > 0 && in.texture_height > 0) draw_viewport(state, in, out);
  }
  // The group and the window are closed whatever was drawn, since ImGui needs each begin matched
  // by its end.
  ImGui::EndGroup();
  ImGui::End();
  return out;
}
