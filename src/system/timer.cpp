/*
 * Measures wall time, process CPU time and the application clock in nanoseconds. Scoped timers and
 * the application clock read the counter through one replaceable function pointer, so a test
 * source moves both, while the process clock and CPU readings bypass it. The application clock and
 * the named nodes live in two file-level globals without a lock, and timerState() hands out the
 * clock's state by reference for callers to change.
 */
#include "system/timer.h"

#include <time.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "system/log.h"

namespace {
int64_t real_counter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
int64_t (*g_counter_source)() = real_counter;
const int64_t g_process_start = real_counter();

// The CPU time of the whole process so far, every thread's, in nanoseconds.
int64_t process_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
}  // namespace

int64_t sys_query_counter() { return g_counter_source(); }
int64_t sys_counter_frequency() { return 1000000000; }
int64_t sys_process_clock_ms() { return (real_counter() - g_process_start) / 1000000; }
void sys_set_counter_source_for_tests(int64_t (*source)()) {
  g_counter_source = source ? source : real_counter;
}

ScopedTimer::ScopedTimer(const char* name) : name_(name ? name : ""), start_(sys_query_counter()) {}

// Delegates first, so the wall start is taken before the CPU start; a CPU start of 0 or more makes
// the destructor log the longer line.
ScopedTimer::ScopedTimer(const char* name, CpuTime) : ScopedTimer(name) { cpu_start_ns_ = process_cpu_ns(); }

ScopedTimer::~ScopedTimer() {
  uint64_t elapsed = static_cast<uint64_t>(sys_query_counter() - start_);
  // Whole milliseconds, rounded down, and the seconds come from them: 1,234,567,890 ns logs as
  // 1234ms and 1.2340s.
  uint32_t ms = static_cast<uint32_t>(elapsed * 1000ull / static_cast<uint64_t>(sys_counter_frequency()));
  float seconds = static_cast<float>(ms) / 1000.0f;
  if (cpu_start_ns_ >= 0) {
    // Sums all threads, so it can exceed the wall time: four threads busy for 100 ms give about
    // 400.
    const int64_t cpu_ms = (process_cpu_ns() - cpu_start_ns_) / 1000000;
    log_printf("[%s : %4d]\"%s : %dms : %.4fs : %dms CPU\"", "~ScopedTimer", __LINE__, name_.c_str(),
               static_cast<int>(ms), static_cast<double>(seconds), static_cast<int>(cpu_ms));
  } else {
    log_printf("[%s : %4d]\"%s : %dms : %.4fs\"", "~ScopedTimer", __LINE__, name_.c_str(), static_cast<int>(ms),
               static_cast<double>(seconds));
  }
  log_end_line();
}

namespace System::Timer {
namespace {
TimerState g_state;
// Nodes sit behind unique_ptr, so the raw pointers handed out survive a rehash; timerResetForTests
// ends them.
std::unordered_map<std::string, std::unique_ptr<TimerNode>> g_nodes;
}  // namespace

TimerState& timerState() { return g_state; }

double timerGetSeconds() {
  return static_cast<double>(sys_query_counter()) / static_cast<double>(sys_counter_frequency());
}

void timerInit() {
  double now = timerGetSeconds();
  // The frame counter keeps running; elapsed frames count from this mark.
  g_state.start_frame = g_state.frame_counter;
  g_state.origin = now;
  g_state.last_sample = now;
  g_state.pause_start = now;
  g_state.origin_set = 1;
}

float timerGetElapsed(float scale) {
  if (g_state.frame_number_mode) {
    // With counter 150, start 100, rate 25 and scale 1 this gives 2 seconds; hold and origin play
    // no part.
    double frames = static_cast<double>(g_state.frame_counter) - g_state.start_frame;
    return static_cast<float>(frames / g_state.frame_rate) * scale;
  }
  double sample;
  if (g_state.hold) {
    // While held, the last sample is reused, so elapsed time stands still unless a caller moves it
    // or the origin.
    sample = g_state.last_sample;
  } else {
    sample = timerGetSeconds();
    g_state.last_sample = sample;
  }
  // Without timerInit the first reading becomes the origin and returns 0.
  if (!g_state.origin_set) {
    g_state.origin = sample;
    g_state.origin_set = 1;
  }
  return static_cast<float>(sample - g_state.origin) * scale;
}

void timerIndependentTiming(float rate) {
  LOG_INFO_AT("System::Timer::timerIndependentTiming", "Enabled framenumber based timers");
  g_state.frame_number_mode = true;
  g_state.frame_rate = rate;
}

TimerNode* timerCreateNode(const char* name) {
  std::string key(name ? name : "");
  if (g_nodes.count(key)) {
    LOG_ERROR("Timer node already created:%s (%s)", key.c_str(), key.c_str());
    // A duplicate yields null, not the existing node.
    return nullptr;
  }
  auto node = std::make_unique<TimerNode>();
  std::memset(node.get(), 0, sizeof(TimerNode));
  std::strncpy(node->name, key.c_str(), sizeof(node->name) - 1);
  node->stamp = timerGetSeconds();
  TimerNode* raw = node.get();
  g_nodes.emplace(key, std::move(node));
  LOG_INFO("Created %s", key.c_str());
  return raw;
}

TimerNode* timerGetFrameNode() {
  auto it = g_nodes.find("frame");
  return it == g_nodes.end() ? nullptr : it->second.get();
}

void timernodeAddValue(TimerNode* node, float sample) {
  if (!node) return;
  node->count += 1;
  // The first 200 samples only set `last`; sample 201 starts the average with a divisor of 1.
  if (node->count > 200) {
    node->sum += static_cast<double>(sample);
    node->average = static_cast<float>(node->sum / (node->count - 200));
  }
  node->last = sample;
}

void timerResetForTests() {
  g_state = TimerState{};
  g_nodes.clear();
}

}  // namespace System::Timer
