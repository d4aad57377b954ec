#pragma once
// Project folders on a real device, for the resources-file and project-loading tests: a
// scratch folder as working directory with an "assets" folder as the asset base, editor
// mode, the log in the folder's app_log.txt and every project and resource list empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/image/image.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/resource/resources_file.h"
#include "support/renderer_hooks.h"
#include "support/test_dirs.h"
#include "support/vulkan_fixture.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/log.h"

class ProjectLoadingGpu : public testsupport::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    renderer_hooks_.fill_mips().fill_loaders();  // as start-up does
    dir_ = testsupport::fresh_dir();
    cwd_ = std::make_unique<testsupport::ScopedCwd>(dir_);
    log_set_verbose(false);
    dataSetBasePath("assets/");
    log_reset_for_tests();
    cmdline_store({"solvane", "-ui"});
    project_contexts_reset_for_tests();
    resources_file_reset_for_tests();
    dataUsedFilesResetForTests();
    fileLoadStatusResetForTests();
  }
  void TearDown() override {
    project_contexts_reset_for_tests();
    resources_file_reset_for_tests();
    dataUsedFilesResetForTests();
    log_reset_for_tests();
    log_set_verbose(true);
    cwd_.reset();
    VulkanTest::TearDown();
  }

  void write_asset(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir_ / "assets" / name).parent_path());
    testsupport::write_file(dir_ / "assets" / name, text);
  }
  // A w x h PNG of one colour.
  void write_png(const std::string& name, uint32_t w, uint32_t h, uint8_t shade) {
    std::filesystem::create_directories((dir_ / "assets" / name).parent_path());
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, shade);
    ASSERT_TRUE(imgSavePNG((dir_ / "assets" / name).string(), pixels.data(), w, h));
  }
  // An 8 x 4 Radiance file of one colour (flat scanlines: narrower than the run-length
  // form's minimum).
  void write_hdr(const std::string& name) {
    std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 8\n";
    for (int i = 0; i < 32; ++i) text += std::string("\x80\x40\x20\x81", 4);
    write_asset(name, text);
  }
  // Lines, not occurrences: a line names its file twice (where it is read from and
  // where the copy goes).
  size_t used_lines_with(const std::string& text) {
    std::string list = testsupport::read_file(dir_ / "resources_used.txt");
    size_t count = 0;
    for (size_t pos = 0, end; (end = list.find('\n', pos)) != std::string::npos; pos = end + 1) {
      if (list.substr(pos, end - pos).find(text) != std::string::npos) ++count;
    }
    return count;
  }
  size_t log_lines_with(const std::string& text) {
    std::string log = testsupport::read_file(dir_ / "app_log.txt");
    size_t count = 0;
    for (size_t pos = 0, end; (end = log.find('\n', pos)) != std::string::npos; pos = end + 1) {
      if (log.substr(pos, end - pos).find(text) != std::string::npos) ++count;
    }
    return count;
  }
  bool logged(const std::string& text) {
    return testsupport::read_file(dir_ / "app_log.txt").find(text) != std::string::npos;
  }

  static TextureResource* texture_of(ProjectContext* project, const std::string& name) {
    auto it = project->registry->resources.find(name);
    return it == project->registry->resources.end() ? nullptr : static_cast<TextureResource*>(it->second);
  }

  std::filesystem::path dir_;
  std::unique_ptr<testsupport::ScopedCwd> cwd_;
  testsupport::RendererHooksScope renderer_hooks_;
};
