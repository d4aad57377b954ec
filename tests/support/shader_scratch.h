#pragma once
// Shader builds in a scratch folder: dir/assets as the asset base folder and dir/tmp as
// the shader cache ("-shader_tmp"), with empty in-memory stage caches, so every test
// compiles from what it writes itself.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_types.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace testsupport {

inline void use_scratch_shader_folders(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "assets");
  dataSetBasePath(((dir / "assets").string() + "/").c_str());
  cmdline_store(std::vector<std::string>{"solvane", "-shader_tmp", (dir / "tmp").string()});
  shaderCacheFolderReset();
  shaderStageCache() = ShaderStageCache{};
}

}  // namespace testsupport
