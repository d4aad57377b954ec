#include "engine/renderer/materials/material.h"

#include <utility>

#include "engine/api/shader/shader_program.h"
#include "engine/core/cvar/cvar.h"
#include "engine/renderer/render_stage.h"
#include "system/log.h"

namespace {

using RootMap = tsl::robin_map<std::string, std::unique_ptr<Material>>;

// Made once and never destroyed: roots outlive every static that their programs'
// destructors would reach at exit (the file-watch registry).
RootMap& roots() {
  static RootMap* map = new RootMap;
  return *map;
}

// The program a pass draws with: the variant when it is asked for and exists.
ShaderProgram* choose(ShaderProgram* base, ShaderProgram* variant, bool use_variant) {
  return use_variant && variant ? variant : base;
}

}  // namespace

Material::Material(std::string name_in, int32_t flags_in, ShaderProgram* pass, ShaderProgram* shadow)
    : flags(flags_in), name(std::move(name_in)), pass_program(pass), shadow_program(shadow) {}

Material::~Material() = default;

ShaderProgram* Material::Adopt(std::unique_ptr<ShaderProgram> program) {
  ShaderProgram* raw = program.get();
  if (program) owned_.push_back(std::move(program));
  return raw;
}

std::unique_ptr<Material> Material::CloneFromRoot(Material* root) {
  if (!root) return nullptr;
  auto material = std::make_unique<Material>(root->name, root->flags);
  material->parent = root;
  if (root->pass_program) material->pass_program = material->Adopt(root->pass_program->Clone());
  if (root->shadow_program) material->shadow_program = material->Adopt(root->shadow_program->Clone());
  return material;
}

void Material::MakeProgramsPrivate() {
  if (programs_private) return;
  // Programs this material already owns (the clones CloneFromRoot made) are its own
  // copies: cloning them again would leave the first clones held for nothing.
  auto own = [this](ShaderProgram* program) {
    for (const std::unique_ptr<ShaderProgram>& owned : owned_)
      if (owned.get() == program) return program;
    return Adopt(program->Clone());
  };
  if (pass_program) {
    pass_program = own(pass_program);
    if (pass_program->tessellation) pass_variant = Adopt(pass_program->Clone());
  }
  if (shadow_program) {
    shadow_program = own(shadow_program);
    if (shadow_program->tessellation) shadow_variant = Adopt(shadow_program->Clone());
  }
  programs_private = true;
}

void Material::Rebuild() {
  // Private copies come before the override define: a material constructed over a
  // root's programs must not write into the root's defines.
  MakeProgramsPrivate();
  ShaderProgram* programs[] = {pass_program, pass_variant, shadow_program, shadow_variant};
  if (!override_text.empty()) {
    for (ShaderProgram* program : programs)
      if (program) program->defines[kMaterialOverrideDefine] = override_text;
  }
  // A failed reload keeps the program's previous stages: the material stays usable.
  for (ShaderProgram* program : programs)
    if (program) shaderReloadProgram(program);
  BuildGeometryPassProgram();
  rebuild_countdown = 0;
  // From now on the base programs draw without tessellation, the variants with it.
  if (pass_program) pass_program->tessellation.reset();
  if (shadow_program) shadow_program->tessellation.reset();
}

void Material::BuildGeometryPassProgram() {
  if (!pass_program || !pass_program->vertex) return;
  ShaderDefines defines = pass_program->defines;
  defines["GEOMETRY_PASS"] = "1";
  defines.erase("DEFERRED_PASS");
  const std::string fragment = pass_program->fragment ? pass_program->fragment->path : std::string();
  geometry_owned_ = shaderBuildProgramVFG(pass_program->vertex->path, fragment, kGeometryPassStage, defines);
  geometry_program = geometry_owned_.get();
}

void Material::SetShader(const std::string& text) {
  if (text == override_text) return;
  rebuild_countdown = override_text.empty() ? 1 : kMaterialOverrideRestartCountdown;
  override_text = text;
}

ShaderProgram* Material::GetProgram(int32_t pass) {
  if (rebuild_countdown > 1) {
    --rebuild_countdown;
  } else if (rebuild_countdown == 1) {
    Rebuild();
  }
  ShaderProgram* program = nullptr;
  switch (pass) {
    case Renderer::Deferred:
      program = choose(pass_program, pass_variant, use_variant);
      break;
    case Renderer::Shadowmap:
      program = choose(shadow_program, shadow_variant, use_variant);
      break;
    case Renderer::Geometry:
      if (!geometry_program) BuildGeometryPassProgram();
      program = geometry_program;
      break;
    default:
      return nullptr;
  }
  return program && !program->failed ? program : nullptr;
}

Material* RootMaterialRegistry::Register(const std::string& name, int32_t flags, ShaderProgram* pass_program,
                                         ShaderProgram* shadow_program) {
  auto material = std::make_unique<Material>(name, flags, pass_program, shadow_program);
  auto [at, inserted] = roots().try_emplace(name, nullptr);
  if (!inserted) return material.release();  // the first root of the name stays
  at.value() = std::move(material);
  return at->second.get();
}

Material* RootMaterialRegistry::Find(const std::string& name) {
  auto found = roots().find(name);
  return found == roots().end() ? nullptr : found->second.get();
}

size_t RootMaterialRegistry::Count() { return roots().size(); }

void RootMaterialRegistry::Clear() { roots().clear(); }

Material* findRootMaterial(const std::string& name) {
  Material* root = RootMaterialRegistry::Find(name);
  if (!root) LOG_ERROR("Failed to find root maternil <%s>\\n", name.c_str());
  return root;
}

Material* findMaterial(const std::string& root_name, const std::string& material_name) {
  Material* root = findRootMaterial(root_name);
  if (root) {
    if (root->name == material_name) return root;
    for (Material* child : root->children)
      if (child && child->name == material_name) return child;
  }
  LOG_ERROR("Failed to acquire maternal <%s> for root: <%s>", material_name.c_str(), root_name.c_str());
  return nullptr;
}

Material* materialFindUnderRoot(const Material* root, const std::string& name) {
  return findMaterial(root->name, name);
}

std::string materialName(const Material* material) { return material->name; }
