#include "engine/api/gpu_timing.h"

// Stands in for the timing profiler until it exists: no scope writes timestamps yet.
void GpuQueryProfiler::ReadResults() {}

GpuQueryProfiler& gpu_query_profiler() {
  static GpuQueryProfiler profiler;
  return profiler;
}
