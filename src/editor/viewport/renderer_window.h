#pragma once
// The "Renderer" window: the editor's viewport. It shows the current project's finished
// camera image at its native size or smaller, offers the view settings (bounding boxes,
// the image the deferred renderer shows, gizmo switches, zoom), flies the selected
// project's camera with the arrow keys and mouse drags, tells the scene player where the
// mouse is for picking, and selects the picked component's node on Ctrl + left click.
// - The window gathers, then draws: renderer_window_inputs reads what it shows from the
//   engine (the image, the scene player's state, the projects the timeline names), and
//   the draw function reads that record, the user-interface input, the drag state of the
//   mouse-button handler and the editor's own state. What it asks of the scene (the
//   picking position, the gizmo-overlay flag, Ctrl+D, the camera moves, the view mode, a
//   pick's frame items) it hands back as the scene's frame input
//   (components/scene/viewport_input.h), which the engine applies after the editor
//   frame; the window itself writes into no engine object. The gizmos it hosts
//   (viewport_gizmos.h) work on the frame's items and the dragged components directly.
// - ui_draw_renderer_window runs once per editor frame, every frame, with the state the
//   shell created; the shell makes the window's project current around it.
// - The image source is the project's last finished camera image (camera_image_source,
//   engine/core/resource_registry.h); it is drawn live from its texture, never copied.
// - The frame input's `image` is where the image was drawn (all zero when no image was
//   drawn): the input of the gizmos, the picking position and the mouse test; the shell
//   keeps the editor frame's record for what reads it after the window (ui.h).
// - Mouse drags go through the mouse-button handler start-up installed (the window
//   layer's hook table): a press in the viewport sets the drag mode there, a release
//   ends it; the drag mode and the last mouse position live in Mouse (app_state.h).
// Main thread only, inside the editor frame.
#include <imgui.h>

#include <cstdint>

#include "components/scene/viewport_input.h"

class ProjectContext;

struct RendererWindowState {
  bool camera_drag_active = false;     // a mouse camera drag begun in the viewport goes on
  bool transform_world_space = true;   // "Transform World Space": gizmos use world axes
  bool grid = false;                   // "Grid": the ground grid drawn with the gizmos
  bool gizmos = true;                  // "Gizmos": also the scene player's overlay flag
  bool zoom_2x = false;                // "Zoom 2x": the centre half of the image
  bool zoom_native = false;            // "Zoom Native": one texel per pixel around the centre
};

// What the window shows, read from the engine in one go (the name points into the
// image's resource: valid until the engine changes it, so gathered and drawn at once).
struct RendererWindowInputs {
  bool has_camera_images = false;      // the project lists camera images: the toolbar shows
  const char* image_name = nullptr;    // the chosen image's resource, null: "<None>"
  int32_t texture_id = 0;              // its texture, drawn when both sizes are above 0
  uint32_t texture_width = 0;
  uint32_t texture_height = 0;
  // The window's project, and the first scene player of its root group when that project
  // is the one the timeline presents (else the player is not told anything).
  ProjectContext* project = nullptr;
  bool scene_linked = false;
  // The project the timeline presents, which a Ctrl + click picks in, and what its first
  // scene player's picking found.
  ProjectContext* timeline_project = nullptr;
  ViewportSceneView timeline_scene;
  // The project the timeline selected, when it has a camera controller to fly.
  ProjectContext* navigated = nullptr;
  int32_t view_mode = 0;               // MainViewMode
  bool has_frame_items = false;        // the frame's item list is not empty: gizmos may show
};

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

RendererWindowInputs renderer_window_inputs();

// The window over the engine's state now, and over a gathered record; both answer the
// scene's frame input of this editor frame.
ViewportFrameInput ui_draw_renderer_window(RendererWindowState* state);
ViewportFrameInput ui_draw_renderer_window(RendererWindowState* state, const RendererWindowInputs& in);
// The arrow keys fly the navigated project's camera (Shift five times as fast): one
// translation per key held, added to `out`; nothing without a navigated project, while
// Ctrl is held or a window takes the keyboard. Runs whatever window has focus.
void ui_renderer_keyboard_navigation(ViewportFrameInput& out);
// One step of a mouse camera drag to (x, y): drag mode 1 turns the camera, mode 2 rolls
// and lifts it (a move added to `out` when it names a navigated project); the last mouse
// position becomes (x, y) in every case.
void ui_renderer_mouse_navigation(int x, int y, ViewportFrameInput& out);
