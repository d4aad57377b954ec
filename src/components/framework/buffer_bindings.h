#pragma once
// The buffer-binding chain: passes build the buffer map they bind from the shared
// parts (geometry, instances, ...) with calls that take and return the map.
// Stand-in until the effect framework exists: only what a full-screen draw needs.
// Main thread only.
#include "engine/api/binding_map.h"

struct GeometryInformation;
struct InstancingBuffers;

// Stands in for the framework's chain start: an empty map in place (the renderer's
// material and light property buffers join it once the renderer has them).
BufferBindingMap& buffer_bindings_create(BufferBindingMap& storage);
// The geometry's attribute buffers under their attribute names and its header as
// "GeometryInformationBuffer"; buffers it does not have are left out. Null adds nothing.
BufferBindingMap& buffer_bindings_add_geometry(BufferBindingMap& bindings, const GeometryInformation* geometry);
// Stands in for the instancing buffers: adds nothing yet.
BufferBindingMap& buffer_bindings_add_instances(BufferBindingMap& bindings, const InstancingBuffers* instances);
// The finished map, moved out of the chain.
BufferBindingMap buffer_bindings_build(BufferBindingMap& bindings);
