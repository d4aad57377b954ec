#include "system/quit_signal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "system/temporary_files.h"

namespace {

// Atomic as well as sig_atomic_t: two signals may land on two threads at the same
// moment, and exactly one of them must see the other. Lock-free, so the handler may
// touch it.
std::atomic<std::sig_atomic_t> QuitSignalSeen{0};
static_assert(std::atomic<std::sig_atomic_t>::is_always_lock_free);

void on_quit_signal(int signal_number) {
  if (QuitSignalSeen.exchange(1) == 0) return;
  // A save may be writing its temporary file right now (the exit saves of a large
  // project take a while): it goes, and the file it was to replace stays as it was.
  temporary_files_remove_marked();
  _exit(128 + signal_number);
}

}  // namespace

void quit_signal_install() {
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  // Each blocks the other on the thread whose handler runs.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  // Interrupted system calls resume: a read or wait in progress sees no EINTR.
  action.sa_flags = SA_RESTART;
  // A SIGINT ignored from the start stays ignored: the shell does that for a program it
  // runs in the background, which the terminal's Ctrl-C is not meant to reach.
  struct sigaction inherited {};
  if (sigaction(SIGINT, nullptr, &inherited) != 0 || inherited.sa_handler != SIG_IGN) {
    sigaction(SIGINT, &action, nullptr);
  }
  sigaction(SIGTERM, &action, nullptr);
}

bool quit_signal_received() { return QuitSignalSeen.load() != 0; }
