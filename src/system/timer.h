#pragma once
// Application clock, scoped timers and named timer nodes.
// - The clock runs on a monotonic high-resolution counter, or, once
//   timerIndependentTiming() is called (recording), in fixed steps counted in frames;
//   it never leaves frame-number mode.
// - Other services move the clock directly (the timeline seeks, the editor pauses)
//   through timerState(); main thread only.
// - Timer nodes are created once and live for the whole run.
// - A scoped timer logs its block's wall time when the block ends; one made with
//   ScopedTimer::kWithCpuTime also logs the CPU time the whole process spent meanwhile
//   (all its threads), what the block's work cost whatever else the machine was doing.
#include <cstdint>
#include <string>

// Monotonic counter in ticks of counterFrequency() per second.
int64_t sys_query_counter();
int64_t sys_counter_frequency();
// Milliseconds since process start on a monotonic clock: stands in for the C process
// clock, which is wall time on one platform and CPU time on another.
int64_t sys_process_clock_ms();
// Test hook: replace the counter (nullptr restores the real one).
void sys_set_counter_source_for_tests(int64_t (*source)());

class ScopedTimer {
 public:
  enum CpuTime { kWithCpuTime };
  explicit ScopedTimer(const char* name);
  ScopedTimer(const char* name, CpuTime);
  ~ScopedTimer();
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  std::string name_;
  int64_t start_;
  int64_t cpu_start_ns_ = -1;  // -1: the CPU time is not logged
};

namespace System::Timer {

struct TimerState {
  bool frame_number_mode = false;
  float frame_rate = 25.0f;
  int frame_counter = 0;  // frames rendered in frame-number mode
  int start_frame = 0;
  int origin_set = 0;
  double origin = 0.0;
  double last_sample = 0.0;
  double pause_start = 0.0;
  int hold = 0;
};
TimerState& timerState();

struct TimerNode {
  char name[256];
  int count;
  double stamp;
  float average;
  double sum;
  float last;
};

double timerGetSeconds();
void timerInit();
float timerGetElapsed(float scale);
void timerIndependentTiming(float rate);
TimerNode* timerCreateNode(const char* name);
TimerNode* timerGetFrameNode();
void timernodeAddValue(TimerNode* node, float sample);

// Test hook: back to the state at program start, no nodes.
void timerResetForTests();

}  // namespace System::Timer
