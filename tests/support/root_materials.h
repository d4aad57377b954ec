#pragma once
// Root materials built from the repository's own shaders in a scratch folder (shaderc
// only, no device), for tests whose components clone the real roots:
// - build_repository_root_materials(dir): scratch shader folders under dir with the
//   repository's assets/shaders linked in, editor mode on, then the roots built.
// - release_root_materials(): the roots dropped and the default command line back.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/materials.h"
#include "support/shader_scratch.h"
#include "system/cmdline.h"
#include "system/event_log.h"

namespace testsupport {

inline void build_repository_root_materials(const std::filesystem::path& dir) {
  use_scratch_shader_folders(dir);
  cmdline_store({"solvane", "-ui", "-shader_tmp", (dir / "tmp").string()});
  shaderCacheFolderReset();
  testsupport::link_source_shaders(dir);
  EventLog::Clear();
  materialsBuildRoots();
}

inline void release_root_materials() {
  RootMaterialRegistry::Clear();
  cmdline_store(std::vector<std::string>{"solvane"});
  shaderCacheFolderReset();
}

}  // namespace testsupport
