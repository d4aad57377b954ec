#include "app/recorded_frame_queue.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "engine/api/image/image.h"

void RecordedFrameTask::operator()() const {
  std::printf("dumping frame to:%s\n", path.c_str());
  imgSavePNG(path, pixels.get(), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

RecordedFrameQueue::RecordedFrameQueue(tbb::task_arena& arena, int limit)
    : arena_(arena), limit_(std::max(limit, 1)) {}

RecordedFrameQueue::~RecordedFrameQueue() { WaitAll(); }

std::shared_ptr<uint8_t[]> RecordedFrameQueue::Acquire(size_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  slot_free_.wait(lock, [&] { return in_flight_ < limit_; });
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
  arena_.execute([&] {
    tasks_.run([this, task = std::move(task)] {
      task();
      Release(task.pixels);
    });
  });
}

void RecordedFrameQueue::WaitAll() {
  arena_.execute([&] { tasks_.wait(); });
}

int RecordedFrameQueue::InFlight() {
  std::lock_guard<std::mutex> lock(mutex_);
  return in_flight_;
}

void RecordedFrameQueue::Release(const std::shared_ptr<uint8_t[]>& buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  --in_flight_;
  // Sized for the current frames only; a buffer of an older size is dropped.
  if (buffer && free_buffers_.size() < static_cast<size_t>(limit_)) free_buffers_.push_back(buffer);
  slot_free_.notify_one();
}
