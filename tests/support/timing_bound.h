#pragma once
// Timing bounds that hold on a loaded machine. One wall-clock sample of a run fails its
// bound whenever the machine happens to stall that run; so a run that is over its bound
// is made again, up to `tries` runs in all, and the bound holds once any run keeps it.
// A fault that makes the work itself slower is over the bound on every run and still
// fails. Each run checks everything else it checks as before (those checks must hold on
// every run). Test thread only.
#include <cstdio>
#include <functional>

namespace testsupport {

// Calls `run` with the run's number (0 first) until it answers true, at most `tries`
// times; true when one run answered true. A run over its bound is announced on stdout.
inline bool within_bound_in_one_of(int tries, const std::function<bool(int)>& run) {
  for (int i = 0; i < tries; ++i) {
    if (run(i)) return true;
    if (i + 1 < tries) {
      std::printf("run %d of %d was over its time bound; once more, in case the machine stalled it\n", i + 1, tries);
      std::fflush(stdout);  // before the next run forks
    }
  }
  return false;
}

}  // namespace testsupport
