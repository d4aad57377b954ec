// Whole-file writes ended from outside: a second quit signal, which ends the process at
// once, in the middle of a write leaves no temporary file beside the target, and the
// target as it was. The write runs in a forked child whose temporary file is a pipe the
// test reads from, so the child stops in the middle of its write exactly when the test
// wants it to.
#include "system/file_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/child_wait.h"
#include "support/scratch_test.h"
#include "support/test_dirs.h"
#include "system/quit_signal.h"

namespace {

namespace fs = std::filesystem;
using FileWriteTest = testsupport::ScratchTest;

TEST_F(FileWriteTest, ASecondQuitSignalInTheMiddleOfAWriteLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "graph.json";
  const fs::path temporary = dir_ / "graph.json.tmp";
  const std::string before = "{\"components\": []}\n";
  testsupport::write_file(target, before);
  ASSERT_EQ(mkfifo(temporary.c_str(), 0600), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    quit_signal_install();
    // Far more than the pipe holds: the write stops once the pipe is full.
    (void)dataWriteFileAtomic(target.string(), std::string(size_t{8} << 20, 'x'));
    _exit(0);
  }
  // A check that fails before the child was reaped must not leave it waiting on the pipe.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      int ignored = 0;
      if (pid > 0) testsupport::wait_child_or_kill(pid, std::chrono::seconds(0), ignored);
    }
  } reaper{child};
  // Opening the reading end waits for the child's write to open the file; a first read
  // shows that the write has begun.
  const int reader = open(temporary.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  char some[4096];
  ASSERT_GT(read(reader, some, sizeof(some)), 0);
  // The child fills the pipe and waits in its write; the first signal asks it to end,
  // the second ends it (two signals of one kind sent at once would count as one).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(child, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(child, SIGTERM);
  int status = 0;
  const bool ended = testsupport::wait_child_or_kill(child, std::chrono::seconds(20), status);
  reaper.pid = 0;
  close(reader);
  ASSERT_TRUE(ended) << "the child did not end on the second signal";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_FALSE(fs::exists(temporary)) << "the half-written temporary file stayed";
  EXPECT_EQ(testsupport::read_file(target), before);
}

}  // namespace
