#pragma once
// Base of tests that touch files or the log: a fresh scratch folder as the working
// directory, a fresh quiet "app_log.txt" there, the asset base folder "assets/" and no
// file marked as failed to load.
// Everything is put back at tear-down. Derived fixtures call these from their own
// SetUp/TearDown first.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/test_dirs.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/log.h"

namespace testsupport {

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir();
    cwd_ = std::make_unique<ScopedCwd>(dir_);
    log_set_verbose(false);
    dataSetBasePath("assets/");
    log_reset_for_tests();  // the test's first line starts a fresh file
    fileLoadStatusResetForTests();
  }
  void TearDown() override {
    dataSetBasePath("assets/");
    log_reset_for_tests();
    log_set_verbose(true);
    fileLoadStatusResetForTests();
    cwd_.reset();
  }
  std::string log_text() const { return read_file(dir_ / "app_log.txt"); }
  bool logged(const std::string& text) const { return log_text().find(text) != std::string::npos; }

  std::filesystem::path dir_;
  std::unique_ptr<ScopedCwd> cwd_;
};

}  // namespace testsupport
