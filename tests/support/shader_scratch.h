#pragma once
// Shader builds in a scratch folder: dir/assets as the asset base folder and dir/tmp as
// the shader cache ("-shader_tmp"), with empty in-memory stage caches, so every test
// compiles from what it writes itself.
// The tests of a build share one shader cache instead of dir/tmp, named by
// SOLVANE_TEST_SHADER_CACHE (CTest sets it for every test; the tests of the shader
// cache itself keep their own folders). An entry's key
// is the whole stage text and the compiler, so a stage is read from it only when it is
// the very text another test compiled; the tests then compile each stage once per build,
// not once per test. Entries are written whole, so tests running side by side share it.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_types.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace testsupport {

// The shared shader cache folder, or empty when the tests are not given one.
inline std::string shared_test_shader_cache() {
  const char* folder = std::getenv("SOLVANE_TEST_SHADER_CACHE");
  return folder ? folder : "";
}

inline void use_scratch_shader_folders(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "assets");
  dataSetBasePath(((dir / "assets").string() + "/").c_str());
  const std::string shared = shared_test_shader_cache();
  cmdline_store(std::vector<std::string>{"solvane", "-shader_tmp", shared.empty() ? (dir / "tmp").string() : shared});
  shaderCacheFolderReset();
  shaderStageCache() = ShaderStageCache{};
}

// The repository's shader folder linked as dir/assets/shaders, so the program's own
// templates and includes are read from the asset folder as the program reads them.
inline void link_source_shaders(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "assets");
  std::filesystem::create_directory_symlink(std::filesystem::path(SOLVANE_SOURCE_DIR) / "assets" / "shaders",
                                            dir / "assets" / "shaders");
}

}  // namespace testsupport
