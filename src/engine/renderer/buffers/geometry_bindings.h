#pragma once
// A geometry's buffers bound by the names its shaders use, for every pass that reads or
// writes a geometry (the shared binding chain, the geometry operators with "In" and
// "Out" prefixes).
// - Every attribute, in the geometry's order, under prefix + its name; its header under
//   prefix + "GeometryInformationBuffer".
// - Each standard attribute the geometry has no attribute of that name for ("VTXAlbedo",
//   "VTXNormals", "VTXUV0", "VTXUV1", "VTXCustom0", "VTXCustom1") gets a fallback, so a
//   shader declaring it still finds a binding: the GPU-only allocator's data pool for a
//   GPU-allocated geometry, else the shared 32-byte "Dummy Attribute" buffer.
//   "VTXCoords" and "VTXBonesWeights" get none.
// - Bindings are {buffer, its size, 0}; buffers the geometry lacks are left out, and a
//   later entry of a name overwrites an earlier one.
// - Main thread only (the pool is made on first need).
#include <string>

#include "engine/api/binding_map.h"

struct GeometryInformation;

// Adds the bindings above; a null geometry adds nothing.
void buffer_bindings_add_geometry_prefixed(const GeometryInformation* geometry, BufferBindingMap& bindings,
                                           const std::string& prefix);
