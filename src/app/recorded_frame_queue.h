#pragma once
// The frames "-record" writes, encoded as PNG files by worker tasks while the next frames
// render.
// - At most `limit` frames are being encoded or wait for it at once and their pixel
//   buffers are recycled, so memory stays flat however long the recording runs. Acquire
//   returns at once while a slot is free; when none is, it writes the oldest frame that
//   no worker has taken yet itself, and waits only while every frame in flight is being
//   written by a worker. So the frames are written whether or not the arena has workers
//   (a process allowed one CPU has none), oldest first, and no frame is ever dropped.
// - A quit signal (system/quit_signal.h) ends a wait for a slot within moments: Acquire
//   then returns null and no frame is taken. The frames already taken are all written by
//   WaitAll (the destructor's too), on the calling thread where no worker takes them.
// - A frame's console line "dumping frame to:<path>" is printed once its file is
//   written; a frame whose file could not be written (a full disk) has its line in the
//   log (imgSavePNG's) and is counted (Failed).
// - The tasks run in the arena given; the queue waits for them when it goes.
// - Acquire, Submit, WaitAll and the counts on one thread (the main loop's); the tasks on
//   workers.
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One recorded frame. The task owns its path and pixels (bottom row first, as imgSavePNG
// takes them).
struct RecordedFrameTask {
  std::string path;
  int32_t width = 0;
  int32_t height = 0;
  std::shared_ptr<uint8_t[]> pixels;
  // Writes the file; false when it could not be written (the log says why).
  bool operator()() const;
};

class RecordedFrameQueue {
 public:
  RecordedFrameQueue(tbb::task_arena& arena, int limit);
  ~RecordedFrameQueue();

  // A pixel buffer of the size for the next frame, once a slot is free; null when a quit
  // signal came while none was.
  std::shared_ptr<uint8_t[]> Acquire(size_t bytes);
  // Queues the frame of a buffer from Acquire for the workers; its buffer comes back when
  // it is written.
  void Submit(RecordedFrameTask task);
  // Writes every frame submitted and not written yet; returns once all are.
  void WaitAll();
  int InFlight();
  // Frames submitted so far, and those of them whose file could not be written.
  uint64_t Submitted();
  uint64_t Failed();

 private:
  // Writes the oldest frame no one has taken yet, on the calling thread; false when there
  // is none.
  bool WriteOldestWaiting();
  void Release(const std::shared_ptr<uint8_t[]>& buffer, size_t bytes, bool written);

  tbb::task_arena& arena_;
  tbb::task_group tasks_;
  const int limit_;
  // An arena of one thread has no workers: its frames are only written by Acquire and
  // WaitAll, so no worker task is made for them.
  const bool has_workers_;
  std::mutex mutex_;
  std::condition_variable slot_free_;
  int in_flight_ = 0;
  uint64_t submitted_ = 0;
  uint64_t failed_ = 0;
  // Submitted frames no one has begun to write, oldest first.
  std::deque<RecordedFrameTask> waiting_;
  size_t buffer_bytes_ = 0;
  std::vector<std::shared_ptr<uint8_t[]>> free_buffers_;
};
