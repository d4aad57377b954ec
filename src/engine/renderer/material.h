#pragma once
// Materials as the variable tree and the command context see them: a named record
// with its programs per renderer pass, and the lookup of a material under a root
// material. Main thread only.
#include <tsl/robin_map.h>

#include <cstdint>
#include <string>

struct ShaderProgram;
namespace GFXAPI {
struct Texture;
}

// The renderer's material textures, each with its sRGB flag; binding walks it in its
// own order, so the material data numbers the textures in that order.
using MaterialTextureList = tsl::robin_map<GFXAPI::Texture*, bool>;

// Stands in for the renderer's material record until materials exist: the name and
// the program of each pass it has one for.
struct Material {
  std::string name;
  tsl::robin_map<int32_t, ShaderProgram*> programs;  // Renderer::Pass -> program

  // The program for the pass, or null when the material has none for it.
  ShaderProgram* GetProgram(int32_t pass) const;
};

// The material of that name under the root material of that name, or null (logged).
Material* findMaterial(const std::string& root_name, const std::string& material_name);

// Lets the core's material variables find and name materials through findMaterial
// (CvarMaterials in engine/core/cvar.h). materialsInit calls it; tests that read or
// write material variables without start-up call it themselves.
void material_install_variable_resolver();
