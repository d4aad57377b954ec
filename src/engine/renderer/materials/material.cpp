#include "engine/renderer/materials/material.h"

#include <functional>
#include <unordered_map>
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

// Programs of derived materials that other materials may take instead of an equal copy
// of their own, by a hash of everything equal_programs compares. key_of finds a
// program's entry when its owner is about to change it; entries of programs that went
// away expire and are swept as the table grows. Never destroyed (programs outlive
// statics at exit).
struct ShareTable {
  std::unordered_multimap<size_t, std::weak_ptr<ShaderProgram>> by_key;
  std::unordered_map<const ShaderProgram*, size_t> key_of;
  size_t sweep_at = 1024;
};

ShareTable& share_table() {
  static ShareTable* table = new ShareTable;
  return *table;
}

size_t mix(size_t hash, size_t value) { return hash ^ (value + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2)); }

size_t stage_key(const ShaderStagePtr& stage) { return std::hash<const ShaderStage*>()(stage.get()); }

// Stages are compared by identity: equal builds of the same files and defines come
// out of the stage cache as one stage.
size_t program_hash(const ShaderProgram& program) {
  const std::hash<std::string> text;
  size_t hash = text(program.name);
  for (const ShaderStagePtr* stage : {&program.vertex, &program.fragment, &program.compute, &program.geometry})
    hash = mix(hash, stage_key(*stage));
  if (program.tessellation) {
    hash = mix(hash, stage_key(program.tessellation->control));
    hash = mix(hash, stage_key(program.tessellation->evaluation));
  }
  for (const auto& [name, value] : program.defines) hash = mix(mix(hash, text(name)), text(value));
  return hash;
}

bool equal_programs(const ShaderProgram& a, const ShaderProgram& b) {
  if (a.vertex != b.vertex || a.fragment != b.fragment || a.compute != b.compute || a.geometry != b.geometry)
    return false;
  if (!a.tessellation != !b.tessellation) return false;
  if (a.tessellation && (a.tessellation->control != b.tessellation->control ||
                         a.tessellation->evaluation != b.tessellation->evaluation))
    return false;
  // A program off hot reload is never swapped for a watched one, nor the other way.
  return a.failed == b.failed && a.texts == b.texts && a.name == b.name && a.defines == b.defines &&
         a.hot_reload == b.hot_reload;
}

// Takes the program out of the table: its owner is about to change it.
void withdraw(const ShaderProgram* program) {
  ShareTable& table = share_table();
  auto known = table.key_of.find(program);
  if (known == table.key_of.end()) return;
  auto [first, last] = table.by_key.equal_range(known->second);
  for (auto it = first; it != last;) {
    std::shared_ptr<ShaderProgram> live = it->second.lock();
    it = !live || live.get() == program ? table.by_key.erase(it) : std::next(it);
  }
  table.key_of.erase(known);
}

void sweep() {
  ShareTable& table = share_table();
  if (table.by_key.size() < table.sweep_at) return;
  table.key_of.clear();
  for (auto it = table.by_key.begin(); it != table.by_key.end();) {
    std::shared_ptr<ShaderProgram> live = it->second.lock();
    if (!live) {
      it = table.by_key.erase(it);
      continue;
    }
    table.key_of[live.get()] = it->first;
    ++it;
  }
  table.sweep_at = std::max<size_t>(1024, table.by_key.size() * 2);
}

// Override texts by hash, so that materials handed equal texts hold one copy; entries
// of texts no material holds any more expire and are swept as the table grows.
struct TextTable {
  std::unordered_multimap<size_t, std::weak_ptr<const std::string>> by_hash;
  size_t sweep_at = 256;
};

std::shared_ptr<const std::string> shared_text(const std::string& text) {
  static TextTable* table = new TextTable;
  const size_t hash = std::hash<std::string>()(text);
  auto [first, last] = table->by_hash.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (std::shared_ptr<const std::string> live = it->second.lock(); live && *live == text) return live;
  auto made = std::make_shared<const std::string>(text);
  table->by_hash.emplace(hash, made);
  if (table->by_hash.size() >= table->sweep_at) {
    for (auto it = table->by_hash.begin(); it != table->by_hash.end();)
      it = it->second.expired() ? table->by_hash.erase(it) : std::next(it);
    table->sweep_at = std::max<size_t>(256, table->by_hash.size() * 2);
  }
  return made;
}

}  // namespace

const std::string& Material::override_text() const {
  static const std::string* none = new std::string;
  return override_text_ ? *override_text_ : *none;
}

Material::Material(std::string name_in, int32_t flags_in, ShaderProgram* pass, ShaderProgram* shadow)
    : flags(flags_in), name(std::move(name_in)), pass_program(pass), shadow_program(shadow) {}

Material::~Material() = default;

ShaderProgram* Material::Adopt(std::unique_ptr<ShaderProgram> program) {
  ShaderProgram* raw = program.get();
  if (program) owned_.push_back(std::move(program));
  return raw;
}

bool Material::IsShared(const ShaderProgram* program) const {
  if (geometry_owned_.get() == program) return geometry_owned_.use_count() > 1;
  for (const std::shared_ptr<ShaderProgram>& owned : owned_)
    if (owned.get() == program) return owned.use_count() > 1;
  return false;
}

void Material::Release(const ShaderProgram* program) {
  if (geometry_owned_.get() == program) {
    geometry_owned_.reset();
    return;
  }
  for (auto it = owned_.begin(); it != owned_.end(); ++it) {
    if (it->get() != program) continue;
    owned_.erase(it);
    return;
  }
}

void Material::DetachPrograms() {
  for (ShaderProgram** slot : {&pass_program, &pass_variant, &shadow_program, &shadow_variant}) {
    ShaderProgram* program = *slot;
    if (!program) continue;
    if (IsShared(program)) {
      *slot = Adopt(program->Clone());
      Release(program);
    } else {
      withdraw(program);
    }
  }
  if (geometry_program && geometry_owned_.get() == geometry_program) withdraw(geometry_program);
}

void Material::ShareEqualPrograms() {
  ShareTable& table = share_table();
  for (ShaderProgram** slot : {&pass_program, &pass_variant, &shadow_program, &shadow_variant, &geometry_program}) {
    ShaderProgram* program = *slot;
    if (!program || program->failed) continue;
    std::shared_ptr<ShaderProgram>* held = geometry_owned_.get() == program ? &geometry_owned_ : nullptr;
    for (std::shared_ptr<ShaderProgram>& owned : owned_)
      if (!held && owned.get() == program) held = &owned;
    if (!held) continue;  // a program given to the constructor stays its giver's
    const size_t key = program_hash(*program);
    std::shared_ptr<ShaderProgram> equal;
    bool listed = false;
    auto [first, last] = table.by_key.equal_range(key);
    for (auto it = first; it != last && !equal; ++it) {
      std::shared_ptr<ShaderProgram> live = it->second.lock();
      if (!live) continue;
      if (live.get() == program)
        listed = true;
      else if (equal_programs(*live, *program))
        equal = std::move(live);
    }
    if (equal) {
      *held = std::move(equal);  // ours goes (with its watch entries) unless another holds it
      *slot = held->get();
    } else if (!listed) {
      table.by_key.emplace(key, *held);
      table.key_of[program] = key;
    }
  }
  sweep();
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
  if (programs_private) {
    // Shared since the last rebuild: copies again before the defines change.
    DetachPrograms();
    return;
  }
  // Programs this material already owns (the clones CloneFromRoot made) are its own
  // copies: cloning them again would leave the first clones held for nothing.
  auto own = [this](ShaderProgram* program) {
    for (const std::shared_ptr<ShaderProgram>& owned : owned_)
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
  DetachPrograms();
}

void Material::Rebuild() {
  // Private copies come before the override define: a material constructed over a
  // root's programs must not write into the root's defines.
  MakeProgramsPrivate();
  ShaderProgram* programs[] = {pass_program, pass_variant, shadow_program, shadow_variant};
  if (!override_text().empty()) {
    for (ShaderProgram* program : programs)
      if (program) program->defines[kMaterialOverrideDefine] = override_text();
  }
  // A failed reload keeps the program's previous stages: the material stays usable.
  for (ShaderProgram* program : programs)
    if (program) shaderReloadProgram(program);
  BuildGeometryPassProgram();
  rebuild_countdown = 0;
  // From now on the base programs draw without tessellation, the variants with it.
  if (pass_program) pass_program->tessellation.reset();
  if (shadow_program) shadow_program->tessellation.reset();
  if (parent) ShareEqualPrograms();
}

void Material::BuildGeometryPassProgram() {
  if (!pass_program || !pass_program->vertex) return;
  ShaderDefines defines = pass_program->defines;
  // Assigned as a string, not a character pointer: GCC 12 warns falsely (-Wrestrict) about
  // the pointer assignment's copy when this file is compiled in some unity batches.
  defines["GEOMETRY_PASS"] = std::string("1");
  defines.erase("DEFERRED_PASS");
  const std::string fragment = pass_program->fragment ? pass_program->fragment->path : std::string();
  geometry_owned_ = shaderBuildProgramVFG(pass_program->vertex->path, fragment, kGeometryPassStage, defines);
  geometry_program = geometry_owned_.get();
}

void Material::SetShader(const std::string& text) {
  if (text == override_text()) return;
  rebuild_countdown = override_text().empty() ? 1 : kMaterialOverrideRestartCountdown;
  override_text_ = text.empty() ? nullptr : shared_text(text);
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
      if (!geometry_program) {
        BuildGeometryPassProgram();
        if (parent) ShareEqualPrograms();
      }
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
