#include "system/die.h"

#include <gtest/gtest.h>

#include "support/scratch_test.h"

namespace {

using DieTest = testsupport::ScratchTest;

TEST_F(DieTest, LogsOneErrorLineAndEndsWithCodeTen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(die("Cannot go on"), testing::ExitedWithCode(10), "");
  // The child wrote the log in the same folder: an error line under "die" whose quoted
  // message ends in a literal backslash and n.
  const std::string text = log_text();
  EXPECT_NE(text.find("\x1b[31m[die : "), std::string::npos) << text;
  EXPECT_NE(text.find("]\"Cannot go on\\n\"\n"), std::string::npos) << text;
}

}  // namespace
