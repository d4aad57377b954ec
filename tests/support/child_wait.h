#pragma once
// Waiting for a child process the test forked, bounded: polled every 50 ms until it
// ends or the time is up. A child still running then is killed (SIGKILL) and reaped,
// so no test leaves one behind. Test thread only.
#include <sys/types.h>

#include <chrono>

namespace testsupport {

// True when the child ended by itself within `limit`, with its wait status in `status`;
// false when it had to be killed (`status` is then the kill's).
bool wait_child_or_kill(pid_t pid, std::chrono::seconds limit, int& status);

}  // namespace testsupport
