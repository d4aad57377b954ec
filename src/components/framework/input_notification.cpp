/*
 * Relays a change on a component's first input to its first output's consumers, with a shared list
 * of components in progress that ends rings.
 */
#include "components/framework/input_notification.h"

#include <algorithm>
#include <vector>

#include "engine/core/engine_component.h"

namespace {

// The components passing news on right now (the depth of one notification chain).
std::vector<EngineComponent*>& NotifyingComponents() {
  static std::vector<EngineComponent*> list;
  return list;
}

}  // namespace

void notify_if_first_input_changed(EngineComponent* component, int32_t input_pin_id) {
  if (!component || component->all_inputs.empty() || component->all_inputs.front()->id != input_pin_id) return;
  std::vector<EngineComponent*>& notifying = NotifyingComponents();
  if (std::find(notifying.begin(), notifying.end(), component) != notifying.end()) return;
  notifying.push_back(component);
  component->InputsChanged();
  // The component stays listed during this call, so news returning round a ring stops at the check
  // above.
  if (!component->all_outputs.empty()) notify_output_changed(component->all_outputs.front()->id);
  // Nested calls pop what they pushed, so the last entry is this component again.
  notifying.pop_back();
}
