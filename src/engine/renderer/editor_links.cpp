#include "engine/renderer/editor_links.h"

#include "engine/core/engine_component.h"

int32_t MainViewMode = 0;

namespace {
// Without the editor there is no canvas: no panning to take off.
void place_without_canvas(EngineComponent* component, const float offset[2]) {
  if (!component) return;
  component->node_position[0] = 400.0f + offset[0];
  component->node_position[1] = 200.0f + offset[1];
}
}  // namespace

void (*ui_place_component_node)(EngineComponent* component, const float offset[2]) = place_without_canvas;
