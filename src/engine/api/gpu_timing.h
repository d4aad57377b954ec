#pragma once
// GPU timing scopes and the profiler that reads their timestamps back each frame.

class GpuQueryProfiler {
 public:
  // Reads the timestamps written two frames ago into per-scope durations.
  void ReadResults();
};

GpuQueryProfiler& gpu_query_profiler();
