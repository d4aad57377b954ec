/*
 * Builds shader programs on demand, one per define map; the two factories capture their paths by
 * value, so the cache can outlive the caller's strings.
 */
#include "engine/api/shader/shader_variants.h"

#include <utility>

ShaderVariantCache ShaderVariantCache::Compute(const std::string& path) {
  return ShaderVariantCache([path](const ShaderDefines& defines) { return shaderBuildCompute(path, defines); });
}

ShaderVariantCache ShaderVariantCache::VertexFragment(const std::string& vertex_path,
                                                      const std::string& fragment_path) {
  return ShaderVariantCache([vertex_path, fragment_path](const ShaderDefines& defines) {
    return shaderBuildProgramVF(vertex_path, fragment_path, defines);
  });
}

ShaderProgram* ShaderVariantCache::Get(const ShaderDefines& defines) {
  auto found = variants_.find(defines);
  // A null result is stored too, so a builder that gave none is not asked again until Clear.
  if (found == variants_.end()) found = variants_.emplace(defines, builder_ ? builder_(defines) : nullptr).first;
  return found->second.get();
}
