#pragma once
// Shared by the image tests: a scratch asset folder per test (the working folder holds
// app_log.txt, assets/ is the asset base), and helpers to write fixtures into it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_dirs.h"
#include "system/data_file.h"
#include "system/log.h"

namespace imagetest {

class ImageFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = testsupport::fresh_dir();
    std::filesystem::create_directories(dir_ / "assets");
    cwd_ = std::make_unique<testsupport::ScopedCwd>(dir_);
    log_reset_for_tests();
    log_set_verbose(false);
    dataSetBasePath("assets/");
    log_reset_for_tests();  // each test's log starts empty
    std::filesystem::remove(dir_ / "app_log.txt");
  }
  void TearDown() override {
    log_reset_for_tests();
    log_set_verbose(true);
    cwd_.reset();
  }
  std::string log_text() const { return testsupport::read_file(dir_ / "app_log.txt"); }
  std::filesystem::path asset(const std::string& name) const { return dir_ / "assets" / name; }
  void write_asset(const std::string& name, const std::vector<uint8_t>& bytes) const {
    testsupport::write_file(asset(name), std::string(bytes.begin(), bytes.end()));
  }

  std::filesystem::path dir_;
  std::unique_ptr<testsupport::ScopedCwd> cwd_;
};

}  // namespace imagetest
