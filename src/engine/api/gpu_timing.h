#pragma once
// GPU timing scopes and the profiler that reads their timestamps back each frame.
// - A GpuQueryScope writes a timestamp under "<name>_opening" when it opens and one
//   under "<name>" when it closes, into the command buffer of a command context.
// - Every distinct timestamp name gets a fixed query index the first time it is
//   written; the same index in each of the three per-slot pools and in every frame.
//   Indices are never recycled: once the pool's 4096 indices are taken, scopes with
//   new names are not timed (one warning), names already known keep working.
// - At each frame boundary (ReadResults, from DeviceContext::BeginFrame) the pool
//   written two frames earlier is read without waiting, turned into one entry per
//   position of this frame's timestamp list, and reset from the host for the coming
//   frame. The entry at a scope's opening position carries its name and GPU time;
//   queries the GPU has not finished read as 0.
// - Without query pools (no device, or a queue that cannot write timestamps) scopes
//   record nothing.
// - Main thread only.
#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace GFXAPI {
class CommandContext;
}

inline constexpr int32_t kGpuTimestampsPerPool = 4096;
inline constexpr int32_t kGpuTimingHistory = 16;

struct GpuTimestamp {
  int32_t depth = 0;    // scope-stack size when written
  int32_t parent = -1;  // -1 for an opening timestamp, else its opening's list position
  uint64_t time = 0;    // microseconds, filled when read back
  std::string name;
  int32_t query_index = 0;
};

struct GpuTimingEntry {
  const char* name = nullptr;  // null when the entry is not to be shown
  uint64_t duration = 0;       // microseconds
  uint64_t average = 0;        // mean of the history, 0 while the scope is short
  uint64_t maximum = 0;
  uint64_t history[kGpuTimingHistory] = {};
  int32_t history_pos = 0;
  int32_t depth = 0;
  int32_t idle_countdown = 0;
};

class GpuQueryScope;

class GpuQueryProfiler {
 public:
  // One pool of 4096 timestamp queries per slot, reset from the host; slot 0 current.
  void CreateQueryPools(uint32_t slot_count);
  // Destroys the pools and forgets every name (the device is going away).
  void Shutdown();

  void OpenScope(GFXAPI::CommandContext* context, GpuQueryScope* scope, const std::string& name, bool push);
  // Writes a timestamp under name into the context's command buffer. Answers the
  // position of an opening timestamp (parent -1) in this frame's list, else parent;
  // -1 when nothing was written.
  int32_t WriteTimestamp(GFXAPI::CommandContext* context, const std::string& name, int32_t parent);
  void PushScope() { scope_stack_.emplace_back(); }
  void PopScope() {
    if (!scope_stack_.empty()) scope_stack_.pop_back();
  }
  // Reads the timestamps written two frames ago into per-scope durations; see above.
  void ReadResults();

  // The editor's view: entries 0 .. EntryCount() - 1 belong to the frame just ended.
  const GpuTimingEntry* Entries() const { return entries_.data(); }
  int32_t EntryCount() const { return entry_count_; }
  // The entry of the scope measured under that name in the frame just ended, or null.
  const GpuTimingEntry* FindEntry(const std::string& name) const;
  int32_t NameCount() const { return static_cast<int32_t>(timestamps_.size()); }
  bool HasPools() const { return !query_pools_.empty(); }

 private:
  // Whether every name can have a query index (known, or a free index for each).
  bool CanIndex(const std::string& a, const std::string& b) const;
  void WarnPoolFull(const std::string& name);

  std::array<GpuTimingEntry, kGpuTimestampsPerPool> entries_{};
  int32_t entry_count_ = 0;
  std::deque<std::string> scope_stack_;
  std::unordered_map<std::string, std::unique_ptr<GpuTimestamp>> timestamps_;
  std::vector<GpuTimestamp*> frame_list_;
  std::unordered_set<std::string> frame_names_;
  // Per name opened this frame, the number its next repeat tries first: the numbers are
  // taken in turn, so a name opened thousands of times in one frame (the prewarm of many
  // projects) does not try every number taken before it.
  std::unordered_map<std::string, int> next_numbers_;
  std::vector<VkQueryPool> query_pools_;
  uint32_t current_pool_ = 0;
  uint32_t slot_count_ = 0;
  uint32_t frames_read_ = 0;
  int32_t next_query_index_ = 0;
  bool warned_full_ = false;
  std::vector<uint64_t> results_;
};

// The one profiler of the device context.
GpuQueryProfiler& gpu_query_profiler();

// A timed region of GPU work; closed by End or the destructor. A scope that could not
// be timed (no pools, the pool full) still keeps the nesting depth right.
class GpuQueryScope {
 public:
  GpuQueryScope() = default;
  ~GpuQueryScope() { End(); }
  GpuQueryScope(const GpuQueryScope&) = delete;
  GpuQueryScope& operator=(const GpuQueryScope&) = delete;

  // Opens with the timestamps recorded into context (its parent's buffer when nested).
  void Begin(GFXAPI::CommandContext* context, const std::string& name, bool push = true);
  // Opens with the timestamps recorded through plain contexts of the scope's own: into
  // the open context's buffer when there is one, else a buffer submitted at once.
  void BeginStandalone(const std::string& name, bool push = true);
  // Pops the stack when pushed and writes the closing timestamp; once.
  void End();

  const std::string& Name() const { return name_; }
  int32_t OpeningPosition() const { return opening_position_; }

 private:
  friend class GpuQueryProfiler;

  GFXAPI::CommandContext* context_ = nullptr;
  bool owns_context_ = false;
  bool open_ = false;
  bool pushed_ = false;
  std::string name_;
  int32_t opening_position_ = -1;  // -1: not timed
};
