#pragma once
// What a modifier component publishes on its "vm", "mf" or "im" output: a pair of GLSL
// templates that consumers paste into their own shaders (snippet_templates.h), and the
// buffer that holds the modifier's parameters.
// - Laid out like every published value: a Resource head whose type is the pin type
//   (16 vertex modifier, 22 modifier factor, 20 instance modifier) and whose name is
//   formed with "{0}/{1}" from the component's class name and its own name.
// - The publisher owns the value and its buffer. It copies its templates in, "{Name}"
//   left in place, when it is created, when it re-applies its variables and when it
//   processes a frame, and uploads its parameters into the buffer every frame.
// Main thread only.
#include <cstdint>
#include <string>
#include <utility>

#include "engine/core/resource.h"

struct GpuBuffer;

struct ModifierSnippet : Resource {
  ModifierSnippet(int32_t pin_type, std::string name) : Resource(pin_type, std::move(name)) {}

  std::string callCode;    // the statement block, with "{Name}"
  std::string paramsCode;  // the include and the parameter block, with "{Name}"
  // Null when the modifier has no parameters: it then gets no instance name and no
  // binding.
  GpuBuffer* params_buffer = nullptr;
};
