/*
 * Answers material lookups and passes them to the core's material variables as callbacks.
 */
#include "engine/renderer/material.h"

#include "engine/core/cvar.h"
#include "system/log.h"

// Stands in for the root-material lookup until materials exist: nothing is ever found.
Material* findMaterial(const std::string& root_name, const std::string& material_name) {
  LOG_ERROR("Failed to acquire maternal <%s> for root: <%s>", material_name.c_str(),
            root_name.c_str());
  return nullptr;
}

void material_install_variable_resolver() {
  // Both callbacks read the name through the pointer they get, so it must point to a material.
  CvarMaterials.find = [](const Material* root, const std::string& name) { return findMaterial(root->name, name); };
  CvarMaterials.name_of = [](const Material* material) { return material->name; };
}

ShaderProgram* Material::GetProgram(int32_t pass) const {
  auto found = programs.find(pass);
  // A pass stored with a null program reads the same as a missing pass.
  return found == programs.end() ? nullptr : found->second;
}
