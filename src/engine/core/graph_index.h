#pragma once
// Finding the component that owns a pin, or a component by its instance id, in a group
// tree without walking the tree: following a link costs the same whatever the graph
// holds.
// - One index per root group asked about, made by one walk of its tree the first time
//   it is asked, kept while the graph's shape stays as it was. graph_shape_changed()
//   drops every index; ComponentGroup (AddComponent, AddGroup, destruction) and
//   EngineComponent (RebuildPinLists, destruction) call it, and so does code that edits
//   a group's lists by hand (moving, adopting or removing components and groups). A
//   component or group must not be destroyed without it.
// - The answers are the tree walk's (component_group.h): the first owner in walk order.
//   Each answer is checked against the tree (the owner still holds the pin and still
//   sits where the index found it, in groups still where they were: as many steps as
//   groups nest), and an id the index does not hold is looked for with a walk, so a
//   list edited without the call above costs a walk, not a wrong answer. An id that
//   walk does not find either is remembered as absent until the next change, so a dead
//   link costs one walk per change of shape, not one per question: code that puts back
//   by hand a component it took out by hand tells, since its ids may have been asked
//   for meanwhile.
// - GraphLinksSteady: a scope in which the links are taken to stay as they are (the
//   loader resolving a graph, a burst of news being answered). Searches over the links
//   (graph_links_steady_epoch) may reuse what they found inside one such scope.
// Main thread only.
#include <cstdint>

class ComponentGroup;
class EngineComponent;
class InputPin;
class OutputPin;

// The shape of some graph changed: components, groups or pins came or went.
void graph_shape_changed();
// Counts the calls above; equal values mean no change of shape in between.
uint64_t graph_shape_generation();

struct GraphPinOwner {
  EngineComponent* component = nullptr;  // null: no component under the root has the pin
  InputPin* input = nullptr;             // the pin, when it is an input
  OutputPin* output = nullptr;           // ... an output
};
GraphPinOwner graph_index_find_pin(ComponentGroup* root, int32_t pin_id);
EngineComponent* graph_index_find_component(ComponentGroup* root, int32_t instance_id);

class GraphLinksSteady {
 public:
  GraphLinksSteady();
  ~GraphLinksSteady();
  GraphLinksSteady(const GraphLinksSteady&) = delete;
  GraphLinksSteady& operator=(const GraphLinksSteady&) = delete;
};
// Non-zero while a GraphLinksSteady scope is open: the same value throughout the
// outermost scope, another for each new one.
uint64_t graph_links_steady_epoch();
