// The built program playing a project whose geometry operators feed themselves
// (support/geometry_cycle_graph.h), on the X display the tests run under: the project
// loads, prewarms and plays (the validation layer on) and the program ends cleanly when
// its window is closed, each cycle one warning in app_log.txt, and the graph file is
// left as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>

#include "support/geometry_cycle_graph.h"
#include "support/golden_record.h"
#include "support/program_run.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

TEST(GraphCyclesWindow, ThePlayerPlaysAProjectWhoseOperatorsFeedThemselves) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path source = SOLVANE_SOURCE_DIR;
  fs::create_directories(dir / "assets/projects");
  for (const char* folder : {"shaders", "internal"})
    fs::copy(source / "assets" / folder, dir / "assets" / folder, fs::copy_options::recursive);
  fs::copy(source / "assets/dummy.png", dir / "assets/dummy.png");
  const fs::path project =
      testsupport::write_single_project(dir / "assets/projects", "cycles", testsupport::kGeometryCycleGraph);

  testsupport::ProgramRunOptions options;
  options.ready_output_text = "Prewarming fx.... 0\n";  // after the two frames rendered ahead
  options.linger = std::chrono::milliseconds(500);
  options.ready_limit = std::chrono::seconds(90);
  const testsupport::ProgramRun run = testsupport::run_program_in_window(dir, {"-project", "cycles"}, options);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  ASSERT_TRUE(run.window_seen) << log;
  EXPECT_EQ(run.exit_code, 0) << log;

  EXPECT_EQ(count_of(log, "Geometry cycle: "), std::size(testsupport::kGeometryCycleLines)) << log;
  for (const char* line : testsupport::kGeometryCycleLines) EXPECT_EQ(count_of(log, line), 1u) << line << "\n" << log;
  // The loader noted every cycle it met and went on; nothing was skipped or refused.
  EXPECT_NE(log.find("Dependency cycle: "), std::string::npos) << log;
  EXPECT_EQ(log.find("could not be loaded"), std::string::npos) << log;
  EXPECT_EQ(log.find("skipped"), std::string::npos) << log;
  EXPECT_EQ(testsupport::read_file(project / "graph.json"), testsupport::kGeometryCycleGraph);
}

}  // namespace
