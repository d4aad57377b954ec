#pragma once
// What a value component publishes on its output "value": up to three floats and a
// mask telling which of x, y, z a consumer applies. Laid out like a Resource (type 8
// first, then a name that is a label only and never registered), so a consumer can
// check the type of any output value before it reads it. The graph processing copies
// it into the variables behind exposed value pins, so it is a core record. Owned by the
// publishing component. Main thread only.
#include <string>
#include <utility>
#include <vector>

#include "engine/core/resource.h"

struct ValueOutput : Resource {
  explicit ValueOutput(std::string label) : Resource(8, std::move(label)) {}

  std::vector<float> values{0.0f, 0.0f, 0.0f};
  int32_t mask = 7;  // bit 0 x, bit 1 y, bit 2 z
};
