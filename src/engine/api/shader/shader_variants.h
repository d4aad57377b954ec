#pragma once
// Variants of one shader program: the same template built with different define maps,
// where a define picks a cheaper way to the same pixels for the inputs at hand (a texel
// fetch in place of a filtered read that lands on texel centres, a constant in place of
// a read of the white fallback, an order of work that suits the device).
// - A variant is built at the first Get with its define map and kept, with the cache's
//   owner, until Clear or the cache goes; a build that failed is kept too (failed flag
//   set), so a broken template is not rebuilt every frame, and hot reload still mends it.
// - Defines that only fix a value the shader can read from its uniforms make no variant:
//   each one doubles the programs built and pipelines made for no algorithmic gain.
// Main thread only, like the programs it holds.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "engine/api/shader/shader_program.h"
#include "engine/api/shader/shader_types.h"

class ShaderVariantCache {
 public:
  // Builds the program of one define map (never returns null for a usable variant).
  using Builder = std::function<std::unique_ptr<ShaderProgram>(const ShaderDefines& defines)>;

  explicit ShaderVariantCache(Builder builder) : builder_(std::move(builder)) {}
  // The compute program of `path` with the given defines.
  static ShaderVariantCache Compute(const std::string& path);
  // The vertex and fragment program of the two templates with the given defines.
  static ShaderVariantCache VertexFragment(const std::string& vertex_path, const std::string& fragment_path);

  // The variant of these defines, built now when it is new; null when the builder gave none.
  ShaderProgram* Get(const ShaderDefines& defines);
  // The variant of these defines when it was built (failed or not), else null; builds nothing.
  const ShaderProgram* Find(const ShaderDefines& defines) const {
    auto found = variants_.find(defines);
    return found == variants_.end() ? nullptr : found->second.get();
  }
  void Clear() { variants_.clear(); }
  size_t size() const { return variants_.size(); }

 private:
  Builder builder_;
  std::map<ShaderDefines, std::unique_ptr<ShaderProgram>> variants_;
};
