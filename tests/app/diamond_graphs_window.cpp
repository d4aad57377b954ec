// The built program loading chains of geometry mirrors in diamonds (each level's two
// mirrors both take the two of the level before, so the paths double at every level), on
// the X display the tests run under, without the validation layer (its own cost would
// hide the program's):
// - the player and the editor load a chain of 3200 levels at most twice the cost of 1600
//   levels: the CPU time the program logs beside the loading's wall time
//   ("ProjectLoading" in app_log.txt), which a busy machine does not stretch as it does
//   the wall time. At these lengths the graph's own cost shows beside the fixed cost of
//   loading a project: a load whose work grew with the square of the chain (each
//   mirror's rebuild searching the whole graph for a cycle) cost three to six times
//   as much, and one that followed every path never ends;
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
#include "support/timing_bound.h"

namespace {

namespace fs = std::filesystem;

// A graph of the chain's components, as the player and the editor read it.
std::string graph_of(const std::string& components) {
  return R"({"group_name": "Root", "components": [)" + components + "]}";
}

struct Mode {
  const char* label;
  std::vector<std::string> args;
};
const Mode kModes[] = {
    {"player", {"-project", "chain"}},
    {"editor", {"-ui", "-project", "chain", "-assets", "assets/"}},
};

// The CPU milliseconds of "ProjectLoading" (the scoped timer over loading every project,
// which logs the process's CPU time beside the wall time), or -1 when the log has none.
int loading_cpu_ms(const std::string& log) {
  const size_t at = log.find("\"ProjectLoading : ");
  int wall_ms = -1;
  float seconds = 0.0f;
  int cpu_ms = -1;
  if (at == std::string::npos ||
      std::sscanf(log.c_str() + at, "\"ProjectLoading : %dms : %fs : %dms CPU", &wall_ms, &seconds, &cpu_ms) != 3)
    return -1;
  return cpu_ms;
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

// Runs the mode on a chain of `levels` until it has loaded (the log's loading time is
// there), then ends it with SIGTERM; the loading's CPU time.
int load_chain(const Mode& mode, int levels) {
  const fs::path dir = testsupport::scratch_with_project(
      fmt::format("{0}_{1}", mode.label, levels), "chain",
      graph_of(testsupport::diamond_mirror_components(levels)));
  testsupport::ProgramRunOptions options = unchecked_run_options();
  options.ready_log_text = "\"ProjectLoading : ";
  options.ending = testsupport::Ending::kSigterm;
  const testsupport::ProgramRun run = testsupport::run_program_in_window(dir, mode.args, options);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_TRUE(run.window_seen) << log.substr(0, 4000);
  EXPECT_EQ(run.exit_code, 0) << log.substr(0, 4000);
  const int ms = loading_cpu_ms(log);
  EXPECT_GE(ms, 0) << log.substr(0, 4000);
  return ms;
}

TEST(DiamondGraphsWindow, TwiceTheLevelsLoadAtMostTwiceTheCpuTimeInThePlayerAndTheEditor) {
  constexpr int kLevels = 1600;
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    // The two sizes are loaded as a pair, one right after the other, and compared within
    // the pair: even the CPU time of the same work drifts with what a shared machine runs
    // beside it (the other thread of a core, the caches), by half as much again and more
    // over a minute on two busy cores. A pair over the bound is loaded again, up to three
    // pairs; a load that costs the square of the chain is over it in every pair.
    int short_ms = -1;
    int long_ms = -1;
    const bool within = testsupport::within_bound_in_one_of(3, [&](int) {
      short_ms = load_chain(mode, kLevels);
      long_ms = load_chain(mode, 2 * kLevels);
      std::printf("%s: %d levels load in %d ms of CPU time, %d levels in %d ms\n", mode.label, kLevels, short_ms,
                  2 * kLevels, long_ms);
      std::fflush(stdout);  // before the next run forks
      // Twice the work at most (the fixed cost of a project does not double), with half a
      // second for the drift and what the program's other threads do meanwhile. With each
      // mirror's rebuild searching the whole graph, 1600 levels cost 2.0 to 3.4 s and
      // 3200 levels 7.4 to 16 s of CPU time (a pair at three times was the closest);
      // without it, 0.3 to 1.0 s and 0.6 to 2.1 s.
      return short_ms >= 0 && long_ms >= 0 && long_ms < 2 * short_ms + 500;
    });
    RecordProperty(fmt::format("{0}_{1}_levels_cpu_ms", mode.label, kLevels), short_ms);
    RecordProperty(fmt::format("{0}_{1}_levels_cpu_ms", mode.label, 2 * kLevels), long_ms);
    EXPECT_TRUE(within) << kLevels << " levels " << short_ms << " ms of CPU time, " << 2 * kLevels << " levels "
                        << long_ms << " ms, in the last of three pairs";
  }
}

// Mirrors in diamonds, 10,000 levels: each mirror rebuilds twice as the graph loads, each
// time making its mesh, so resolving takes a second or more. The signal comes once the
// log shows the resolving has begun.
TEST(DiamondGraphsWindow, AQuitSignalWhileAGraphLoadsEndsTheProgramWithinSecondsSavingNothing) {
  constexpr int kLevels = 10000;
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    std::chrono::milliseconds took{-1};
    const bool within = testsupport::within_bound_in_one_of(3, [&](int) {
      const fs::path dir = testsupport::scratch_with_project(
          std::string("quit_") + mode.label, "chain", graph_of(testsupport::diamond_mirror_components(kLevels)));
      const fs::path project = dir / "assets/projects/chain";
      const std::string graph_before = testsupport::read_file(project / "graph.json");
      const std::string variables_before = testsupport::read_file(project / "variables.json");
      testsupport::ProgramRunOptions options = unchecked_run_options();
      options.ending = testsupport::Ending::kSigterm;
      options.ready_log_text = "Resolving dependencies for";
      const testsupport::ProgramRun run = testsupport::run_program_in_window(dir, mode.args, options);
      const std::string log = testsupport::read_file(dir / "app_log.txt");
      EXPECT_TRUE(run.window_seen) << log.substr(0, 4000);
      EXPECT_EQ(run.exit_code, 0) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
      std::printf("%s: ended %.3f s after SIGTERM\n", mode.label, run.ending_took.count() / 1000.0);
      std::fflush(stdout);
      EXPECT_GE(run.ending_took.count(), 0);
      EXPECT_NE(log.find("The program was asked to end while loading project <chain>; it ends now and saves nothing"),
                std::string::npos)
          << "the signal did not come while loading: the test shows nothing\n"
          << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
      EXPECT_EQ(log.find("First frame presented"), std::string::npos);
      EXPECT_EQ(testsupport::read_file(project / "graph.json"), graph_before);
      EXPECT_EQ(testsupport::read_file(project / "variables.json"), variables_before);
      took = run.ending_took;
      return run.window_seen && run.ending_took >= std::chrono::milliseconds(0) &&
             run.ending_took < std::chrono::seconds(10);
    });
    RecordProperty(std::string(mode.label) + "_ending_ms", static_cast<int>(took.count()));
    EXPECT_TRUE(within) << "it took " << took.count() << " ms in the last of three runs";
  }
}

}  // namespace
