#pragma once
// Simplified copies of mesh objects, the levels of detail of imported meshes.
// Main thread only.
struct Object;

// A new object around a simplified copy of the source's geometry (geomSimplify in
// engine/geometry/mesh_simplify.h), or null when the simplifier does not get close
// enough to ratio x the source's indices. The object refers to the geometry without
// owning it (owns_geometry 0); the caller owns both. The source is not changed.
Object* entSimplifyObject(const Object* source, float ratio, float target_error);
