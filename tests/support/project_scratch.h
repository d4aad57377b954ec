#pragma once
// A scratch folder the built program runs in with one project of a given graph: the
// shaders and internal assets the renderer needs and the fallback image under assets/,
// the project written whole under assets/projects (write_single_project).
// Header-only: SOLVANE_SOURCE_DIR is the including test's own definition.
#include <filesystem>
#include <string>

#include "support/golden_record.h"
#include "support/test_dirs.h"

namespace testsupport {

// The folder (fresh_dir(tag)); the project is assets/projects/<project> in it.
inline std::filesystem::path scratch_with_project(const std::string& tag, const std::string& project,
                                                  const std::string& graph) {
  namespace fs = std::filesystem;
  const fs::path dir = fresh_dir(tag);
  const fs::path source = SOLVANE_SOURCE_DIR;
  fs::create_directories(dir / "assets/projects");
  for (const char* folder : {"shaders", "internal"})
    fs::copy(source / "assets" / folder, dir / "assets" / folder, fs::copy_options::recursive);
  fs::copy(source / "assets/dummy.png", dir / "assets/dummy.png");
  write_single_project(dir / "assets/projects", project, graph);
  return dir;
}

}  // namespace testsupport
