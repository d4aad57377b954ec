#pragma once
// The modifier code gathered for one modifier input of a consumer (the mesh and
// primitive renderers, the GPU geometry components, the ribbon renderer): the GLSL its
// shader build receives at the input's two INLINE_ markers and the parameter buffers
// that code binds. The owner creates it empty, one per modifier input; the effect
// framework's collectors reset and refill it whenever the owner rebuilds its shader.
// - Bindings name each snippet instance ("VM" and a number) and refer to the
//   publishers' parameter buffers: valid while those publishers live and keep their
//   buffers.
// - The last two fields are the owner's own build status; the collectors leave them.
// Main thread only.
#include <string>

#include "engine/api/binding_map.h"

struct ModifierCodeBlock {
  BufferBindingMap bindings;
  std::string params;     // for the input's parameter marker
  std::string transform;  // for the input's transform marker
  bool error = false;     // a link of the wrong kind stopped the collection
  std::string error_text;
  bool build_failed = false;
  std::string build_status;
};
