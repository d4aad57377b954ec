#include "system/quit_signal.h"

#include <signal.h>
#include <time.h>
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

// When the last SIGHUP came, in nanoseconds of the monotonic clock; 0 for none yet.
std::atomic<long long> LastHangupNanoseconds{0};
static_assert(std::atomic<long long>::is_always_lock_free);

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// clock_gettime is async-signal-safe.
long long monotonic_nanoseconds() {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Whether a SIGTERM now belongs to a hangup: a closing session sends both together.
bool part_of_a_hangup() {
  const long long hangup = LastHangupNanoseconds.load();
  return hangup != 0 && monotonic_nanoseconds() - hangup < static_cast<long long>(kHangupCompanionSeconds * 1e9);
}

void on_quit_signal(int signal_number) {
  // Noted before the request is counted: a SIGTERM landing on another thread at the same
  // moment then sees the hangup it came with.
  if (signal_number == SIGHUP) LastHangupNanoseconds.store(monotonic_nanoseconds());
  if (QuitSignalSeen.exchange(1) == 0) return;
  // The same hangup again (the shell's resent SIGHUP and the kernel's), or one after
  // another request: the terminal going away says nothing more about ending at once.
  if (signal_number == SIGHUP) return;
  if (signal_number == SIGTERM && part_of_a_hangup()) return;
  // A save may be writing its temporary file right now (the exit saves of a large
  // project take a while): it goes, and the file it was to replace stays as it was.
  temporary_files_remove_marked();
  _exit(128 + signal_number);
}

// Caught, the signal leaves the write that met the closed pipe to fail with EPIPE.
void on_broken_pipe(int) {}

// True when the parent left the signal ignored.
bool inherited_ignored(int signal_number) {
  struct sigaction inherited {};
  return sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
}

}  // namespace

void quit_signal_install() {
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  // Each blocks the others on the thread whose handler runs.
  sigemptyset(&action.sa_mask);
  for (int signal_number : kQuitSignals) sigaddset(&action.sa_mask, signal_number);
  // Interrupted system calls resume: a read or wait in progress sees no EINTR.
  action.sa_flags = SA_RESTART;
  // A SIGINT ignored from the start stays ignored: the shell does that for a program it
  // runs in the background, which the terminal's Ctrl-C is not meant to reach. So does
  // a SIGHUP: nohup ignores it for a program meant to outlive its terminal.
  if (!inherited_ignored(SIGINT)) sigaction(SIGINT, &action, nullptr);
  if (!inherited_ignored(SIGHUP)) sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  struct sigaction broken_pipe {};
  broken_pipe.sa_handler = on_broken_pipe;
  sigemptyset(&broken_pipe.sa_mask);
  broken_pipe.sa_flags = SA_RESTART;
  if (!inherited_ignored(SIGPIPE)) sigaction(SIGPIPE, &broken_pipe, nullptr);
}

bool quit_signal_received() { return QuitSignalSeen.load() != 0; }
