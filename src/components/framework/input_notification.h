#pragma once
// The input-change answer components share when their first input stands for all of
// them (value components, particle modifiers): a change on the component's first input
// pin (the first of all_inputs: declared, then dynamic, then "child") calls
// InputsChanged and then tells the consumers of its first output; a change on any other
// pin does nothing.
// - Components linked in a ring pass such news round once: a component already passing
//   news on ignores the news that comes back to it.
// Main thread only.
#include <cstdint>

class EngineComponent;

void notify_if_first_input_changed(EngineComponent* component, int32_t input_pin_id);
