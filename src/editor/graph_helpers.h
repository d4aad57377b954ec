#pragma once
// Look-ups of the component graph that the editor's windows share. Each is a walk of
// the group tree in pre-order (a group's own components, then each child group's
// subtree), so the first match in that order wins; none changes the graph. A window
// that needs many look-ups in one frame builds a GraphPinIndex once instead.
// Main thread only.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

class ComponentGroup;
class EngineComponent;
class InputPin;
class OutputPin;

// The first component whose all-outputs list holds an output with that id; null if none.
EngineComponent* find_component_by_output_id(ComponentGroup* root, int32_t output_id);
// Whether some component of the current project has an input (all-inputs) with that id.
bool graph_has_input_id(int32_t pin_id);
// Whether the pin with that id (in the current project) joins one of the types: an
// input when one of its accepted types is listed, an output when its type is listed.
// False for an id that names no pin.
bool ui_pins_compatible(int32_t pin_id, const std::vector<int32_t>& pin_types);
// The group whose own component list holds a component with that uuid (child groups'
// components do not count for their parents); null when none.
ComponentGroup* find_group_by_component_uuid(ComponentGroup* root, uint64_t uuid);
// The group whose child-group list holds the group with that uuid; null for the root
// itself and for a uuid that names no group.
ComponentGroup* find_parent_group_by_uuid(ComponentGroup* root, uint64_t uuid);

// The component's registry type name; empty for an index outside the registry.
const char* component_type_name(const EngineComponent* component);
// The colour of the component's category at that brightness (ComponentTypeInfo::GetColor);
// mid grey for an index outside the registry.
std::array<float, 4> component_category_color(const EngineComponent* component, float brightness);

// One walk's worth of the look-ups above, for a frame that needs them per node, link
// and event: components by instance id, and every pin id with its owner and its pin.
// Where two components claim an id, the first in walk order keeps it, as the walks do.
// Valid while the tree and its pin lists do not change.
class GraphPinIndex {
 public:
  struct PinEntry {
    EngineComponent* owner = nullptr;
    InputPin* input = nullptr;    // set for an input id
    OutputPin* output = nullptr;  // set for an output id
  };

  void Build(ComponentGroup* root);
  EngineComponent* Component(int32_t instance_id) const;
  // The owner of an input or an output with that id; null if none.
  EngineComponent* PinOwner(int32_t pin_id) const;
  EngineComponent* OutputOwner(int32_t output_id) const;
  InputPin* Input(int32_t pin_id) const;
  OutputPin* Output(int32_t pin_id) const;
  // ui_pins_compatible over this index.
  bool PinsCompatible(int32_t pin_id, const std::vector<int32_t>& pin_types) const;
  // The components in walk order.
  const std::vector<EngineComponent*>& Components() const { return components_; }

 private:
  std::vector<EngineComponent*> components_;
  std::unordered_map<int32_t, EngineComponent*> by_instance_;
  std::unordered_map<int32_t, PinEntry> pins_;
};
