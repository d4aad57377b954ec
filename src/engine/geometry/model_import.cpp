#include "engine/geometry/model_import.h"

#include "system/log.h"

// Stands in for the model importer: every model file fails to load, as logged.
Object* entLoadLWO(const std::string& path) {
  LOG_INFO("Loading <%s>", path.c_str());
  LOG_ERROR("Failed to load LWO file <%s>", path.c_str());
  return nullptr;
}
