/*
 * Keeps one set of shared GPU objects per class name, holding shader caches, textures and buffers
 * under string keys. A request looks its key up first and makes the object only when it is absent,
 * so a repeated request costs little more than a map lookup. The device-reset hook empties the
 * sets without removing them, which lets the same set references and cache builders serve again at
 * the next request.
 */
#include "engine/renderer/component_kit/component_programs.h"

#include <utility>

#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"

namespace {

// Never destroyed: sets outlive every component, and their programs must not be
// destroyed after the file watcher at exit (the device reset releases them before).
std::vector<std::unique_ptr<ComponentProgramSet>>& sets() {
  static auto* all = new std::vector<std::unique_ptr<ComponentProgramSet>>();
  return *all;
}

std::string vertex_fragment_key(const std::string& vertex_path, const std::string& fragment_path) {
  // A path holds no newline, so no two pairs make one key.
  return vertex_path + "\n" + fragment_path;
}

}  // namespace

// The builder matters only on the first call for a key; later calls return the existing cache and
// drop the one passed in. Map nodes do not move, so the returned reference survives later
// insertions.
ShaderVariantCache& ComponentProgramSet::Cache(const std::string& key, ShaderVariantCache::Builder builder) {
  auto found = caches_.find(key);
  if (found != caches_.end()) return found->second;
  // Counted inside the builder: a cache builds once per define map.
  auto counted = [this, builder = std::move(builder)](const ShaderDefines& defines) {
    ++builds_;
    return builder(defines);
  };
  // The stored lambda holds this, which stays valid because a set cannot be copied and
  // component_program_set keeps it on the heap.
  return caches_.emplace(key, ShaderVariantCache(std::move(counted))).first->second;
}

ShaderProgram* ComponentProgramSet::Compute(const std::string& path, const ShaderDefines& defines) {
  auto found = caches_.find(path);
  if (found != caches_.end()) return found->second.Get(defines);
  return Cache(path, [path](const ShaderDefines& d) { return shaderBuildCompute(path, d); }).Get(defines);
}

ShaderProgram* ComponentProgramSet::VertexFragment(const std::string& vertex_path, const std::string& fragment_path,
                                                   const ShaderDefines& defines) {
  const std::string key = vertex_fragment_key(vertex_path, fragment_path);
  auto found = caches_.find(key);
  if (found != caches_.end()) return found->second.Get(defines);
  return Cache(key, [vertex_path, fragment_path](
                        const ShaderDefines& d) { return shaderBuildProgramVF(vertex_path, fragment_path, d); })
      .Get(defines);
}

ShaderProgram* ComponentProgramSet::Variant(const std::string& key, const ShaderVariantCache::Builder& builder,
                                            const ShaderDefines& defines) {
  return Cache(key, builder).Get(defines);
}

// Never builds. A vertex and fragment pair is found only under its joined key: vertex path,
// newline, fragment path.
const ShaderProgram* ComponentProgramSet::Find(const std::string& key, const ShaderDefines& defines) const {
  auto found = caches_.find(key);
  return found == caches_.end() ? nullptr : found->second.Find(defines);
}

GFXAPI::Texture* ComponentProgramSet::Texture(const std::string& key, const std::function<GFXAPI::Texture*()>& make) {
  auto found = textures_.find(key);
  if (found != textures_.end()) return found->second;
  GFXAPI::Texture* texture = make ? make() : nullptr;
  // Once stored, the texture belongs to the set and Release frees it, so make must not hand over
  // one that is released elsewhere.
  if (texture) textures_.emplace(key, texture);
  return texture;
}

GpuBuffer* ComponentProgramSet::Buffer(const std::string& key, const std::function<GpuBuffer*()>& make) {
  auto found = buffers_.find(key);
  if (found != buffers_.end()) return found->second;
  GpuBuffer* buffer = make ? make() : nullptr;
  if (buffer) buffers_.emplace(key, buffer);
  return buffer;
}

void ComponentProgramSet::OnRelease(std::function<void()> release) { on_release_.push_back(std::move(release)); }

void ComponentProgramSet::Release() {
  // The map entries stay, each with its builder, so a later request for the same key can build
  // again.
  for (auto& [key, cache] : caches_) cache.Clear();
  for (auto& [key, texture] : textures_) txtRelease(texture);
  textures_.clear();
  for (auto& [key, buffer] : buffers_) gpubufferRelease(buffer);
  buffers_.clear();
  // Callbacks run last, when the set's own textures and buffers are already released, and stay
  // registered for the next release.
  for (auto& release : on_release_) release();
  ++releases_;
}

size_t ComponentProgramSet::ProgramCount() const {
  size_t count = 0;
  for (const auto& [key, cache] : caches_) count += cache.size();
  return count;
}

ComponentProgramSet& component_program_set(const std::string& class_name) {
  for (auto& set : sets())
    if (set->ClassName() == class_name) return *set;
  // Sets are never removed, so the list is empty just once and the hook is registered a single
  // time.
  if (sets().empty()) GFXAPI::AddDeviceResetHook(component_program_sets_release);
  sets().push_back(std::make_unique<ComponentProgramSet>(class_name));
  return *sets().back();
}

std::vector<ComponentProgramSet*> component_program_sets() {
  std::vector<ComponentProgramSet*> out;
  for (auto& set : sets()) out.push_back(set.get());
  return out;
}

void component_program_sets_release() {
  for (auto& set : sets()) set->Release();
}
