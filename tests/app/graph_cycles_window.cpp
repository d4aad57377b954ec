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
#include "support/program_run.h"
#include "support/project_scratch.h"
#include "support/test_dirs.h"
#include "support/text_count.h"

namespace {

namespace fs = std::filesystem;
using testsupport::count_of;

TEST(GraphCyclesWindow, ThePlayerPlaysAProjectWhoseOperatorsFeedThemselves) {
  const fs::path dir = testsupport::scratch_with_project("", "cycles", testsupport::kGeometryCycleGraph);
  const fs::path project = dir / "assets/projects/cycles";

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
