#pragma once
// The built program (bin/solvane of this build tree) run by the tests: in a scratch
// folder, with stdout and stderr going to stdout.txt and stderr.txt there. Every wait is
// bounded; a program that does not end in time is killed and reaped, so no test leaves
// one behind. run_program_in_window runs it with the validation layer and its
// synchronization checks on, any error it reports failing the test, unless the options
// name VK_INSTANCE_LAYERS themselves: set, the test reads the layer's output itself;
// bare, the program runs without layers.
// - start_program and wait_program: one run, started and waited for. No display needed.
//   process_cpu_seconds reads what a started run has cost so far.
// - run_program_in_window: a run on the tests' X display, ended from outside once its
//   window is up (and whatever else the options wait for), then waited for. A run the X
//   server refused (no window, exit code 1 after "Failed to create the window") is tried
//   again, up to three times in all.
// Test thread only.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Starts the program in dir with args. Entries of `environment` of the form
// "NAME=value" set a variable for the program; a bare "NAME" removes one. The shader
// cache the tests share (SOLVANE_TEST_SHADER_CACHE, shader_scratch.h) is added when
// there is one and args name none. SIGINT, SIGHUP and SIGPIPE start at their defaults,
// as from a terminal, whatever this test program does with them.
// With `user`, the program runs as that ordinary user (the tests run as root), which
// must be able to write dir.
struct ProgramUser {
  uid_t uid = 65534;
  gid_t gid = 65534;
  std::vector<gid_t> groups;  // its supplementary groups
};
pid_t start_program(const std::filesystem::path& dir, std::vector<std::string> args,
                    const std::vector<std::string>& environment = {}, const ProgramUser* user = nullptr);
// The exit code of a started program once it ends within `limit`; -1 when it did not
// exit normally (a signal ended it, or it was killed at the limit).
int wait_program(pid_t pid, std::chrono::seconds limit);
// The CPU time a running program has used so far, user and system over all its threads,
// in seconds: what its work costs, whatever else the machine runs. 0 when it cannot be
// read (the program has ended).
double process_cpu_seconds(pid_t pid);

// How a run is ended once it is ready.
enum class Ending {
  kCloseWindow,
  kEscapeKey,  // the ESC key pressed in its window
  kSigint,
  kSigterm,
  kSighup,  // as a terminal closed under the program sends it
  // SIGINT and SIGTERM delivered together (the program is stopped while both are sent),
  // so the second arrives before the loop could act on the first.
  kTwoSignalsAtOnce,
};

struct ProgramRunOptions {
  Ending ending = Ending::kCloseWindow;
  // When set, the run is ready only once stdout.txt holds this text as well as its
  // window being up (the player prints "Prewarming fx.... 0\n" after its prewarm frame).
  std::string ready_output_text;
  // When set, the ready run is ended only once app_log.txt holds this text (or after a
  // bounded wait, which fails the test), so a slow build still reaches its loop first.
  std::string ready_log_text;
  // When set, this key (an X keysym name: "space") is pressed and let go in the window
  // once the run is ready, and the linger begins `settle` after that.
  std::string ready_key;
  std::chrono::milliseconds settle{0};
  // How long the loop runs once the run is ready, before it is ended.
  std::chrono::milliseconds linger{500};
  std::chrono::seconds ready_limit{60};  // for the window (and the output text)
  std::chrono::seconds exit_limit{120};  // for the exit once the run was ended
  // As start_program's.
  std::vector<std::string> environment;
  // When set, the program's stdout is a pipe in place of stdout.txt: its reader copies
  // what comes into stdout.txt until the run is ready, then closes its end, as a pager
  // the console was piped into and that was closed.
  bool stdout_reader_leaves = false;
};

struct ProgramRun {
  bool window_seen = false;  // the run was ready: its window up (and the output text there)
  int exit_code = -1;        // -1 when it did not exit normally (a signal ended it)
  std::string title;
  // From the moment the run was ended (window closed, key, signal) to the program's exit;
  // negative when it was not ended that way.
  std::chrono::milliseconds ending_took{-1};
  // The program's CPU time (user and system, all its threads, from /proc) over the
  // linger, and the linger's length on the wall clock: what the running loop costs.
  double linger_cpu_seconds = 0.0;
  double linger_wall_seconds = 0.0;
};

ProgramRun run_program_in_window(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                 const ProgramRunOptions& options = {});

}  // namespace testsupport
