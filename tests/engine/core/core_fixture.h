#pragma once
// A scratch folder as working directory, a fresh log file, an empty variable tree and
// editor mode on the command line, for the core module's tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/cvar_tree.h"
#include "support/test_dirs.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::fresh_dir();
    cwd_ = std::make_unique<testsupport::ScopedCwd>(dir_);
    log_reset_for_tests();
    log_set_verbose(false);
    dataSetBasePath("assets/");
    cmdline_store({"solvane", "-ui"});
    cvar_tree_reset_for_tests();
  }
  void TearDown() override {
    cvar_tree_reset_for_tests();
    log_reset_for_tests();
    log_set_verbose(true);
    cwd_.reset();
  }
  std::string log_text() const { return testsupport::read_file(dir_ / "app_log.txt"); }
  bool logged(const std::string& text) const { return log_text().find(text) != std::string::npos; }

  std::filesystem::path dir_;
  std::unique_ptr<testsupport::ScopedCwd> cwd_;
};
