// The recorded-frame queue on real PNG files: with no worker thread every frame is still
// written, oldest first, within its slots; a wait for a slot hears a quit signal; a frame
// that cannot be written is counted and not announced; a buffer of an earlier frame size
// is never handed out for a larger frame. The cases that could hang run in a child
// process with a watchdog.
#include <gtest/gtest.h>
#include <signal.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/recorded_frame_queue.h"
#include "support/golden.h"
#include "support/hook_scope.h"
#include "support/test_dirs.h"
#include "system/hooks.h"
#include "system/quit_signal.h"
#include "system/task_threads.h"

namespace {

namespace fs = std::filesystem;

// Ends the child with exit code 3 should it still run after `seconds` (a hang).
void watchdog(int seconds) {
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::_Exit(3);
  }).detach();
}

// A frame of 4 by 2 pixels, all of the colour frame k is known by.
RecordedFrameTask frame_task(RecordedFrameQueue& queue, const fs::path& path, int k) {
  RecordedFrameTask task;
  task.path = path.string();
  task.width = 4;
  task.height = 2;
  task.pixels = queue.Acquire(4 * 2 * 4);
  if (!task.pixels) return task;
  for (int i = 0; i < 8; ++i) {
    uint8_t* p = task.pixels.get() + i * 4;
    p[0] = static_cast<uint8_t>(20 * k);
    p[1] = static_cast<uint8_t>(255 - 20 * k);
    p[2] = 7;
    p[3] = 255;
  }
  return task;
}

fs::path frame_path(const fs::path& dir, int k) { return dir / ("frame" + std::to_string(k) + ".png"); }

class RecordedFrameQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dir_ = testsupport::fresh_dir();
  }
  fs::path dir_;
};

// An arena of one thread has no workers (a process allowed one CPU): the frames were
// never written and the third Acquire waited forever. Each Acquire beyond the two slots
// now writes the oldest frame itself.
TEST_F(RecordedFrameQueueTest, WithoutWorkersEveryFrameIsWrittenOldestFirstWithinItsSlots) {
  constexpr int kFrames = 7;
  EXPECT_EXIT(
      {
        watchdog(30);
        tbb::task_arena arena(1);
        RecordedFrameQueue queue(arena, 2);
        for (int k = 0; k < kFrames; ++k) {
          RecordedFrameTask task = frame_task(queue, frame_path(dir_, k), k);
          if (!task.pixels || queue.InFlight() > 2) std::_Exit(4);
          // The slot was freed by writing the frame two before this one.
          if (k >= 2 && !fs::exists(frame_path(dir_, k - 2))) std::_Exit(5);
          queue.Submit(std::move(task));
        }
        queue.WaitAll();
        std::_Exit(queue.InFlight() == 0 && queue.Failed() == 0 && queue.Submitted() == kFrames ? 0 : 6);
      },
      testing::ExitedWithCode(0), "")
      << "3: hung; 4: no buffer, or more frames in flight than slots; 5: an older frame not written; 6: counts";
  for (int k = 0; k < kFrames; ++k) {
    testsupport::RgbaImage image;
    std::string error;
    ASSERT_TRUE(testsupport::read_png_rgba(frame_path(dir_, k), image, error)) << error;
    ASSERT_EQ(image.width, 4u);
    EXPECT_EQ(image.pixels[0], 20 * k) << k;
    EXPECT_EQ(image.pixels[1], 255 - 20 * k) << k;
  }
}

std::atomic<int> HeldWrites{0};
std::atomic<bool> ReleaseWrites{false};

// Holds every write before its rename until released: a worker busy with a frame.
void hold_write(const std::string&) {
  ++HeldWrites;
  while (!ReleaseWrites.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Every slot taken by a frame a worker is writing (held here): the wait for the next slot
// ends on SIGTERM, with no buffer, where it once waited for the slot however long.
TEST_F(RecordedFrameQueueTest, AWaitForASlotEndsOnAQuitSignal) {
  if (task_threads_allowed(2) < 2) GTEST_SKIP() << "needs a worker thread, and the process may use one CPU";
  EXPECT_EXIT(
      {
        watchdog(30);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) signal(signal_number, SIG_DFL);
        quit_signal_install();
        testsupport::HookScope<SystemHookTable> hold(SystemHooks());
        hold.set(&SystemHookTable::file_write_before_rename, hold_write);
        tbb::task_arena arena(2);
        RecordedFrameQueue queue(arena, 1);
        queue.Submit(frame_task(queue, frame_path(dir_, 0), 0));
        for (int waited = 0; HeldWrites.load() == 0; ++waited) {
          if (waited > 2000) std::_Exit(4);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          kill(getpid(), SIGTERM);
        }).detach();
        const bool got_buffer = queue.Acquire(4 * 2 * 4) != nullptr;
        ReleaseWrites = true;
        queue.WaitAll();
        std::_Exit(got_buffer ? 5 : 0);
      },
      testing::ExitedWithCode(0), "")
      << "3: the wait did not end; 4: no worker took the frame; 5: a buffer although no slot was free";
  EXPECT_TRUE(fs::exists(frame_path(dir_, 0))) << "the frame taken is written all the same";
}

// A frame whose folder is missing fails: it is counted, and only the written frames are
// announced, after their write.
TEST_F(RecordedFrameQueueTest, AFailedWriteIsCountedAndNotAnnounced) {
  const fs::path paths[] = {frame_path(dir_, 0), dir_ / "missing" / "frame1.png", frame_path(dir_, 2)};
  tbb::task_arena arena(1);
  RecordedFrameQueue queue(arena, 8);
  testing::internal::CaptureStdout();
  for (int k = 0; k < 3; ++k) queue.Submit(frame_task(queue, paths[k], k));
  queue.WaitAll();
  std::fflush(stdout);
  // The announcements, without the log's lines (on the console in tests).
  std::istringstream captured(testing::internal::GetCapturedStdout());
  std::string out, line;
  while (std::getline(captured, line))
    if (line.rfind("dumping frame to:", 0) == 0) out += line + "\n";
  EXPECT_EQ(queue.Submitted(), 3u);
  EXPECT_EQ(queue.Failed(), 1u);
  EXPECT_EQ(out, "dumping frame to:" + paths[0].string() + "\ndumping frame to:" + paths[2].string() + "\n");
  EXPECT_FALSE(fs::exists(paths[1]));
}

// A frame of 2 by 2 still being written when the frames grow to 4 by 4: its buffer comes
// back afterwards and must not be handed out for a larger frame (whose copy would run
// past its end).
TEST_F(RecordedFrameQueueTest, ABufferOfAnEarlierFrameSizeIsNotHandedOutAgain) {
  tbb::task_arena arena(1);
  RecordedFrameQueue queue(arena, 2);
  RecordedFrameTask small{frame_path(dir_, 0).string(), 2, 2, queue.Acquire(2 * 2 * 4)};
  const std::shared_ptr<uint8_t[]> small_buffer = small.pixels;  // kept, so its address stays its own
  queue.Submit(std::move(small));
  RecordedFrameTask large{frame_path(dir_, 1).string(), 4, 4, queue.Acquire(4 * 4 * 4)};
  queue.Submit(std::move(large));
  queue.WaitAll();
  for (int k = 0; k < 2; ++k) {
    const std::shared_ptr<uint8_t[]> buffer = queue.Acquire(4 * 4 * 4);
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(buffer.get(), small_buffer.get()) << "the 16-byte buffer handed out for 64 bytes";
    std::memset(buffer.get(), 1, 4 * 4 * 4);
  }
}

}  // namespace
