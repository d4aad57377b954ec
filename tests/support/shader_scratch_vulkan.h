#pragma once
// A Vulkan test working in its own scratch folder with scratch shader folders (see
// shader_scratch.h); at the end the program's defaults (command line, asset base,
// shader cache, log) come back. Log() reads the scratch folder's app_log.txt.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/shader_scratch.h"
#include "support/test_dirs.h"
#include "support/vulkan_fixture.h"
#include "system/log.h"

namespace testsupport {

class ShaderScratchVulkanTest : public VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    dir_ = fresh_dir();
    cwd_ = std::make_unique<ScopedCwd>(dir_);
    log_reset_for_tests();
    use_scratch_shader_folders(dir_);
  }
  // Derived fixtures release their GPU objects first, then call this.
  void TearDown() override {
    VulkanTest::TearDown();
    cmdline_store(std::vector<std::string>{"solvane"});
    shaderCacheFolderReset();
    dataSetBasePath("assets/");
    log_reset_for_tests();
    cwd_.reset();
  }

  std::string Log() const {
    return std::filesystem::exists(dir_ / "app_log.txt") ? read_file(dir_ / "app_log.txt") : "";
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::filesystem::path dir_;
  std::unique_ptr<ScopedCwd> cwd_;
};

}  // namespace testsupport
