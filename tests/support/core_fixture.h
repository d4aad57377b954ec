#pragma once
// A scratch folder as working directory, a fresh log file, an empty variable tree and
// editor mode on the command line, for the core module's tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/cvar/cvar_tree.h"
#include "support/scratch_test.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"

class CoreTest : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    cmdline_store({"solvane", "-ui"});
    cvar_tree_reset_for_tests();
  }
  void TearDown() override {
    cvar_tree_reset_for_tests();
    ScratchTest::TearDown();
  }
};
