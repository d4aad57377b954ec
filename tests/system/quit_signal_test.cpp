// The quit signals, in child processes (a signal cannot be taken back): SIGHUP asks the
// program to end as SIGINT and SIGTERM do, a second one of any of the three ends it at
// once, one the parent left ignored stays ignored, and a write to a pipe without its
// reader fails instead of ending the process, while the programs it starts still meet
// SIGPIPE at its default.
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

#include "support/child_wait.h"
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

TEST(QuitSignal, TheFirstSignalAsksAndASecondOfAnyOfTheThreeEndsTheProcessAtOnce) {
  struct Row {
    int first;
    int second;
  } rows[] = {{SIGHUP, SIGHUP}, {SIGHUP, SIGINT}, {SIGTERM, SIGHUP}, {SIGINT, SIGTERM}};
  for (const Row& row : rows) {
    const int status = in_child([&] {
      quit_signal_install();
      raise(row.first);
      if (!quit_signal_received()) _exit(2);
      raise(row.second);
      _exit(3);  // still running after the second
    });
    const std::string label = std::string(strsignal(row.first)) + " then " + strsignal(row.second);
    EXPECT_TRUE(exited_with(status, 128 + row.second)) << label << ": " << how_it_ended(status);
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

}  // namespace
