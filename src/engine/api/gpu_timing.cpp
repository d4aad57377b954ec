/*
 * Times named stretches of GPU work by bracketing each with two timestamp queries and turning the
 * pair into a duration in microseconds. Opening a scope picks a name not yet used in the frame and
 * writes its opening timestamp; closing it writes the second one, with the opening's list position
 * as parent. Both land in frame_list_, the order of this frame, which ReadResults matches with the
 * counters of the oldest pool before it empties the list. CreateQueryPools must have run for
 * anything to be timed, and a scope must close before the next ReadResults, because its opening
 * position is an index into that list.
 */
#include "engine/api/gpu_timing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// The scope name with "_" and a number; at most 255 characters, so long names lose
// their tail rather than the number.
std::string numbered_name(const std::string& name, int number) {
  // Number 12 gives a suffix of 3 characters, so at most 252 characters of the name are kept.
  const std::string suffix = fmt::format("_{0}", number);
  return name.substr(0, 255 - suffix.size()) + suffix;
}

}  // namespace

GpuQueryProfiler& gpu_query_profiler() {
  static GpuQueryProfiler profiler;
  return profiler;
}

void GpuQueryProfiler::CreateQueryPools(uint32_t slot_count) {
  VkDevice device = vulkanDevice();
  if (!device || slot_count == 0) return;
  const auto& families = vulkanState().device->queue_family_properties;
  // A queue family with zero valid timestamp bits cannot write timestamps. query_pools_ then stays
  // empty, which the other methods take as timing being off.
  if (vulkanState().graphics_queue_family >= families.size() ||
      families[vulkanState().graphics_queue_family].timestampValidBits == 0) {
    LOG_WARNING_AT("GpuQueryProfiler::CreateQueryPools", "The graphics queue writes no timestamps: GPU timing off");
    return;
  }
  query_pools_.assign(slot_count, VK_NULL_HANDLE);
  for (uint32_t slot = 0; slot < slot_count; ++slot) {
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = kGpuTimestampsPerPool;
    if (!VK_CHECKED("grd_context", vkCreateQueryPool(device, &info, nullptr, &query_pools_[slot]))) {
      // One failed pool gives up all of them. Slots not reached yet are still null and are
      // skipped, and the emptied vector turns timing off as a whole.
      for (VkQueryPool pool : query_pools_) {
        if (pool) vkDestroyQueryPool(device, pool, nullptr);
      }
      query_pools_.clear();
      return;
    }
    // A query must be reset before its first write. Later resets are done in ReadResults, one pool
    // per frame.
    vkResetQueryPool(device, query_pools_[slot], 0, kGpuTimestampsPerPool);
    GFXAPI::SetDebugName(VK_OBJECT_TYPE_QUERY_POOL, reinterpret_cast<uint64_t>(query_pools_[slot]),
                         fmt::format("TimestampQueryPool:{0}", slot).c_str());
  }
  current_pool_ = 0;
  slot_count_ = slot_count;
}

void GpuQueryProfiler::Shutdown() {
  VkDevice device = vulkanDevice();
  for (VkQueryPool pool : query_pools_) {
    if (device && pool) vkDestroyQueryPool(device, pool, nullptr);
  }
  query_pools_.clear();
  // Entry names point into strings owned by timestamps_, and frame_list_ points to its records, so
  // these three must be emptied together.
  entries_.fill(GpuTimingEntry{});
  entry_count_ = 0;
  scope_stack_.clear();
  timestamps_.clear();
  frame_list_.clear();
  frame_names_.clear();
  next_numbers_.clear();
  current_pool_ = 0;
  slot_count_ = 0;
  frames_read_ = 0;
  next_query_index_ = 0;
  warned_full_ = false;
  results_.clear();
}

bool GpuQueryProfiler::CanIndex(const std::string& a, const std::string& b) const {
  // With next_query_index_ at 4095 and two unseen names, 4095 + 2 = 4097 exceeds 4096 and the
  // answer is false. Two known names need nothing and fit even when the pool is full.
  int32_t needed = 0;
  if (!timestamps_.count(a)) ++needed;
  if (!timestamps_.count(b)) ++needed;
  return next_query_index_ + needed <= kGpuTimestampsPerPool;
}

void GpuQueryProfiler::WarnPoolFull(const std::string& name) {
  if (warned_full_) return;
  warned_full_ = true;
  LOG_WARNING_AT("GpuQueryProfiler::WriteTimestamp",
                 "All %d timestamp queries are taken: <%s> and later new names are not timed",
                 kGpuTimestampsPerPool, name.c_str());
}

int32_t GpuQueryProfiler::WriteTimestamp(GFXAPI::CommandContext* context, const std::string& name,
                                         int32_t parent) {
  if (query_pools_.empty() || !context) return -1;
  // A query may be written once per pool use; a second write of the name this frame
  // would hit a query that was not reset.
  if (frame_names_.count(name)) return -1;
  // A parent must be a position already in the list, so a closing timestamp can never come first
  // in a frame.
  if (parent >= static_cast<int32_t>(frame_list_.size())) return -1;
  // ReadResults fills one element of entries_ per list position, so the list must not outgrow that
  // array.
  if (frame_list_.size() >= static_cast<size_t>(kGpuTimestampsPerPool)) {
    WarnPoolFull(name);
    return -1;
  }
  VkCommandBuffer command_buffer = context->CommandBuffer();
  if (!command_buffer) return -1;

  auto found = timestamps_.find(name);
  if (found == timestamps_.end()) {
    if (next_query_index_ >= kGpuTimestampsPerPool) {
      WarnPoolFull(name);
      return -1;
    }
    // The record lives on the heap until Shutdown, so the pointers in frame_list_ and the entry
    // names stay valid while the map grows.
    auto record = std::make_unique<GpuTimestamp>();
    record->name = name;
    record->query_index = next_query_index_++;
    found = timestamps_.emplace(name, std::move(record)).first;
  }
  GpuTimestamp* record = found->second.get();
  // An opening is written before its scope is pushed and a closing after the pop, so both ends of
  // a properly nested scope get the same depth.
  record->depth = static_cast<int32_t>(scope_stack_.size());
  record->parent = parent;
  // Bottom of pipe takes the time once the commands submitted before it have completed.
  vkCmdWriteTimestamp(command_buffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query_pools_[current_pool_],
                      static_cast<uint32_t>(record->query_index));
  frame_list_.push_back(record);
  frame_names_.insert(name);
  return parent == -1 ? static_cast<int32_t>(frame_list_.size()) - 1 : parent;
}

void GpuQueryProfiler::OpenScope(GFXAPI::CommandContext* context, GpuQueryScope* scope, const std::string& name,
                                 bool push) {
  // A name already measured this frame (closed, or still open) takes the next free
  // number, so two scopes never share a query within one pool use.
  std::string unique = name;
  // A scope that is still open has only written its opening name, so both names are looked up.
  // Three timed scopes called draw in one frame become draw, draw_1 and draw_2.
  if (frame_names_.count(unique) || frame_names_.count(unique + "_opening")) {
    int& number = next_numbers_.try_emplace(name, 1).first->second;
    do {
      unique = numbered_name(name, number++);
    } while (frame_names_.count(unique) || frame_names_.count(unique + "_opening"));
  }
  scope->name_ = unique;
  scope->opening_position_ = -1;
  if (!query_pools_.empty()) {
    const std::string opening = unique + "_opening";
    if (CanIndex(opening, unique)) {
      scope->opening_position_ = WriteTimestamp(context, opening, -1);
    } else {
      WarnPoolFull(unique);
    }
  }
  scope->pushed_ = push;
  if (push) PushScope();
}

void GpuQueryProfiler::ReadResults() {
  if (query_pools_.empty()) {
    frame_list_.clear();
    frame_names_.clear();
    next_numbers_.clear();
    entry_count_ = 0;
    return;
  }
  VkDevice device = vulkanDevice();
  // Nanoseconds per tick, fraction dropped.
  const uint64_t period = static_cast<uint64_t>(vulkanState().device->properties.limits.timestampPeriod);
  const float scale = static_cast<float>(period) * 0.001f;
  // Query indices are handed out without gaps, one per name, so one result per name covers each
  // query_index.
  const uint32_t names = static_cast<uint32_t>(timestamps_.size());

  // The pool written two frames ago, without waiting; unfinished queries stay 0.
  results_.assign(names, 0);
  // The first slot_count_ calls read nothing, since no pool is old enough yet. With three slots
  // and current_pool_ at 2, the pool read is (2 + 1) % 3 = 0.
  if (frames_read_ >= slot_count_ && names > 0) {
    const uint32_t slot = (current_pool_ + 1) % slot_count_;
    vkGetQueryPoolResults(device, query_pools_[slot], 0, names, names * sizeof(uint64_t), results_.data(),
                          sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
  }

  // Times in whole microseconds; only closing timestamps name an entry.
  const int32_t count = static_cast<int32_t>(frame_list_.size());
  for (int32_t k = 0; k < count; ++k) {
    GpuTimestamp* record = frame_list_[k];
    record->time = static_cast<uint64_t>(static_cast<double>(results_[record->query_index]) * scale);
    entries_[k].name = record->parent < 0 ? nullptr : record->name.c_str();
    entries_[k].depth = record->depth;
  }

  // Durations against the opening (closing records) or the previous timestamp.
  for (int32_t k = 1; k < count; ++k) {
    // Take A_opening at 100, B_opening at 150, B at 400 and A at 600. B closes against position 1
    // and gets 250, A closes against position 0 and gets 500. B_opening first gets 50, the gap
    // since A_opening, until B's closing overwrites it.
    const GpuTimestamp* record = frame_list_[k];
    const bool closing = record->parent >= 0 && record->parent < k;
    const GpuTimestamp* reference = frame_list_[closing ? record->parent : k - 1];
    // A query read as 0 (not finished) must not wrap into a huge duration.
    const uint64_t duration = record->time > reference->time ? record->time - reference->time : 0;
    GpuTimingEntry& entry = entries_[k];
    entry.duration = duration;
    // The history belongs to the list position, not to the name: a different scope at the same
    // position continues the same ring.
    entry.history[entry.history_pos] = duration;
    entry.history_pos = (entry.history_pos + 1) % kGpuTimingHistory;
    // The mean divides by all 16 slots, filled or not: a first duration of 1600 in an empty
    // history gives an average of 100. A duration of 100 or less sets idle_countdown to 25, and 25
    // longer frames in a row bring it down to 0.
    if (duration > 100) {
      uint64_t sum = 0;
      uint64_t maximum = 0;
      for (uint64_t value : entry.history) {
        sum += value;
        maximum = std::max(maximum, value);
      }
      entry.average = sum / kGpuTimingHistory;
      entry.maximum = maximum;
      entry.idle_countdown = std::max(entry.idle_countdown - 1, 0);
    } else {
      entry.average = 0;
      entry.maximum = 0;
      entry.idle_countdown = 25;
    }
    // The figures move to the opening's position, so scopes are listed in the order they opened.
    // The closing entry loses its name and is not shown a second time.
    if (closing) {
      GpuTimingEntry& opening = entries_[record->parent];
      opening.name = entry.name;
      opening.duration = entry.duration;
      opening.average = entry.average;
      opening.maximum = entry.maximum;
      opening.depth = entry.depth;
      opening.idle_countdown = entry.idle_countdown;
      entry.name = nullptr;
    }
  }

  // The next slot's pool is reset from the host for the coming frame.
  ++frames_read_;
  entry_count_ = count;
  // This steps to the very pool that was read above, so its results must be fetched before the
  // reset wipes them.
  current_pool_ = (current_pool_ + 1) % slot_count_;
  vkResetQueryPool(device, query_pools_[current_pool_], 0, kGpuTimestampsPerPool);
  frame_list_.clear();
  frame_names_.clear();
  next_numbers_.clear();
}

const GpuTimingEntry* GpuQueryProfiler::FindEntry(const std::string& name) const {
  for (int32_t k = 0; k < entry_count_; ++k) {
    // Entries without a name are closings, or openings whose scope did not close in the frame.
    if (entries_[k].name && name == entries_[k].name) return &entries_[k];
  }
  return nullptr;
}

// --- GpuQueryScope -----------------------------------------------------------------------

void GpuQueryScope::Begin(GFXAPI::CommandContext* context, const std::string& name, bool push) {
  // Reusing a scope that is still open closes its earlier region first.
  End();
  // The pointer is kept for the closing timestamp, so the context must outlive the scope's End.
  context_ = context;
  owns_context_ = false;
  open_ = true;
  gpu_query_profiler().OpenScope(context, this, name, push);
}

void GpuQueryScope::BeginStandalone(const std::string& name, bool push) {
  End();
  context_ = nullptr;
  owns_context_ = true;
  open_ = true;
  // A context of its own: nested into the open context's buffer when there is one,
  // else a buffer submitted at its end.
  GFXAPI::CommandContext context;
  // This context ends before the method returns; End makes a second one for the closing timestamp.
  context.BeginRender();
  gpu_query_profiler().OpenScope(&context, this, name, push);
  context.EndRender();
}

void GpuQueryScope::End() {
  if (!open_) return;
  // Cleared first, so that the destructor does nothing after an explicit End.
  open_ = false;
  GpuQueryProfiler& profiler = gpu_query_profiler();
  // The pop comes before the check for a timed opening, because an untimed scope was pushed as
  // well.
  if (pushed_) profiler.PopScope();
  pushed_ = false;
  if (opening_position_ < 0) return;
  if (owns_context_) {
    GFXAPI::CommandContext context;
    context.BeginRender();
    profiler.WriteTimestamp(&context, name_, opening_position_);
    context.EndRender();
  } else {
    profiler.WriteTimestamp(context_, name_, opening_position_);
  }
}
