// The music and the timeline's clock: the seeks of Sequence::SetFrame, the settling and
// the loop of Sequencer::SyncFrame, "Start" after a failed open and the Space key's
// pause, with the music on the audio layer's own clock and the application timer both
// reading an injected counter, so every reading is exact.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "support/wav_bytes.h"
#include "system/audio.h"
#include "system/timer.h"
#include "timeline/timeline_fixture.h"

namespace {

int64_t g_now = 0;  // nanoseconds
int64_t test_counter() { return g_now; }

constexpr int kAnyFrame = INT_MIN;
const double kAnyTime = std::nan("");

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class MusicTest : public TimelineTest {
 protected:
  void SetUp() override {
    TimelineTest::SetUp();
    sys_set_counter_source_for_tests(test_counter);
    Restart();
  }
  void TearDown() override {
    sequencer_reset_for_tests();
    audioShutdown();
    System::Timer::timerResetForTests();
    sys_set_counter_source_for_tests(nullptr);
    TimelineTest::TearDown();
  }
  // No music, no output chosen, the timer started at 0 (as start-up leaves it), and the
  // log file begun afresh by the next line.
  static void Restart() {
    log_reset_for_tests();
    sequencer_reset_for_tests();
    audioShutdown();
    g_now = 1000000000;
    System::Timer::timerResetForTests();
    System::Timer::timerInit();
  }
};

// A two-second track, 22,050 Hz mono: a 1/100 s frame starts between two samples.
std::string two_second_track() { return audiotest::s16_mono_wav(22050, 44100); }

TEST_F(MusicTest, SetFrameAndSyncFrameMoveTheTimelineAndItsClock) {
  enum class Music { None, Track, Missing };
  enum class Do {
    Start,     // InitAudioTrack, as player start-up and the window's "Start" do
    PutTrack,  // the track's file appears
    SetFrame,  // Sequence::SetFrame(value)
    Settle,    // Sequencer::SyncFrame
    Wait,      // value milliseconds pass
    Space,     // Sequencer::TogglePause
  };
  struct Step {
    Do action;
    int value;
    int frame;     // currentFrame afterwards (kAnyFrame: not checked)
    double music;  // MusicPositionSeconds afterwards (kAnyTime: not checked)
    double timer;  // the application timer afterwards (kAnyTime: not checked)
  };
  struct Case {
    const char* label;
    Music music;
    bool sync_to_audio;
    bool loop;
    int loop_start, loop_end;
    std::vector<Step> steps;
    bool loaded;      // AudioLoaded at the end
    int opened;       // tracks opened
    int open_errors;  // error lines about the track
  };
  const double any = kAnyTime;
  const Case cases[] = {
      {"a negative frame is 0", Music::None, false, false, 0, 0,
       {{Do::SetFrame, -5, 0, any, 0.005}, {Do::Settle, 0, 0, any, 0.005}},
       false, 0, 0},
      {"250 without music reads 2.505 and settles on 250", Music::None, false, false, 0, 0,
       {{Do::SetFrame, 250, 250, 2.505, 2.505},
        {Do::Settle, 0, 250, any, 2.505},
        {Do::Wait, 100, 250, any, 2.605},
        {Do::Settle, 0, 260, any, 2.605}},
       false, 0, 0},
      {"250 with music seeks it to 2.5 and leaves the timer", Music::Track, true, false, 0, 0,
       {{Do::Start, 0, 0, 0.0, 0.0},
        {Do::Wait, 400, kAnyFrame, 0.4, 0.4},
        {Do::SetFrame, 250, 250, 2.5, 0.4},
        {Do::Settle, 0, 250, 2.5, any},
        {Do::Wait, 1000, 250, 3.5, 1.4},  // on past the track's two seconds
        {Do::Settle, 0, 350, 3.5, any}},
       true, 1, 0},
      {"250 on the silent clock of a missing track", Music::Missing, true, false, 0, 0,
       {{Do::Start, 0, 0, 0.0, 0.0}, {Do::SetFrame, 250, 250, 2.505, 2.505}, {Do::Settle, 0, 250, 2.505, 2.505}},
       false, 0, 1},
      {"loop 100 to 200 on the timer", Music::None, false, true, 100, 200,
       {{Do::SetFrame, 100, 100, any, 1.005},
        {Do::Settle, 0, 100, any, 1.005},
        {Do::Wait, 990, kAnyFrame, any, 1.995},
        {Do::Settle, 0, 199, any, 1.995},  // 100 to 199 play on without a jump
        {Do::Wait, 10, kAnyFrame, any, 2.005},
        {Do::Settle, 0, 100, any, 1.0},  // frame 200 is past the end: back to 1.0 s
        {Do::SetFrame, 50, 50, any, 0.505},
        {Do::Settle, 0, 100, any, 1.0}},  // before the loop jumps into it as well
       false, 0, 0},
      {"loop 100 to 200 on the music", Music::Track, true, true, 100, 200,
       {{Do::Start, 0, 0, 0.0, 0.0},
        {Do::SetFrame, 199, 199, 1.99, any},
        {Do::Settle, 0, 199, 1.99, any},
        {Do::Wait, 10, kAnyFrame, 2.0, any},
        {Do::Settle, 0, 100, 1.0, any}},
       true, 1, 0},
      {"loop 100 to 200 on the silent clock", Music::Missing, true, true, 100, 200,
       {{Do::Start, 0, 0, 0.0, 0.0},
        {Do::SetFrame, 199, 199, 1.995, 1.995},
        {Do::Settle, 0, 199, 1.995, 1.995},
        {Do::Wait, 10, kAnyFrame, 2.005, 2.005},
        {Do::Settle, 0, 100, 1.0, 1.0}},
       false, 0, 1},
      {"equal loop ends never jump, on the timer", Music::None, false, true, 150, 150,
       {{Do::SetFrame, 300, 300, any, 3.005},
        {Do::Settle, 0, 300, any, 3.005},
        {Do::SetFrame, 20, 20, any, 0.205},
        {Do::Settle, 0, 20, any, 0.205},
        {Do::SetFrame, 150, 150, any, 1.505},
        {Do::Settle, 0, 150, any, 1.505}},
       false, 0, 0},
      {"equal loop ends never jump, on the music", Music::Track, true, true, 150, 150,
       {{Do::Start, 0, 0, 0.0, any},
        {Do::SetFrame, 300, 300, 3.0, any},
        {Do::Settle, 0, 300, 3.0, any},
        {Do::SetFrame, 150, 150, 1.5, any},
        {Do::Settle, 0, 150, 1.5, any}},
       true, 1, 0},
      {"\"Start\" after a failed open retries without a second init", Music::Missing, true, false, 0, 0,
       {{Do::Start, 0, 0, 0.0, 0.0},
        {Do::Start, 0, 0, 0.0, 0.0},  // still missing: a second error line
        {Do::PutTrack, 0, 0, any, any},
        {Do::Wait, 300, 0, 0.3, 0.3},  // the silent clock
        {Do::Start, 0, 0, 0.0, 0.3},   // the track starts at its beginning
        {Do::Wait, 200, 0, 0.2, 0.5},
        {Do::Start, 0, 0, 0.2, 0.5}},  // an open track is kept as it is
       true, 1, 2},
      {"Space pauses and resumes the music with the timer", Music::Track, true, true, 0, 100,
       {{Do::Start, 0, 0, 0.0, 0.0},
        {Do::Wait, 500, kAnyFrame, 0.5, 0.5},
        {Do::Settle, 0, 50, 0.5, 0.5},
        {Do::Space, 0, 50, 0.5, 0.5},
        {Do::Wait, 700, 50, 0.5, 0.5},
        {Do::SetFrame, 150, 150, 1.5, 0.5},  // sought while paused: stays paused
        {Do::Settle, 0, 150, 1.5, 0.5},      // and the paused music never loops
        {Do::Space, 0, 150, 1.5, 0.5},
        {Do::Wait, 250, kAnyFrame, 1.75, 0.75},
        {Do::Settle, 0, 0, 0.0, any}},  // playing again: 175 is past the loop
       true, 1, 0},
      {"Space without music pauses and resumes the timer", Music::None, false, true, 0, 100,
       {{Do::Wait, 500, kAnyFrame, 0.5, 0.5},
        {Do::Space, 0, kAnyFrame, 0.5, 0.5},
        {Do::Wait, 700, kAnyFrame, 0.5, 0.5},
        {Do::SetFrame, 150, 150, 1.505, 1.505},  // the timer is sought while paused
        {Do::Wait, 700, kAnyFrame, 1.505, 1.505},
        {Do::Settle, 0, 150, any, 1.505},  // a paused timer never loops
        {Do::Space, 0, 150, 1.505, 1.505},
        {Do::Wait, 250, kAnyFrame, 1.755, 1.755},
        {Do::Settle, 0, 0, 0.0, 0.0}},
       false, 0, 0},
  };
  const std::string track = "music/two_seconds.wav";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Restart();
    ASSERT_EQ(audioInit(AudioOutput::Clock), AudioOutput::Clock);
    std::filesystem::remove(dir_ / "assets" / track);
    if (c.music == Music::Track) testsupport::write_file(dir_ / "assets" / track, two_second_track());
    if (c.music != Music::None) Sequencer::AudioTrackName = track;
    Sequencer::SyncToAudio = c.sync_to_audio;
    Sequence& sequence = Sequencer::GetSequence();
    sequence.loopEnabled = c.loop;
    sequence.loopStart = c.loop_start;
    sequence.loopEnd = c.loop_end;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (step.action) {
        case Do::Start: InitAudioTrack(); break;
        case Do::PutTrack: testsupport::write_file(dir_ / "assets" / track, two_second_track()); break;
        case Do::SetFrame: sequence.SetFrame(step.value); break;
        case Do::Settle:
          Sequencer::SyncFrame();
          EXPECT_EQ(Sequencer::DisplayFrame, sequence.currentFrame) << "the settled frame is shown";
          break;
        case Do::Wait: g_now += static_cast<int64_t>(step.value) * 1000000; break;
        case Do::Space: Sequencer::TogglePause(); break;
      }
      if (step.frame != kAnyFrame) {
        EXPECT_EQ(sequence.currentFrame, step.frame);
      }
      if (!std::isnan(step.music)) {
        EXPECT_NEAR(MusicPositionSeconds(), step.music, 1e-4);
      }
      if (!std::isnan(step.timer)) {
        EXPECT_NEAR(System::Timer::timerGetElapsed(1.0f), step.timer, 1e-4);
      }
    }
    EXPECT_EQ(Sequencer::AudioLoaded, c.loaded);
    EXPECT_EQ(Sequencer::AudioStream != 0, c.loaded);
    const std::string log = log_text();
    EXPECT_EQ(count_of(log, "Music output:"), 1u) << "the output is chosen once\n" << log;
    EXPECT_EQ(count_of(log, "Opened music track"), static_cast<size_t>(c.opened)) << log;
    EXPECT_EQ(count_of(log, "Failed to open music track <assets/music/two_seconds.wav>: no such file"),
              static_cast<size_t>(c.open_errors))
        << log;
  }
}

TEST_F(MusicTest, WithoutATrackNameTheProductionPlaysOnTheTimerFromItsStart) {
  ASSERT_EQ(audioInit(AudioOutput::Clock), AudioOutput::Clock);
  Sequencer::SyncToAudio = true;
  InitAudioTrack();
  EXPECT_FALSE(Sequencer::AudioLoaded);
  EXPECT_TRUE(logged("No music track named: no music"));
  // Player start-up restarts the timer after the music, so the first frame's time, the
  // position plus 5 ms, is that of a started track.
  g_now += 2000000000;
  System::Timer::timerInit();
  EXPECT_NEAR(MusicPositionSeconds() + 0.005, 0.005, 1e-9);
  g_now += 1250000000;
  EXPECT_NEAR(MusicPositionSeconds(), 1.25, 1e-4);
}

}  // namespace
