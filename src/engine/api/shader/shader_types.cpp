/*
 * Gives the shader build its shared helpers: stage tags, define lines that come out the same for
 * equal define maps, process-wide stage ids and the one stage cache.
 */
#include "engine/api/shader/shader_types.h"

#include <fmt/format.h>

#include <functional>

namespace {
int32_t g_stage_counter = 0;
}  // namespace

const char* shaderStageTypeTag(int32_t type) {
  switch (type) {
    case SHADER_STAGE_FRAGMENT: return "FRAG";
    case SHADER_STAGE_VERTEX: return "VERT";
    case SHADER_STAGE_GEOMETRY: return "GEOM";
    case SHADER_STAGE_TESS_EVALUATION: return "TEVL";
    case SHADER_STAGE_TESS_CONTROL: return "TCTL";
    case SHADER_STAGE_COMPUTE: return "COMP";
    default: return "UNKNOWN";
  }
}

std::string shaderDefinesText(const ShaderDefines& defines) {
  std::string text;
  for (const auto& [name, value] : defines) {
    if (name.find("INLINE_") != std::string::npos)
      text += fmt::format("#define {0} 1\n", name);
    else
      text += fmt::format("#define {0} {1}\n", name, value);
  }
  return text;
}

ShaderStage::ShaderStage() : id(++g_stage_counter) {}

// Leaves out the defines and the type, so stages of one template built with different defines
// share a hash and are told apart by the key's operator==.
size_t ShaderStageCacheKeyHash::operator()(const ShaderStageCacheKey& key) const {
  return std::hash<std::string>{}(key.source);
}

ShaderStageCache& shaderStageCache() {
  static ShaderStageCache cache;
  return cache;
}
