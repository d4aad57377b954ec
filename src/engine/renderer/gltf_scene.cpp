#include "engine/renderer/gltf_scene.h"

#include <cstdlib>

#include "system/data_file.h"

// Stands in for the glTF importer: the file is read (and so recorded as used), nothing
// is registered yet.
bool cgltf_load_file(const std::string& path) {
  char* data = dataLoadFile(path);
  if (!data) return false;
  std::free(data);
  return true;
}
