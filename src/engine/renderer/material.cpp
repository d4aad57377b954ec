#include "engine/renderer/material.h"

#include "system/log.h"

// Stands in for the root-material lookup until materials exist: nothing is ever found.
Material* findMaterial(const std::string& root_name, const std::string& material_name) {
  LOG_ERROR("Failed to acquire maternal <%s> for root: <%s>", material_name.c_str(),
            root_name.c_str());
  return nullptr;
}

ShaderProgram* Material::GetProgram(int32_t pass) const {
  auto found = programs.find(pass);
  return found == programs.end() ? nullptr : found->second;
}
