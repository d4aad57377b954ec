// The sanitizer build of the program (AddressSanitizer with leak checking, UBSan) run
// in a scratch folder on the tests' X display: started, left to run its loop a moment,
// and ended the way a user ends it. It must end with exit code 0 and without any
// sanitizer report. Once per mode on a small project that names resources under names
// that are already taken (a texture twice, a shared gradient and the null object under
// names the project uses), so the records that are not registered must be freed too;
// and once on the sample production, which the player loads (its loader image shown),
// prewarms and plays for a few frames, so what rendering it makes is freed as well.
// Only the Vulkan driver's own allocations are suppressed (lsan_suppressions.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/sample_production.h"
#include "support/test_dirs.h"

namespace {

using testsupport::Ending;

std::string sanitizer_report(const std::filesystem::path& dir) {
  const std::string err = testsupport::read_file(dir / "stderr.txt");
  for (const char* report : {"LeakSanitizer", "AddressSanitizer", "runtime error:"})
    if (err.find(report) != std::string::npos) return err;
  return "";
}

testsupport::ProgramRunOptions sanitized_run(Ending ending) {
  testsupport::ProgramRunOptions options;
  options.ending = ending;
  options.ready_log_text = "\"Created frame\"";  // the loop's first frame
  options.environment = {"ASAN_OPTIONS=detect_leaks=1",
                         "LSAN_OPTIONS=print_suppressions=0:suppressions=" SOLVANE_SOURCE_DIR
                         "/tests/app/lsan_suppressions.txt",
                         "UBSAN_OPTIONS=print_stacktrace=1",
                         // Without the validation layer: its allocations, and the
                         // loader's for it, are not the program's.
                         "VK_INSTANCE_LAYERS"};
  return options;
}

TEST(SanitizedProgram, TheSampleProductionPlaysAFewFramesAndEndsWithoutLeaksOrErrors) {
  auto dir = testsupport::fresh_dir();
  testsupport::copy_sample_production(dir);
  testsupport::ProgramRun run =
      testsupport::run_program_in_window(dir, {"-project", "demo"}, sanitized_run(Ending::kCloseWindow));
  EXPECT_TRUE(run.window_seen);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(sanitizer_report(dir), "");
  // It loaded the production and rendered it: the prewarm's frames, then the loop's.
  EXPECT_NE(testsupport::read_file(dir / "stdout.txt").find("Prewarming fx.... 0\n"), std::string::npos);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_NE(log.find("Loading Graph for projects/demo/graph.json"), std::string::npos) << log;
  EXPECT_EQ(log.find("could not be loaded"), std::string::npos) << log;
}

TEST(SanitizedProgram, StartsRunsAndEndsWithoutLeaksOrErrors) {
  struct Row {
    const char* label;
    std::vector<std::string> args;
    Ending ending;
  } rows[] = {
      {"player, window closed", {"-project", "x", "-assets", "./"}, Ending::kCloseWindow},
      {"editor, SIGTERM", {"-ui", "-project", "x", "-assets", "./"}, Ending::kSigterm},
  };
  for (const Row& row : rows) {
    auto dir = testsupport::fresh_dir(row.args[0] == "-ui" ? "editor" : "player");
    std::filesystem::create_directories(dir / "projects/x");
    std::filesystem::create_directories(dir / "projects/global");
    testsupport::write_file(dir / "projects/x/graph.json",
                            R"({"group_name": "Root", "components": [{"type": "Null", "name": "A", "id": 1}]})");
    testsupport::write_file(dir / "projects/x/resources.json", R"({
      "scene_uri_resources": [{"name": "global/null_object", "path": "scenes/none.glb"}],
      "texture_resources": [{"name": "twice", "path": "textures/none.png"},
                            {"name": "twice", "path": "textures/none.png"},
                            {"name": "sunset", "path": "textures/none.png"}]})");
    testsupport::write_file(dir / "projects/global/resources.json",
                            R"({"gradient_resources": [{"name": "sunset", "interpolation": 0,
                                "entries": [{"color": "ff0000ff", "pos": 1.0}, {"color": "0000ffff", "pos": 0.0}]}]})");
    testsupport::ProgramRun run = testsupport::run_program_in_window(dir, row.args, sanitized_run(row.ending));
    EXPECT_TRUE(run.window_seen) << row.label;
    EXPECT_EQ(run.exit_code, 0) << row.label;
    EXPECT_EQ(sanitizer_report(dir), "") << row.label;
    // The names were taken: the project's own resources kept them.
    const std::string log = testsupport::read_file(dir / "app_log.txt");
    EXPECT_NE(log.find("the name <twice> is already taken"), std::string::npos) << row.label << "\n" << log;
    EXPECT_NE(log.find("the name <sunset> is already taken"), std::string::npos) << row.label << "\n" << log;
  }
}

}  // namespace
