#include "system/temporary_files.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// A slot is claimed (kWriting) before its path is copied in and published (kMarked)
// after: a signal handler reading it meanwhile sees kWriting and leaves the slot alone.
enum SlotState : int { kFree = 0, kWriting = 1, kMarked = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[kTemporaryFilePathBytes];
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot Slots[kTemporaryFileMarks];

}  // namespace

TemporaryFileMark::TemporaryFileMark(const std::string& path) {
  if (path.empty() || path.size() >= kTemporaryFilePathBytes) return;
  for (int k = 0; k < kTemporaryFileMarks; ++k) {
    int expected = kFree;
    if (!Slots[k].state.compare_exchange_strong(expected, kWriting)) continue;
    std::memcpy(Slots[k].path, path.c_str(), path.size() + 1);
    Slots[k].state.store(kMarked, std::memory_order_release);
    slot_ = k;
    return;
  }
}

TemporaryFileMark::~TemporaryFileMark() {
  if (slot_ >= 0) Slots[slot_].state.store(kFree, std::memory_order_release);
}

void temporary_files_remove_marked() {
  for (Slot& slot : Slots) {
    if (slot.state.load(std::memory_order_acquire) == kMarked) unlink(slot.path);
  }
}
