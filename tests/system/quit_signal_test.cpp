// The quit signals, in child processes (a signal cannot be taken back): SIGHUP asks the
// program to end as SIGINT and SIGTERM do; a second request ends it at once unless it is
// the same hangup (a SIGHUP, or a SIGTERM that came with one); one the parent left
// ignored stays ignored; a write to a pipe without its reader fails instead of ending the
// process, while the programs it starts still meet SIGPIPE at its default; and a
// terminal closed under an interactive shell whose foreground job is the program asks it
// to end once, many runs over.
#include "system/quit_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <thread>

#include "support/child_wait.h"
#include "support/pty_shell.h"
#include "support/test_dirs.h"

extern char** environ;

namespace {

// Runs body in a forked child whose signals start at their defaults, as a program
// started from a terminal; the child's wait status.
template <typename Body>
int in_child(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(signal_number, SIG_DFL);
    body();
    _exit(0);
  }
  int status = 0;
  if (child < 0 || !testsupport::wait_child_or_kill(child, std::chrono::seconds(20), status)) {
    ADD_FAILURE() << "the child did not end by itself";
  }
  return status;
}

std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "exit code " + std::to_string(WEXITSTATUS(status));
}

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST(QuitSignal, ASecondRequestEndsTheProcessAtOnceUnlessItIsTheSameHangup) {
  using std::chrono::milliseconds;
  const auto after_the_window = milliseconds(static_cast<int>(kHangupCompanionSeconds * 1000) + 200);
  struct Row {
    int first;
    int second;
    milliseconds between;
    int forced_code;  // 0: the second is part of the first request, and the process goes on
  } rows[] = {
      // A terminal closed under an interactive shell: the shell's resent SIGHUP and the
      // kernel's.
      {SIGHUP, SIGHUP, milliseconds(0), 0},
      {SIGHUP, SIGHUP, after_the_window, 0},
      // A closing session sends SIGTERM and SIGHUP together; pending, they are taken
      // lowest number first.
      {SIGTERM, SIGHUP, milliseconds(0), 0},
      {SIGHUP, SIGTERM, milliseconds(0), 0},
      // Meant as a second request: a SIGTERM well after the hangup, a Ctrl-C after it,
      // Ctrl-C twice, SIGTERM twice, one of each.
      {SIGHUP, SIGTERM, after_the_window, 128 + SIGTERM},
      {SIGHUP, SIGINT, milliseconds(0), 128 + SIGINT},
      {SIGINT, SIGINT, milliseconds(0), 128 + SIGINT},
      {SIGTERM, SIGTERM, milliseconds(0), 128 + SIGTERM},
      {SIGINT, SIGTERM, milliseconds(0), 128 + SIGTERM},
      {SIGTERM, SIGINT, milliseconds(0), 128 + SIGINT},
  };
  for (const Row& row : rows) {
    const int status = in_child([&] {
      quit_signal_install();
      raise(row.first);
      if (!quit_signal_received()) _exit(2);
      std::this_thread::sleep_for(row.between);
      raise(row.second);
      if (!quit_signal_received()) _exit(3);
    });
    const std::string label = std::string(strsignal(row.first)) + " then " + strsignal(row.second) + " " +
                              std::to_string(row.between.count()) + " ms later";
    EXPECT_TRUE(exited_with(status, row.forced_code)) << label << ": " << how_it_ended(status);
  }
}

// A program run in the background by a shell (SIGINT ignored) or under nohup (SIGHUP
// ignored) is not meant to hear them.
TEST(QuitSignal, ASignalTheParentLeftIgnoredStaysIgnored) {
  for (int ignored : {SIGINT, SIGHUP}) {
    const int status = in_child([&] {
      signal(ignored, SIG_IGN);
      quit_signal_install();
      raise(ignored);
      if (quit_signal_received()) _exit(4);
    });
    EXPECT_TRUE(exited_with(status, 0)) << strsignal(ignored) << ": " << how_it_ended(status);
  }
}

// The console piped into a pager that was closed: the write fails with EPIPE and the
// process goes on. A program it starts afterwards (the editor's folder opener) begins
// with SIGPIPE at its default, not ignored.
TEST(QuitSignal, APipeWithoutItsReaderFailsTheWriteAndStartedProgramsKeepSigpipe) {
  const std::filesystem::path dir = testsupport::fresh_dir();
  const std::string report = (dir / "status.txt").string();
  const int status = in_child([&] {
    quit_signal_install();
    int ends[2];
    if (pipe(ends) != 0) _exit(5);
    close(ends[0]);
    errno = 0;
    if (write(ends[1], "x", 1) != -1 || errno != EPIPE) _exit(6);
    // The started program's own status: which signals it begins with ignored.
    const std::string command = "exec grep SigIgn /proc/self/status > '" + report + "'";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t started = 0;
    if (posix_spawn(&started, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) _exit(7);
    int started_status = 0;
    if (waitpid(started, &started_status, 0) != started || !WIFEXITED(started_status)) _exit(8);
  });
  ASSERT_TRUE(exited_with(status, 0)) << how_it_ended(status);
  const std::string line = testsupport::read_file(report);
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  const unsigned long long ignored = std::strtoull(line.c_str() + 7, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

// Closing the terminal of an interactive shell whose foreground job is the program (a
// stand-in with the program's handlers): the shell resends its SIGHUP to the job and the
// kernel hangs up the foreground group as the shell exits, about a millisecond apart.
// Whether the two land as one or two signals varies from run to run, hence ten runs of
// each: every one must end once, after its exit saves, with exit code 0. Also with the
// job's output piped into a reader on the terminal (`solvane -ui | less`), which the
// hangup ends too, so the console line after the request meets a pipe without a reader.
TEST(QuitSignal, AClosedTerminalAsksItsForegroundJobToEndOnceEveryTime) {
  const std::string standin = SOLVANE_BINARY_DIR "/bin/solvane_quit_signal_standin";
  for (const char* reader : {"", " | cat"}) {
    for (int run = 0; run < 10; ++run) {
      const std::string label = std::string("run ") + std::to_string(run) + (*reader ? ", piped" : "");
      const std::filesystem::path dir = testsupport::fresh_dir();
      testsupport::InteractiveShell shell;
      ASSERT_TRUE(shell.started()) << label;
      shell.Type(standin + " '" + dir.string() + "'" + reader);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!std::filesystem::exists(dir / "running") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const pid_t job = static_cast<pid_t>(std::atol(testsupport::read_file(dir / "running").c_str()));
      ASSERT_GT(job, 0) << label << ": the stand-in never ran";
      // The job runs in the terminal's foreground, as a program started from the prompt.
      ASSERT_EQ(shell.ForegroundGroup(), getpgid(job)) << label;
      shell.Hangup();
      int status = 0;
      ASSERT_TRUE(shell.WaitFor(job, std::chrono::seconds(20), status)) << label << ": never ended";
      EXPECT_TRUE(exited_with(status, 0)) << label << ": " << how_it_ended(status);
      EXPECT_TRUE(std::filesystem::exists(dir / "saved")) << label << ": the exit saves did not run";
    }
  }
}

}  // namespace
