#pragma once
// The frames "-record" writes, encoded as PNG files by worker tasks while the next frames
// render.
// - At most `limit` frames are being encoded at once and their pixel buffers are
//   recycled, so memory stays flat however long the recording runs; Acquire waits only
//   when every slot is busy (encoding slower than rendering), and no frame is ever
//   dropped.
// - The tasks run in the arena given; the queue waits for them when it goes.
// - Acquire, Submit and WaitAll on one thread (the main loop's); the tasks on workers.
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One recorded frame, written on a worker thread. The task owns its path and pixels
// (bottom row first, as imgSavePNG takes them).
struct RecordedFrameTask {
  std::string path;
  int32_t width = 0;
  int32_t height = 0;
  std::shared_ptr<uint8_t[]> pixels;
  void operator()() const;
};

class RecordedFrameQueue {
 public:
  RecordedFrameQueue(tbb::task_arena& arena, int limit);
  ~RecordedFrameQueue();

  // A pixel buffer of the size for the next frame, once a slot is free.
  std::shared_ptr<uint8_t[]> Acquire(size_t bytes);
  // Hands the task to the workers; its buffer comes back when it is written.
  void Submit(RecordedFrameTask task);
  void WaitAll();
  int InFlight();

 private:
  void Release(const std::shared_ptr<uint8_t[]>& buffer);

  tbb::task_arena& arena_;
  tbb::task_group tasks_;
  const int limit_;
  std::mutex mutex_;
  std::condition_variable slot_free_;
  int in_flight_ = 0;
  size_t buffer_bytes_ = 0;
  std::vector<std::shared_ptr<uint8_t[]>> free_buffers_;
};
