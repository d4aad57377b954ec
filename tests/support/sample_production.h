#pragma once
// The sample production's files copied into a scratch folder, laid out as in the
// repository: assets/ with the project folders "demo" and "global" inside it, and the
// assets the production reads (run the program there with "-project demo").
// Header-only: SOLVANE_SOURCE_DIR is the including test's own definition.
#include <filesystem>

namespace testsupport {

inline void copy_sample_production(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path source = SOLVANE_SOURCE_DIR;
  fs::create_directories(dir / "assets/projects");
  fs::copy(source / "assets/textures", dir / "assets/textures", fs::copy_options::recursive);
  fs::copy(source / "assets/shaders", dir / "assets/shaders", fs::copy_options::recursive);
  fs::copy(source / "assets/internal", dir / "assets/internal", fs::copy_options::recursive);  // lookup data
  fs::copy(source / "assets/dummy.png", dir / "assets/dummy.png");
  fs::copy(source / "assets/music", dir / "assets/music", fs::copy_options::recursive);  // the track it names
  fs::copy(source / "assets/models", dir / "assets/models", fs::copy_options::recursive);  // the model it loads
  for (const char* project : {"demo", "global"}) {
    fs::copy(source / "projects" / project, dir / "assets/projects" / project, fs::copy_options::recursive);
  }
}

}  // namespace testsupport
