#pragma once
// The built program (bin/solvane of this build tree) run on the tests' X display: in a
// scratch folder, with stdout and stderr going to stdout.txt and stderr.txt there, and
// ended from outside once its window is up. Every wait is bounded; a program that does
// not end is killed and the test fails. The program runs with the validation layer and
// its synchronization checks on; any error it reports fails the test.
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// How a run is ended once its window is up and its loop has run a moment.
enum class Ending {
  kCloseWindow,
  kSigint,
  kSigterm,
  // SIGINT and SIGTERM delivered together (the program is stopped while both are sent),
  // so the second arrives before the loop could act on the first.
  kTwoSignalsAtOnce,
};

struct ProgramRunOptions {
  Ending ending = Ending::kCloseWindow;
  // When set, the run is ended only once app_log.txt holds this text (or after a
  // bounded wait), so a slow build still reaches its loop first.
  std::string ready_log_text;
  // "NAME=value" entries added to the program's environment.
  std::vector<std::string> environment;
};

struct ProgramRun {
  bool window_seen = false;
  int exit_code = -1;  // -1 when it did not exit normally (a signal ended it)
  std::string title;
};

ProgramRun run_program_in_window(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                 const ProgramRunOptions& options = {});

}  // namespace testsupport
