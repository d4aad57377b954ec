/*
 * Starts bash on a pseudo-terminal, drains its output on a thread and waits for the processes
 * below it. known_ ties the methods together: the constructor enters the shell, Hangup and the
 * destructor add descendants found through /proc, and WaitFor removes a pid once it is done with
 * it. The destructor hangs up first, waits for what is still listed, and only then restores the
 * subreaper setting.
 */
#include "support/pty_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "support/test_dirs.h"

namespace testsupport {
namespace {

// Every process's parent, from /proc/<pid>/stat ("pid (comm) state ppid ...": the name
// may hold spaces, so it is read up to the last ')').
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string stat = read_file(it->path() / "stat");
    const size_t close = stat.rfind(')');
    int parent = 0;
    char state = 0;
    // Given "12 (a b) S 7", scanning after the last ')' reads S and 7, and atol takes 12 from the
    // front, so found[12] becomes 7.
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2)
      found[static_cast<pid_t>(std::atol(stat.c_str()))] = parent;
  }
  return found;
}

}  // namespace

InteractiveShell::InteractiveShell() {
  int was = 0;
  prctl(PR_GET_CHILD_SUBREAPER, &was);
  was_subreaper_ = was != 0;
  // Set before the fork, so it already holds when a job loses its parent; otherwise the orphan
  // would go to another reaper and waitpid here could not collect it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t pid = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // As a terminal starts its shell: every signal at its default, none blocked.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setenv("PS1", "$ ", 1);
    setenv("HISTFILE", "/dev/null", 1);
    execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) {
    master_ = -1;
    return;
  }
  shell_ = pid;
  known_.push_back(pid);
  reader_ = std::thread([this] {
    pollfd poll_fd{master_, POLLIN, 0};
    char buffer[4096];
    while (!stop_reading_.load()) {
      // The 50 ms timeout brings the loop back to stop_reading_ even when the terminal is silent,
      // so the join in Hangup can finish.
      if (poll(&poll_fd, 1, 50) <= 0) continue;
      if (read(master_, buffer, sizeof(buffer)) <= 0) break;
    }
  });
}

InteractiveShell::~InteractiveShell() {
  Hangup();
  for (pid_t pid : Descendants())
    if (std::find(known_.begin(), known_.end(), pid) == known_.end()) known_.push_back(pid);
  // A copy, because WaitFor erases from known_ during the loop.
  const std::vector<pid_t> left = known_;
  for (pid_t pid : left) {
    int status = 0;
    WaitFor(pid, std::chrono::seconds(20), status);
  }
  if (!was_subreaper_) prctl(PR_SET_CHILD_SUBREAPER, 0);
}

void InteractiveShell::Type(const std::string& line) {
  const std::string typed = line + "\n";
  if (master_ >= 0 && write(master_, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
    std::perror("typing into the terminal");
}

pid_t InteractiveShell::ForegroundGroup() const { return master_ >= 0 ? tcgetpgrp(master_) : -1; }

std::vector<pid_t> InteractiveShell::Descendants() const {
  const std::map<pid_t, pid_t> parent_of = parents();
  std::vector<pid_t> below;
  std::vector<pid_t> frontier{shell_};
  while (!frontier.empty()) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, its_parent] : parent_of) {
      if (its_parent != parent) continue;
      below.push_back(pid);
      frontier.push_back(pid);
    }
  }
  return below;
}

void InteractiveShell::Hangup() {
  // Recorded before the terminal closes: the walk goes down from shell_, so a job reparented after
  // the shell ends would no longer be found.
  for (pid_t pid : Descendants())
    if (std::find(known_.begin(), known_.end(), pid) == known_.end()) known_.push_back(pid);
  stop_reading_.store(true);
  // Joined before the close, since the reader uses master_ without a lock.
  if (reader_.joinable()) reader_.join();
  if (master_ >= 0) close(master_);
  master_ = -1;
}

bool InteractiveShell::WaitFor(pid_t pid, std::chrono::seconds limit, int& status) {
  if (std::find(known_.begin(), known_.end(), pid) == known_.end()) known_.push_back(pid);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      known_.erase(std::find(known_.begin(), known_.end(), pid));
      return true;
    }
    // ECHILD: not a child yet, until the shell ends and leaves it to this process; or
    // gone, reaped by the shell.
    if (got < 0 && errno != ECHILD) break;
    // Signal 0 only probes. ESRCH means the process is gone and its status was collected
    // elsewhere, so the result is false; otherwise polling continues.
    if (got < 0 && kill(pid, 0) != 0 && errno == ESRCH) {
      known_.erase(std::find(known_.begin(), known_.end(), pid));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reached at the limit or on a waitpid error other than ECHILD; the reaping after the kill is
  // itself bounded to five seconds.
  kill(pid, SIGKILL);
  const auto reap_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (waitpid(pid, &status, WNOHANG) != pid && std::chrono::steady_clock::now() < reap_deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  known_.erase(std::find(known_.begin(), known_.end(), pid));
  return false;
}

}  // namespace testsupport
