/*
 * Carries node positions between the component tree and the node canvas, matched by instance id:
 * one function pushes a whole tree's stored positions and selection, the other works out a place
 * for one new node and stores it on both sides.
 */
#include "editor/canvas/graph_layout.h"

#include "editor/canvas/node_canvas.h"
#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"

void ui_apply_graph_layout() {
  if (!NodeCanvas::IsInitialized() || !NodeCanvas::GetCurrentContext() || !CurrentRoot) return;
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    const EngineComponent* component = *it;
    NodeCanvas::SetNodePos(component->instance_id, component->node_position[0], component->node_position[1]);
    if (component->selected) NodeCanvas::SelectNode(component->instance_id);
  }
}

void ui_place_component_node(EngineComponent* component, const float offset[2]) {
  if (!component) return;
  const NodeCanvasContext* context = NodeCanvas::IsInitialized() ? NodeCanvas::GetCurrentContext() : nullptr;
  const ImVec2 panning = context ? context->panning : ImVec2(0, 0);
  // Panning (-100, 50) and offset (10, 0) give x 510 and y 150.
  const float x = 400.0f - panning.x + offset[0];
  const float y = 200.0f - panning.y + offset[1];
  if (context) NodeCanvas::SetNodePos(component->instance_id, x, y);
  component->node_position[0] = x;
  component->node_position[1] = y;
}
