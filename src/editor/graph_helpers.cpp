/*
 * Answers questions about pins, components and groups in two ways. The free functions search the
 * tree or the core's graph index on each call, some from a given root and some from CurrentRoot.
 * GraphPinIndex walks the tree once in Build and then answers from hash maps, so Build must run
 * before its look-ups and again after the graph changes. Both ways apply the same pin type rule
 * through type_listed.
 */
#include "editor/graph_helpers.h"

#include <algorithm>

#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph_index.h"
#include "engine/core/project_context.h"

namespace {

bool type_listed(const std::vector<int32_t>& types, int32_t type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

EngineComponent* find_component_by_output_id(ComponentGroup* root, int32_t output_id) {
  // The pin search finds inputs as well, so the owner counts only when the id matched an output;
  // an input's id gives null.
  const GraphPinOwner owner = graph_index_find_pin(root, output_id);
  return owner.output ? owner.component : nullptr;
}

bool graph_has_input_id(int32_t pin_id) { return graph_index_find_pin(CurrentRoot, pin_id).input != nullptr; }

ComponentGroup* find_parent_group_by_uuid(ComponentGroup* root, uint64_t uuid) {
  for (auto it = GroupTreeIterator::begin(root); it.valid(); ++it) {
    for (const ComponentGroup* child : (*it)->child_groups) {
      // Compares the children while standing on their parent, so the match returns the parent
      // directly and the root's own uuid is not compared.
      if (child->uuid == uuid) return *it;
    }
  }
  return nullptr;
}

const char* component_type_name(const EngineComponent* component) {
  if (component->type_index < 0 || component->type_index >= kComponentTypeCount) return "";
  // The pointer refers to the registry's own string: callers must not free it, and it lasts only
  // as long as that entry stays unchanged.
  return ComponentTypeRegistry[component->type_index].type_name.c_str();
}

std::array<float, 4> component_category_color(const EngineComponent* component, float brightness) {
  if (component->type_index < 0 || component->type_index >= kComponentTypeCount) return {0.5f, 0.5f, 0.5f, 1.0f};
  return ComponentTypeRegistry[component->type_index].GetColor(brightness);
}

bool ui_pins_compatible(int32_t pin_id, const std::vector<int32_t>& pin_types) {
  EngineComponent* owner = find_component_by_pin_id(CurrentRoot, pin_id);
  if (!owner) return false;
  for (const InputPin* input : owner->all_inputs) {
    if (input->id != pin_id) continue;
    // One shared type is enough: accepted types {3, 7} against pin_types {7, 9} match through 7.
    // An input with no accepted types joins nothing.
    return std::any_of(input->accepted_types.begin(), input->accepted_types.end(),
                       [&](int32_t type) { return type_listed(pin_types, type); });
  }
  // Reached only when no input of the owner has the id, so an input decides if both lists hold it.
  for (const OutputPin* output : owner->all_outputs) {
    if (output->id == pin_id) return type_listed(pin_types, output->type);
  }
  return false;
}

ComponentGroup* find_group_by_component_uuid(ComponentGroup* root, uint64_t uuid) {
  if (!root) return nullptr;
  for (auto it = GroupTreeIterator::begin(root); it.valid(); ++it) {
    for (const EngineComponent* component : (*it)->components) {
      if (component->uuid == uuid) return *it;
    }
  }
  return nullptr;
}

void GraphPinIndex::Build(ComponentGroup* root) {
  // Clearing before the null check means a null root leaves an empty index instead of pointers
  // from the last build. The index owns none of the components or pins it points to.
  components_.clear();
  by_instance_.clear();
  pins_.clear();
  if (!root) return;
  size_t pins = 0;
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    components_.push_back(*it);
    // Counts the pins for the reserve below: a component with two inputs and one output adds 3.
    // Repeated ids make this an upper bound.
    pins += (*it)->all_inputs.size() + (*it)->all_outputs.size();
  }
  // Sized once: a large graph's maps are not rehashed while they fill.
  by_instance_.reserve(components_.size());
  pins_.reserve(pins);
  for (EngineComponent* component : components_) {
    // emplace leaves an existing key alone, which is what lets the first component in walk order
    // keep a repeated id; operator[] with assignment would let the last one win.
    by_instance_.emplace(component->instance_id, component);
    // A component's inputs before its outputs, as ui_pins_compatible looks at them.
    for (InputPin* input : component->all_inputs) pins_.emplace(input->id, PinEntry{component, input, nullptr});
    for (OutputPin* output : component->all_outputs) pins_.emplace(output->id, PinEntry{component, nullptr, output});
  }
}

EngineComponent* GraphPinIndex::Component(int32_t instance_id) const {
  const auto it = by_instance_.find(instance_id);
  return it == by_instance_.end() ? nullptr : it->second;
}

EngineComponent* GraphPinIndex::PinOwner(int32_t pin_id) const {
  const auto it = pins_.find(pin_id);
  return it == pins_.end() ? nullptr : it->second.owner;
}

EngineComponent* GraphPinIndex::OutputOwner(int32_t output_id) const {
  const auto it = pins_.find(output_id);
  // An input's id is in the map too, but its entry has no output, so it gives null here while
  // PinOwner would return its component.
  return it == pins_.end() || !it->second.output ? nullptr : it->second.owner;
}

InputPin* GraphPinIndex::Input(int32_t pin_id) const {
  const auto it = pins_.find(pin_id);
  return it == pins_.end() ? nullptr : it->second.input;
}

OutputPin* GraphPinIndex::Output(int32_t pin_id) const {
  const auto it = pins_.find(pin_id);
  return it == pins_.end() ? nullptr : it->second.output;
}

bool GraphPinIndex::PinsCompatible(int32_t pin_id, const std::vector<int32_t>& pin_types) const {
  const auto it = pins_.find(pin_id);
  if (it == pins_.end()) return false;
  if (const InputPin* input = it->second.input) {
    return std::any_of(input->accepted_types.begin(), input->accepted_types.end(),
                       [&](int32_t type) { return type_listed(pin_types, type); });
  }
  // Build sets exactly one of input and output in each entry, so an entry without an input has an
  // output to read.
  return type_listed(pin_types, it->second.output->type);
}
