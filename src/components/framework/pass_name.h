#pragma once
// Names a component publishes under: its resources in the current project's registry,
// and the GPU timing scopes of its generation passes.
// - resRename keeps the current registry consistent when a component takes another
//   name: the entry under the resource's old name moves to the new name. An entry that
//   already held the new name now holds the renamed resource; the resource it held
//   stays alive and leaves the registry. A resource absent from the registry (an
//   output pin's value only) just takes the new name. No listener is told: the
//   component that renamed tells its consumers.
// - fxFormatPassName applies a "{0}:{1}"-style pattern to (class name, component name).
// Main thread only.
#include <string>

struct Resource;

// A null resource does nothing.
void resRename(Resource* resource, std::string new_name);

std::string fxFormatPassName(const char* format, const char* class_name, std::string component_name);
