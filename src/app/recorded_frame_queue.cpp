#include "app/recorded_frame_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "engine/api/image/image.h"
#include "system/quit_signal.h"

namespace {

// How often a wait for a slot looks at the quit signal: a signal handler cannot wake a
// condition variable.
constexpr std::chrono::milliseconds kQuitPoll{50};

}  // namespace

bool RecordedFrameTask::operator()() const {
  if (!imgSavePNG(path, pixels.get(), static_cast<uint32_t>(width), static_cast<uint32_t>(height))) return false;
  std::printf("dumping frame to:%s\n", path.c_str());
  return true;
}

RecordedFrameQueue::RecordedFrameQueue(tbb::task_arena& arena, int limit)
    : arena_(arena), limit_(std::max(limit, 1)), has_workers_(arena.max_concurrency() > 1) {}

RecordedFrameQueue::~RecordedFrameQueue() { WaitAll(); }

std::shared_ptr<uint8_t[]> RecordedFrameQueue::Acquire(size_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (in_flight_ >= limit_) {
    if (quit_signal_received()) return nullptr;
    if (!waiting_.empty()) {
      // No worker has taken it: this thread would only wait for one that may never come.
      lock.unlock();
      WriteOldestWaiting();
      lock.lock();
      continue;
    }
    slot_free_.wait_for(lock, kQuitPoll);
  }
  ++in_flight_;
  if (bytes != buffer_bytes_) {
    free_buffers_.clear();
    buffer_bytes_ = bytes;
  }
  if (free_buffers_.empty()) return std::shared_ptr<uint8_t[]>(new uint8_t[bytes]());
  std::shared_ptr<uint8_t[]> buffer = std::move(free_buffers_.back());
  free_buffers_.pop_back();
  return buffer;
}

void RecordedFrameQueue::Submit(RecordedFrameTask task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(task));
    ++submitted_;
  }
  if (!has_workers_) return;
  // One worker task per frame; each writes whichever frame is oldest by the time it runs,
  // and finds none when Acquire wrote it first.
  arena_.execute([&] { tasks_.run([this] { WriteOldestWaiting(); }); });
}

void RecordedFrameQueue::WaitAll() {
  while (WriteOldestWaiting()) {
  }
  arena_.execute([&] { tasks_.wait(); });
}

int RecordedFrameQueue::InFlight() {
  std::lock_guard<std::mutex> lock(mutex_);
  return in_flight_;
}

uint64_t RecordedFrameQueue::Submitted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return submitted_;
}

uint64_t RecordedFrameQueue::Failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

bool RecordedFrameQueue::WriteOldestWaiting() {
  RecordedFrameTask task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.empty()) return false;
    task = std::move(waiting_.front());
    waiting_.pop_front();
  }
  const bool written = task();
  Release(task.pixels, static_cast<size_t>(task.width) * task.height * 4, written);
  return true;
}

void RecordedFrameQueue::Release(const std::shared_ptr<uint8_t[]>& buffer, size_t bytes, bool written) {
  std::lock_guard<std::mutex> lock(mutex_);
  --in_flight_;
  if (!written) ++failed_;
  // Sized for the current frames only; a buffer of an older size (the window was resized
  // while it was written) is dropped, as a smaller one would not hold the next frame.
  if (buffer && bytes == buffer_bytes_ && free_buffers_.size() < static_cast<size_t>(limit_))
    free_buffers_.push_back(buffer);
  slot_free_.notify_one();
}
