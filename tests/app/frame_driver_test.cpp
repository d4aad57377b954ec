// The frame driver's device-free paths: the end of the production in player mode
// (nothing is rendered past 310 s; past 328.3 s the process ends).
// Rendering itself is covered by frame_driver_gpu.cpp on a real device.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/frame_driver.h"
#include "app/main_loop.h"
#include "support/core_fixture.h"
#include "engine/core/project_context.h"
#include "support/test_dirs.h"
#include "support/wav_bytes.h"
#include "system/app_state.h"
#include "system/audio.h"
#include "system/timer.h"
#include "timeline/sequencer.h"

namespace {

class FrameDriverTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    cmdline_store({"solvane"});  // player mode
    project_contexts_reset_for_tests();
    sequencer_reset_for_tests();
    frame_driver_reset_for_tests();
    System::Timer::timerResetForTests();
    QuitRequested = false;
  }
  void TearDown() override {
    frame_driver_reset_for_tests();
    sequencer_reset_for_tests();
    audioShutdown();
    sys_set_counter_source_for_tests(nullptr);
    project_contexts_reset_for_tests();
    System::Timer::timerResetForTests();
    QuitRequested = false;
    CoreTest::TearDown();
  }
  // The player's clock: the timeline's frame (hundredths), or the music position.
  static void PlayAt(int timeline_frame, bool music) {
    Sequencer::GetSequence().exportTimeToGlobal = true;
    Sequencer::SyncToAudio = music;
    if (music) {
      // Without music the position is the application clock: in frame-number mode
      // at 100 frames per second it reads timeline_frame / 100 exactly.
      System::Timer::timerIndependentTiming(100.0f);
      System::Timer::timerState().frame_counter = timeline_frame;
    } else {
      Sequencer::GetSequence().currentFrame = timeline_frame;
    }
  }
};

TEST_F(FrameDriverTest, PastThreeHundredTenSecondsThePlayerFinishesWithoutRendering) {
  struct Row {
    const char* what;
    int frame;
    bool music;
  };
  const std::vector<Row> rows = {
      {"timeline at 310.005 s", 31000, false},
      {"music at 310 s + 5 ms", 31000, true},
      {"timeline at 328.295 s: still running", 32829, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    System::Timer::timerResetForTests();
    QuitRequested = false;
    PlayAt(row.frame, row.music);
    const int frame_number = FrameNumber;
    testing::internal::CaptureStdout();
    main_frame_callback();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Finished!\n");
    EXPECT_TRUE(QuitRequested) << "the loop ends after this iteration";
    EXPECT_EQ(FrameNumber, frame_number) << "nothing rendered";
    ASSERT_NE(System::Timer::timerGetFrameNode(), nullptr);
    EXPECT_EQ(System::Timer::timerGetFrameNode()->count, 1) << "the frame is timed all the same";
  }
}

int64_t g_now = 0;  // nanoseconds
int64_t test_counter() { return g_now; }

// A short track plays on in silence: sought to 309.9 s, a 2 s track still gives the
// time, and the production finishes once that passes 310 s.
TEST_F(FrameDriverTest, AShortTrackSoughtNearTheEndPlaysOnToFinished) {
  g_now = 1000000000;
  sys_set_counter_source_for_tests(test_counter);
  ASSERT_EQ(audioInit(AudioOutput::Clock), AudioOutput::Clock);
  testsupport::write_file(dir_ / "assets/music/two_seconds.wav", audiotest::s16_mono_wav(22050, 44100));
  Sequencer::AudioTrackName = "music/two_seconds.wav";
  Sequencer::GetSequence().exportTimeToGlobal = true;
  Sequencer::SyncToAudio = true;
  InitAudioTrack();
  EXPECT_TRUE(Sequencer::AudioLoaded);
  Sequencer::GetSequence().SetFrame(30990);
  EXPECT_NEAR(MusicPositionSeconds(), 309.9, 1e-4);
  g_now += 100000000;
  EXPECT_NEAR(MusicPositionSeconds(), 310.0, 1e-4);
  testing::internal::CaptureStdout();
  main_frame_callback();  // at 310.005 s
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Finished!\n");
  EXPECT_TRUE(QuitRequested);
}

TEST_F(FrameDriverTest, PastTheEndOfTheMusicTheProcessEndsAtOnceWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string out = (dir_ / "child_stdout.txt").string();
  const std::string callback_ran = (dir_ / "exit_callback_ran").string();
  exit_callbacks_add([callback_ran] { testsupport::write_file(callback_ran, "ran"); });
  PlayAt(32840, false);  // 328.405 s
  EXPECT_EXIT(
      {
        std::freopen(out.c_str(), "w", stdout);
        main_frame_callback();
        std::fprintf(stdout, "still running\n");
        std::fflush(stdout);
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(testsupport::read_file(out), "Finished!\n") << "printed and flushed before the end";
  EXPECT_FALSE(std::filesystem::exists(callback_ran)) << "no exit callbacks";
  exit_callback_list().clear();
}

}  // namespace
