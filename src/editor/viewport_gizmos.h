#pragma once
// The transform gizmos of the selected components over the Renderer window's image.
// - ui_draw_viewport_gizmos draws them inside rect with the window's switches (world or
//   local axes, grid) and answers whether one is being dragged, in which case the
//   window leaves the mouse alone this frame.
// - For now no gizmo is drawn and the answer is always false: the viewport's own mouse
//   handling keeps the mouse.
// Main thread only, inside the Renderer window.
struct RendererWindowState;
struct ViewportRect;

bool ui_draw_viewport_gizmos(const ViewportRect& rect, RendererWindowState* state);
