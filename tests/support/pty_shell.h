#pragma once
// An interactive shell on a pseudo-terminal, as a user's terminal window holds one, for
// the tests of what closing that terminal does to the job in its foreground.
// - InteractiveShell starts `bash --norc --noprofile -i` on a new pseudo-terminal (its
//   controlling terminal, job control on) and makes this process the subreaper of what
//   it starts: a job the shell leaves behind when it ends becomes this process's child,
//   so its exit status can be waited for like any child's. The subreaper setting is put
//   back when the object goes, and every process the shell started is reaped (killed
//   after a bounded wait if still running).
// - Type sends a line as typed at the keyboard. What the terminal shows is read and
//   dropped on a thread of its own until Hangup, so a program writing much to it never
//   blocks on a full terminal.
// - Hangup closes the terminal's master side: the kernel hangs the terminal up, as when
//   the terminal window is closed.
// Test thread only.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class InteractiveShell {
 public:
  InteractiveShell();
  ~InteractiveShell();
  InteractiveShell(const InteractiveShell&) = delete;
  InteractiveShell& operator=(const InteractiveShell&) = delete;

  bool started() const { return shell_ > 0; }
  pid_t shell() const { return shell_; }
  void Type(const std::string& line);
  // The terminal's foreground process group; -1 once hung up.
  pid_t ForegroundGroup() const;
  // Every process below the shell now (children, their children, ...).
  std::vector<pid_t> Descendants() const;
  void Hangup();
  // The exit status of a process the shell started (the shell itself included), once it
  // ended within `limit`; false when it did not (it is then killed and reaped).
  bool WaitFor(pid_t pid, std::chrono::seconds limit, int& status);

 private:
  int master_ = -1;
  pid_t shell_ = -1;
  std::vector<pid_t> known_;  // every process seen below the shell, reaped at the end
  std::atomic<bool> stop_reading_{false};
  std::thread reader_;
  bool was_subreaper_ = false;
};

}  // namespace testsupport
