// The built program loading chains of particle containers in diamonds (each level's two
// ribbon emitters take the container before them and both feed the next container, so
// the paths double at every level), on the X display the tests run under, without the
// validation layer (its own cost would hide the program's):
// - the player and the editor load a chain of 14 levels in a time of the order of 7
//   levels' ("ProjectLoading" in app_log.txt; at these sizes the fixed cost of loading a
//   project is most of it), not in 2^7 times that, as the paths would have it;
// - a quit signal while a long chain of mirrors in diamonds is being resolved ends the
//   program within seconds, exit code 0, saving nothing.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/diamond_graphs.h"
#include "support/program_run.h"
#include "support/project_scratch.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

// A graph of the chain's components, as the player and the editor read it.
std::string graph_of(const std::string& components) {
  return R"({"group_name": "Root", "components": [)" + components + "]}";
}

struct Mode {
  const char* label;
  std::vector<std::string> args;
  // Once the projects are loaded: the player prints its prewarm (it presents nothing of
  // a project that shows no picture), the editor presents its first frame.
  const char* loaded_output_text;
  const char* loaded_log_text;
};
const Mode kModes[] = {
    {"player", {"-project", "chain"}, "Prewarming fx.... 0\n", ""},
    {"editor", {"-ui", "-project", "chain", "-assets", "assets/"}, "", "First frame presented"},
};

// The milliseconds of "ProjectLoading" (the scoped timer over loading every project), or
// -1 when the log has none.
int loading_ms(const std::string& log) {
  const size_t at = log.find("\"ProjectLoading : ");
  int ms = -1;
  if (at == std::string::npos || std::sscanf(log.c_str() + at, "\"ProjectLoading : %dms", &ms) != 1) return -1;
  return ms;
}

// Ended at once when ready, given two minutes to be ready and one to end, and without
// the validation layer (its own cost would hide the program's).
testsupport::ProgramRunOptions unchecked_run_options() {
  testsupport::ProgramRunOptions options;
  options.linger = std::chrono::milliseconds(0);
  options.ready_limit = std::chrono::seconds(120);
  options.exit_limit = std::chrono::seconds(60);
  options.environment = {"VK_INSTANCE_LAYERS"};
  return options;
}

// Runs the mode on a chain of `levels` until it has loaded, then closes the window; the
// loading time.
int load_chain(const Mode& mode, int levels) {
  const fs::path dir = testsupport::scratch_with_project(
      fmt::format("{0}_{1}", mode.label, levels), "chain",
      graph_of(testsupport::diamond_container_components(levels)));
  testsupport::ProgramRunOptions options = unchecked_run_options();
  options.ready_output_text = mode.loaded_output_text;
  options.ready_log_text = mode.loaded_log_text;
  const testsupport::ProgramRun run = testsupport::run_program_in_window(dir, mode.args, options);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_TRUE(run.window_seen) << log.substr(0, 4000);
  EXPECT_EQ(run.exit_code, 0) << log.substr(0, 4000);
  const int ms = loading_ms(log);
  EXPECT_GE(ms, 0) << log.substr(0, 4000);
  return ms;
}

TEST(DiamondGraphsWindow, FourteenLevelsLoadInTheTimeOfSevenNotOfTheirPathsInThePlayerAndTheEditor) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    // One after the other, so that the machine's load meets both sizes alike.
    const int short_ms = load_chain(mode, 7);
    const int long_ms = load_chain(mode, 14);
    RecordProperty(std::string(mode.label) + "_7_levels_ms", short_ms);
    RecordProperty(std::string(mode.label) + "_14_levels_ms", long_ms);
    std::printf("%s: 7 levels load in %d ms, 14 levels in %d ms\n", mode.label, short_ms, long_ms);
    std::fflush(stdout);  // before the next run forks
    // Before each component answered once, 12 levels took some 23 s against 0.3 s for 7,
    // and 14 did not load within minutes; the slack is a shared machine's noise.
    EXPECT_LT(long_ms, 3 * short_ms + 1000) << "7 levels " << short_ms << " ms, 14 levels " << long_ms << " ms";
  }
}

// Mirrors in diamonds, 800 levels: each mirror rebuilds twice as the graph loads, and each
// rebuild looks for a cycle through the graph, so resolving takes a second or more. The
// signal comes once the log shows the resolving has begun.
TEST(DiamondGraphsWindow, AQuitSignalWhileAGraphLoadsEndsTheProgramWithinSecondsSavingNothing) {
  constexpr int kLevels = 800;
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    const fs::path dir = testsupport::scratch_with_project(std::string("quit_") + mode.label, "chain",
                                                           graph_of(testsupport::diamond_mirror_components(kLevels)));
    const fs::path project = dir / "assets/projects/chain";
    const std::string graph_before = testsupport::read_file(project / "graph.json");
    const std::string variables_before = testsupport::read_file(project / "variables.json");
    testsupport::ProgramRunOptions options = unchecked_run_options();
    options.ending = testsupport::Ending::kSigterm;
    options.ready_log_text = "Resolving dependencies for";
    const testsupport::ProgramRun run = testsupport::run_program_in_window(dir, mode.args, options);
    const std::string log = testsupport::read_file(dir / "app_log.txt");
    ASSERT_TRUE(run.window_seen) << log.substr(0, 4000);
    EXPECT_EQ(run.exit_code, 0) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    RecordProperty(std::string(mode.label) + "_ending_ms", static_cast<int>(run.ending_took.count()));
    std::printf("%s: ended %.3f s after SIGTERM\n", mode.label, run.ending_took.count() / 1000.0);
    std::fflush(stdout);
    EXPECT_GE(run.ending_took.count(), 0);
    EXPECT_LT(run.ending_took, std::chrono::seconds(10)) << "it took " << run.ending_took.count() << " ms";
    EXPECT_NE(log.find("The program was asked to end while loading project <chain>; it ends now and saves nothing"),
              std::string::npos)
        << "the signal did not come while loading: the test shows nothing\n"
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_EQ(log.find("First frame presented"), std::string::npos);
    EXPECT_EQ(testsupport::read_file(project / "graph.json"), graph_before);
    EXPECT_EQ(testsupport::read_file(project / "variables.json"), variables_before);
  }
}

}  // namespace
