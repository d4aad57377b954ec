/*
 * Builds a new object around a simplified copy of another's geometry.
 */
#include "engine/core/object_simplify.h"

#include "engine/core/entity.h"
#include "engine/geometry/mesh_simplify.h"

Object* entSimplifyObject(const Object* source, float ratio, float target_error) {
  // Callers cannot tell a null source from a failed simplification.
  if (!source) return nullptr;
  GeometryInformation* geometry = geomSimplify(source->geometry, ratio, target_error);
  return geometry ? entCreateObject(geometry) : nullptr;
}
