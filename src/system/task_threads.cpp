/*
 * Clamps a thread count to the current arena's concurrency and the process-wide limit.
 */
#include "system/task_threads.h"

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>

int task_threads_allowed(int wanted) {
  const size_t limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  const int allowed = std::min(tbb::this_task_arena::max_concurrency(), static_cast<int>(std::max<size_t>(limit, 1)));
  // A wanted of 0 gives 1; 8 with 4 allowed gives 4.
  return std::max(1, std::min(wanted, allowed));
}
