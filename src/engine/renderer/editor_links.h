#pragma once
// What the renderer shares with the editor above it.
// - MainViewMode: which image the main view shows (0 the composite; the editor's
//   renderer panel offers 20 choices and keeps the value in ui_state.json). The editor
//   writes it, the composite pass reads it; 0 at start and in player mode.
// - renderer_place_component_node: places a new component's node on the node canvas
//   through the editor's place_component_node hook (engine/renderer/hooks.h); without
//   the editor there is no canvas, and the stand-in stores (400, 200) + offset.
// Main thread only.
#include <cstdint>

class EngineComponent;

extern int32_t MainViewMode;

void renderer_place_component_node(EngineComponent* component, const float offset[2]);
