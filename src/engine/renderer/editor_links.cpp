#include "engine/renderer/editor_links.h"

#include "engine/core/engine_component.h"
#include "engine/renderer/hooks.h"

int32_t MainViewMode = 0;

void renderer_place_component_node(EngineComponent* component, const float offset[2]) {
  if (RendererHooks().place_component_node) {
    RendererHooks().place_component_node(component, offset);
    return;
  }
  // Without the editor there is no canvas: no panning to take off.
  if (!component) return;
  component->node_position[0] = 400.0f + offset[0];
  component->node_position[1] = 200.0f + offset[1];
}
