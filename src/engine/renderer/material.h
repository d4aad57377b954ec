#pragma once
// Materials as the variable tree sees them: a named record and the lookup of a material
// under a root material. Main thread only.
#include <string>

// Stands in for the renderer's material record until materials exist: only the name.
struct Material {
  std::string name;
};

// The material of that name under the root material of that name, or null (logged).
Material* findMaterial(const std::string& root_name, const std::string& material_name);
