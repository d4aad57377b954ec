/*
 * Finds which components of the current project use a resource and tells them it was modified or
 * replaced. Both handlers walk a list of components gathered beforehand and match by resource
 * name, not by pointer. A modification is also traced through input links to the outputs
 * publishing it, while a replacement looks at variables alone.
 */
#include "engine/core/graph/graph_manager.h"

#include <algorithm>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph/graph_notices.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"

GraphManager GlobalGraphManager;

namespace {
// Collected first: the notified components may change the tree.
std::vector<EngineComponent*> current_components() {
  std::vector<EngineComponent*> components;
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    components.push_back(*it);
  }
  return components;
}

// A component without a variables node yields an empty list, so callers loop without a null check.
std::vector<Cvar*> resource_variables(EngineComponent* component) {
  CvarTreeNode* node = component->GetVariablesNode();
  return node ? CvarTreeCollectVariables(node, CvarTypeResource) : std::vector<Cvar*>();
}
}  // namespace

void GraphManager::ResourceModified(Resource* resource) {
  if (!resource) return;
  // One change: what the consumers pass on is answered once, after all of them heard.
  GraphNoticeBurst burst;
  for (EngineComponent* component : current_components()) {
    for (Cvar* variable : resource_variables(component)) {
      if (variable->text == resource->name) component->VariableChanged(variable);
    }
    // Ids and links are copied before the first InputChanged, which may rebuild the component's
    // pin lists.
    std::vector<std::pair<int32_t, std::vector<int32_t>>> pins;
    for (InputPin* pin : component->all_inputs) {
      const auto& types = pin->accepted_types;
      if (std::find(types.begin(), types.end(), resource->type) != types.end()) {
        pins.push_back({pin->id, pin->connections});
      }
    }
    for (const auto& [pin_id, links] : pins) {
      for (int32_t id : links) {
        Resource* published = graph_output_resource(CurrentRoot, id, resource->type);
        // An untyped output passes the lookup whatever it carries, so the resource's own type is
        // compared too. A pin with two matching links is told twice.
        if (published && published->type == resource->type && published->name == resource->name) {
          component->InputChanged(pin_id);
        }
      }
    }
  }
}

void GraphManager::ResourceReplaced(Resource* old_resource, Resource* new_resource) {
  if (!old_resource) return;
  for (EngineComponent* component : current_components()) {
    for (Cvar* variable : resource_variables(component)) {
      if (variable->text == old_resource->name) {
        component->VariableResourceReplaced(variable, old_resource, new_resource);
      }
    }
  }
}
