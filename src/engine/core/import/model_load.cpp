/*
 * Reads a model file through model_import_geometry and wraps the one geometry it returns in a
 * named Object that carries the import's bounds, with a timer over the whole call.
 */
#include "engine/core/import/model_load.h"

#include <cstring>

#include <fmt/format.h>

#include "engine/core/entity.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/import/model_import.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/timer.h"

Object* entLoadLWO(const std::string& path) {
  // Declared before the timer, so it is destroyed after it and the pointer handed over stays valid
  // for the timer's whole life.
  const std::string timer_name = fmt::format("endLoadLWO:{0}", path);
  ScopedTimer timer(timer_name.c_str());
  ModelImport imported = model_import_geometry(path);
  if (!imported.geometry) return nullptr;
  Object* object = entCreateObject(imported.geometry);
  object->owns_geometry = 1;
  object->name = dataGetFileName(path);
  std::memcpy(object->bounds, imported.bounds, sizeof(object->bounds));
  const float* b = object->bounds;
  LOG_INFO("V:%d F:%d %.3f,%.3f,%.3f - %.3f,%.3f,%.3f\\n", static_cast<int>(imported.geometry->vertex_count),
           geomGetTriangleCount(imported.geometry), b[0], b[1], b[2], b[3], b[4], b[5]);
  return object;
}
