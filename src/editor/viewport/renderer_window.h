#pragma once
// The "Renderer" window: the editor's viewport. It shows the current project's finished
// camera image at its native size or smaller, offers the view settings (bounding boxes,
// the image the deferred renderer shows, gizmo switches, zoom), flies the project's
// camera with the arrow keys and mouse drags, tells the scene player where the mouse is
// for picking, and selects the picked component's node on Ctrl + left click.
// - ui_draw_renderer_window runs once per editor frame, every frame, with the state the
//   shell created; the shell makes the window's project current around it.
// - The image source is the project's last finished camera image (camera_image_source,
//   engine/core/resource_registry.h); it is drawn live from its texture, never copied.
// - RendererViewportRect is where the image was drawn in the last frame (all zero when
//   no image was drawn): the input of the gizmos, the picking position and the mouse
//   test, read by the viewport overlays drawn after the window.
// - Mouse drags go through the mouse-button handler start-up installed (the window
//   layer's hook table): a press in the viewport sets the drag mode there, a release
//   ends it; the drag mode and the last mouse position live in Mouse (app_state.h).
// Main thread only, inside the editor frame.
#include <imgui.h>

#include <cstdint>

struct RendererWindowState {
  bool camera_drag_active = false;     // a mouse camera drag begun in the viewport goes on
  bool transform_world_space = true;   // "Transform World Space": gizmos use world axes
  bool grid = false;                   // "Grid": the ground grid drawn with the gizmos
  bool gizmos = true;                  // "Gizmos": also the scene player's overlay flag
  bool zoom_2x = false;                // "Zoom 2x": the centre half of the image
  bool zoom_native = false;            // "Zoom Native": one texel per pixel around the centre
};

// A screen rectangle in pixels.
struct ViewportRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  // Left and top edges inside, right and bottom edges outside.
  bool Contains(ImVec2 point) const {
    return point.x >= x && point.y >= y && point.x < x + width && point.y < y + height;
  }
};

extern ViewportRect RendererViewportRect;

inline constexpr const char* kBBoxModeLabels[] = {"None", "All", "Selected"};
inline constexpr const char* kRendererViewModeLabels[] = {
    "Composite",
    "Albedo",
    "Emissive",
    "Normals",
    "Roughness",
    "Lighting",
    "VXLighting",
    "Lighting + VXLighting",
    "Diffuse VXOcclusion",
    "Specular VXOcclusion",
    "Diffuse SSOcclusion",
    "Diffuse Occlusion Combined",
    "Material",
    "RTMask",
    "Raytrace",
    "Raytrace Transparency",
    "Volumetric Fog",
    "Particles",
    "Component Tags",
    "Debug Image",
};

// Where an image of w x h texels goes in the window, and which part of it shows.
// content_max: the window's content-region maximum relative to its top-left corner (so
// its height counts the title bar and the toolbar); cursor: the layout cursor below the
// toolbar, in screen pixels. The image is never enlarged beyond w x h. The texture
// coordinates run from uv_min at the top-left corner to uv_max at the bottom-right,
// v decreasing downwards (ui_draw_texture turns that upright).
struct ViewportImageLayout {
  ViewportRect rect;
  ImVec2 uv_min;
  ImVec2 uv_max;
};
ViewportImageLayout renderer_viewport_layout(ImVec2 content_max, ImVec2 cursor, uint32_t w, uint32_t h,
                                             bool zoom_2x, bool zoom_native);

// The render-target pixel under the mouse: its offset from the image's top-left corner
// scaled to w x h, truncated; outside the image the values are as computed (negative or
// past the size). The zoom settings do not enter.
void renderer_picking_position(ImVec2 mouse, const ViewportRect& rect, uint32_t w, uint32_t h, int32_t* x,
                               int32_t* y);

void ui_draw_renderer_window(RendererWindowState* state);
// The arrow keys fly the selected project's camera (Shift five times as fast); nothing
// while Ctrl is held or a window takes the keyboard. Runs whatever window has focus.
void ui_renderer_keyboard_navigation();
// One step of a mouse camera drag to (x, y): drag mode 1 turns the camera, mode 2 rolls
// and lifts it; the last mouse position becomes (x, y) in every case.
void ui_renderer_mouse_navigation(int x, int y);
