// docs/components.md is what tools/component_reference writes from the registry, byte
// for byte, so the reference of the component types cannot drift from the code; and
// the file names every row of the registry, each creatable type with a section of its
// own, so a tool that skipped a type would not go unnoticed either.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/startup.h"
#include "engine/core/component_registry.h"
#include "support/scratch_test.h"
#include "support/shader_scratch.h"
#include "support/text_difference.h"

namespace {

using ComponentReferenceTest = testsupport::ScratchTest;

const char* const kRegenerate =
    "docs/components.md differs from what the component registry gives; regenerate it from the "
    "repository root with: cmake --build build --target component_reference && "
    "build/tools/component_reference docs/components.md";

std::string committed_reference() {
  return testsupport::read_file(std::string(SOLVANE_SOURCE_DIR) + "/docs/components.md");
}

TEST_F(ComponentReferenceTest, CommittedFileIsWhatTheToolWritesFromTheRegistry) {
  std::string command = std::string("'") + COMPONENT_REFERENCE + "' '" + (dir_ / "components.md").string() + "'";
  const std::string cache = testsupport::shared_test_shader_cache();
  if (!cache.empty()) command += " -shader_tmp '" + cache + "'";
  command += " >tool_output.txt 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << testsupport::read_file(dir_ / "tool_output.txt");
  const std::string made = testsupport::read_file(dir_ / "components.md");
  ASSERT_FALSE(made.empty());
  const std::string difference = testsupport::text_difference(committed_reference(), made);
  EXPECT_TRUE(difference.empty()) << kRegenerate << "\n" << difference;
}

TEST_F(ComponentReferenceTest, EveryRowOfTheRegistryHasItsPlace) {
  component_families_init();
  const std::string text = committed_reference();
  ASSERT_FALSE(text.empty());
  int creatable = 0;
  for (int row = 0; row < kComponentTypeCount; ++row) {
    const ComponentTypeInfo& info = ComponentTypeRegistry[row];
    SCOPED_TRACE(info.type_name);
    if (info.factory) {
      ++creatable;
      const std::string section = "### " + info.display_name + "\n\nType `" + info.type_name + "` (row " +
                                  std::to_string(row) + ").";
      EXPECT_NE(text.find(section), std::string::npos) << "no section for the type\n" << kRegenerate;
    } else {
      const std::string entry = "| `" + info.type_name + "` |";
      const size_t heading = text.find("## Types that cannot be created");
      ASSERT_NE(heading, std::string::npos) << kRegenerate;
      EXPECT_NE(text.find(entry, heading), std::string::npos) << "not listed among the types without a factory\n"
                                                              << kRegenerate;
    }
  }
  // As many type sections as creatable types: no section of a type the registry lost.
  size_t sections = 0;
  for (size_t at = text.find("\n### "); at != std::string::npos; at = text.find("\n### ", at + 1)) ++sections;
  EXPECT_EQ(sections, static_cast<size_t>(creatable)) << kRegenerate;
}

}  // namespace
