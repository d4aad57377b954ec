/*
 * Checks lookups in the stored argument list. Each cmdline_store replaces the list that the other
 * calls read, so every case stores its own arguments first.
 */
#include <gtest/gtest.h>

#include "system/cmdline.h"

namespace {

TEST(Cmdline, LookupsMatchWithoutCaseAndNeedAFollowingValue) {
  cmdline_store({"solvane", "-PROJECT", "a", "-Project", "b", "-UI", "-assets"});
  EXPECT_TRUE(cmdline_has_option("-ui"));
  EXPECT_TRUE(cmdline_has_option("-assets"));
  EXPECT_FALSE(cmdline_has_option("solvane"));  // the program name is not an option
  // Index 0 is the program name, so the first "-PROJECT" is at 1 and its value at 2. That leaves 0
  // free to mean no value.
  EXPECT_EQ(cmdline_get_value_index("-project"), 2);
  EXPECT_EQ(cmdline_get_value_index("-assets"), 0);  // last argument: no value
  EXPECT_EQ(cmdline_get_option_value("-assets"), "");
  EXPECT_EQ(cmdline_get_option_values(), (std::vector<std::string>{"a", "b"}));
}

TEST(Cmdline, ProjectValuesSkipTheirValueAndIgnoreATrailingOption) {
  // In the second row the "-project" at 2 is the value of the one at 1, so the search resumes at
  // 3.
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> projects;
  } rows[] = {
      {{"p", "-project", "a", "-project"}, {"a"}},
      {{"p", "-project", "-project", "-project", "x"}, {"-project", "x"}},
      {{"p", "-project", "-ui"}, {"-ui"}},
      {{"p"}, {}},
      {{"p", "-project"}, {}},
  };
  for (const auto& row : rows) {
    cmdline_store(row.args);
    EXPECT_EQ(cmdline_get_option_values(), row.projects) << testing::PrintToString(row.args);
  }
}

}  // namespace
