#pragma once
// Who consumes an output: read-only questions over the current project's component
// graph (all groups; links ignore group borders).
// - find_downstream_components follows links from the output through every component
//   that is not of a wanted type (through all its outputs) and stops at each component
//   of a wanted type, which it lists once per arrival: a component linked twice, or
//   reached along two paths, is listed twice. Order: the tree walk's (pre-order, groups
//   then their components in order), inputs and links in their order, depth first.
// - Links may form cycles: a path never enters a component already on it. Each call may
//   arrive at components at most kDownstreamVisitBudget times (a chain of diamonds
//   doubles the paths at every step); past that it stops with one warning and keeps
//   what it found.
// - Renderer transforms are this frame's: meaningful once the frame's scene hierarchy
//   is built, as in the renderers' own render callbacks.
// - find_cycle_through follows links the other way, from a component's inputs to the
//   components owning the linked outputs, and answers a path that leads back to the
//   component. The scene hierarchy's "child" inputs are not followed: a parent takes
//   nothing of its children's outputs, so a renderer parented under the operator whose
//   mesh it draws closes no cycle.
// - feeds_instance_modifier_input looks at the root group's own components only.
// - linked_entity_sub_items reads what an entity input's first link publishes, only as
//   an entity (pin type 21), never another record read as one.
// - Searches follow the links with stacks of their own: a chain of any length is
//   followed without exhausting the call stack.
// - Within a GraphLinksSteady scope (engine/core/graph_index.h: a graph being resolved,
//   a burst of news being answered) which components lie on a cycle is found once and
//   kept for the scope, so that every operator of a chain asking costs what the chain
//   holds, not its square.
// Main thread only; nothing else is kept between calls.
#include <cstdint>
#include <vector>

#include "engine/core/math.h"

class ComponentGroup;
class EngineComponent;
class InputPin;

// The type index that matches every type (the registry's "Any" row).
inline constexpr int32_t kAnyComponentType = 134;
// Arrivals one downstream search may make before it gives up.
inline constexpr uint32_t kDownstreamVisitBudget = 1u << 16;

// The surface and particle renderers, in the order searches list them: primitive, mesh,
// blended, instanced, ribbon and trails particle renderers.
const std::vector<int32_t>& renderer_type_filter();

// Appends the components of the filter's types downstream of the output to out; true
// when out is not empty afterwards (entries the caller put there count). An empty
// filter lists nothing.
bool find_downstream_components(const std::vector<int32_t>& filter, int32_t output_id,
                                std::vector<EngineComponent*>& out);
// Copies of the transforms of the renderers downstream of the output that placed an
// item in this frame's scene hierarchy, in the order the search lists them.
std::vector<Matrix> find_downstream_renderer_transforms(int32_t output_id);
// The group's own components (child groups not included) of that type (every type for
// kAnyComponentType) with an input linked to the output, each once, in group order.
std::vector<EngineComponent*> find_connected_components_in_group(ComponentGroup* group, int32_t type_index,
                                                                 int32_t output_id);
// A cycle of links through the component in the current project: the components on it
// in the direction the data flows, the component itself first (just the component when
// one of its inputs takes its own output); empty when its inputs do not lead back to it.
// When several cycles pass through it, the first found (inputs and links in their order,
// depth first).
std::vector<EngineComponent*> find_cycle_through(EngineComponent* component);
// Whether a component of the root group linked to the output has an input that accepts
// instance modifiers (on any of its inputs, not only the linked one).
bool feeds_instance_modifier_input(int32_t output_id);

// The sub-item ids (EngineComponent::GetSubItems: a mesh renderer's entries in the
// transformed-geometry data) of the component whose entity the pin's first link
// publishes, as the first id and the number of ids; {0, 0} without a pin or a link, for
// a linked value that is no entity (a texture output ...), or for a component that
// reports none.
struct SubItemRange {
  int32_t first = 0;
  int32_t count = 0;
};
SubItemRange linked_entity_sub_items(const InputPin* pin);
