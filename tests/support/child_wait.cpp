/*
 * Checks the child with non-blocking waitpid calls against a steady-clock deadline, then falls
 * back to SIGKILL and one blocking waitpid that fills in the status.
 */
#include "support/child_wait.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace testsupport {

bool wait_child_or_kill(pid_t pid, std::chrono::seconds limit, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

}  // namespace testsupport
