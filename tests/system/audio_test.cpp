/*
 * Drives the music layer through its public calls and checks what can be seen from outside: track
 * positions, play state, log text and the record of used files. A shared fixture gives each test a
 * scratch folder for its assets and replaces the time counter with one that moves only when a test
 * advances it, so positions on the clock output can be checked almost to the sample. The null
 * device tests put the real counter back and sleep instead, so their bounds are loose. The usual
 * order is init, write an asset, open it, then play, pause or seek by track id, with shutdown left
 * to the fixture.
 */
#include "system/audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "support/scratch_test.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/timer.h"
#include "support/wav_bytes.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

// The counter the layer's clock reads in these tests: nanoseconds, moved by hand.
int64_t g_now = 0;
// Installed as the counter source by SetUp. Time stands still between calls to advance_ms, so slow
// test code cannot shift an expected position.
int64_t test_counter() { return g_now; }
// The widening comes before the multiplication because 3000 ms is already 3,000,000,000 ns, more
// than a 32-bit int holds.
void advance_ms(int ms) { g_now += static_cast<int64_t>(ms) * 1000000; }

// Real waiting, for the tests in which a device thread moves the position; it leaves g_now
// untouched.
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". An empty part would match at each position and give the text's length plus one.
size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class AudioTest : public testsupport::ScratchTest {
 protected:
  // The base class goes first, before anything of this fixture is set. The counter starts at one
  // second rather than zero, and must be in place before a test calls audioInit, so that the layer
  // sees one time source from the start.
  void SetUp() override {
    ScratchTest::SetUp();
    dataUsedFilesResetForTests();
    g_now = 1000000000;
    sys_set_counter_source_for_tests(test_counter);
  }
  // Undoes SetUp in reverse. The layer is shut down while the hand-moved counter is still
  // installed, so no open track sees time jump to the real clock, and the scratch folder's own
  // teardown comes last. This also cleans up after a test that an ASSERT ended early.
  void TearDown() override {
    audioShutdown();
    sys_set_counter_source_for_tests(nullptr);
    dataUsedFilesResetForTests();
    ScratchTest::TearDown();
  }
  void put_asset(const std::string& name, const std::string& bytes) { write_file(dir_ / "assets" / name, bytes); }
  // Counts the colour code that marks errors in the log, so it covers everything logged since the
  // last log reset, not just the latest call.
  size_t error_lines() const { return count_of(log_text(), SV_LOG_COLOR_ERROR); }
};

TEST_F(AudioTest, ClockPositionsFollowPlayPauseResumeSeekAndRunPastTheEnd) {
  ASSERT_EQ(audioInit(AudioOutput::Clock), AudioOutput::Clock);
  EXPECT_TRUE(logged("Music output: clock (no audio device)"));
  put_asset("music/two_seconds.wav", audiotest::s16_mono_wav(22050, 44100));
  const AudioTrackId track = audioOpenTrack("music/two_seconds.wav");
  ASSERT_NE(track, 0u);
  EXPECT_TRUE(audioTrackInfo(track).on_clock);

  // Rows build on each other: each one starts from the position and play state the row before
  // left, so inserting or reordering a row changes the expected values below it. For example 0.6 s
  // plus a wait of 1900 ms gives 2.5 s, although the samples end at 2 s.
  enum class Do { Wait, Play, Pause, Seek };
  struct Step {
    Do action;
    int value;  // milliseconds to wait, or the frame (1/100 s) to seek to
    double position;
    bool playing;
  };
  const Step steps[] = {
      {Do::Wait, 500, 0.0, false},  // a track opens paused at 0
      {Do::Play, 0, 0.0, true},
      {Do::Wait, 1000, 1.0, true},
      {Do::Pause, 0, 1.0, false},
      {Do::Wait, 700, 1.0, false},
      {Do::Play, 0, 1.0, true},  // resumes where it was
      {Do::Wait, 250, 1.25, true},
      {Do::Seek, 50, 0.5, true},  // the read right after a seek sees it
      {Do::Wait, 100, 0.6, true},
      {Do::Wait, 1900, 2.5, true},  // past the 2 s of samples, in silence
      {Do::Pause, 0, 2.5, false},
      {Do::Seek, 30990, 309.9, false},  // seeking while paused stays paused
      {Do::Wait, 300, 309.9, false},
      {Do::Play, 0, 309.9, true},
      {Do::Wait, 500, 310.4, true},
      {Do::Seek, -5, 0.0, true},  // frames before the start are the start
      {Do::Wait, 20, 0.02, true},
  };
  for (size_t row = 0; row < std::size(steps); ++row) {
    SCOPED_TRACE("step " + std::to_string(row));
    const Step& step = steps[row];
    switch (step.action) {
      case Do::Wait: advance_ms(step.value); break;
      case Do::Play: audioPlay(track); break;
      case Do::Pause: audioPause(track); break;
      // The 100 is the frame rate, so a value of 50 means 0.5 s and 30990 means 309.9 s.
      case Do::Seek: audioSeekFrame(track, step.value, 100); break;
    }
    // The tolerance is two samples at 22,050 Hz, about 0.09 ms, which leaves room for rounding to
    // whole samples but not for a lost millisecond.
    EXPECT_NEAR(audioPositionSeconds(track), step.position, 2.0 / 22050);
    EXPECT_EQ(audioIsPlaying(track), step.playing);
  }
}

// A seek to a frame, read back as the frame the timeline settles on
// (int(100 × position)), gives that frame at every rate.
TEST_F(AudioTest, SeeksLandOnTheAskedFrameAtEveryRate) {
  ASSERT_EQ(audioInit(AudioOutput::Clock), AudioOutput::Clock);
  const uint32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000};
  const int frames[] = {0, 1, 3, 7, 29, 57, 99, 100, 250, 1001, 12345, 30990, 32801};
  for (uint32_t rate : rates) {
    const std::string name = "music/rate_" + std::to_string(rate) + ".wav";
    // A twentieth of a second of sound is enough, 400 samples at 8000 Hz: most of the seeks go
    // past the end, and the position must still be exact there.
    put_asset(name, audiotest::s16_mono_wav(rate, rate / 20));
    const AudioTrackId track = audioOpenTrack(name);
    ASSERT_NE(track, 0u) << rate;
    for (int frame : frames) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, frame " + std::to_string(frame));
      audioSeekFrame(track, frame, 100);
      const double position = audioPositionSeconds(track);
      // The cast cuts off the fraction, so a position even slightly below the frame's start would
      // read back as the frame before. That is why this is an exact comparison.
      EXPECT_EQ(static_cast<int>(100 * position), frame);
      // The sample is the frame's start rounded up, or the one after it where the start
      // would read back a hair short: never further.
      const int64_t sample = audioSampleForFrame(frame, 100, rate);
      // Adding 99 before dividing by 100 rounds up: frame 1 at 22,050 Hz gives 22149 / 100 = 221.
      // The 64-bit cast is needed because frame 32801 at 192,000 Hz multiplies to about 6.3
      // billion.
      const int64_t start = (static_cast<int64_t>(frame) * rate + 99) / 100;
      EXPECT_DOUBLE_EQ(position, static_cast<double>(sample) / rate);
      EXPECT_GE(sample, start);
      EXPECT_LE(sample, start + 1);
      // The extra sample is accepted only where it is needed, that is where the plain rounded-up
      // start would read back as an earlier frame.
      if (sample == start + 1) {
        EXPECT_LT(static_cast<int>(100 * (static_cast<double>(start) / rate)), frame);
      }
    }
  }
  // The case that needs the extra sample: 29 frames at 44,100 Hz start on sample 12,789,
  // which reads back as 28.999... frames.
  EXPECT_EQ(audioSampleForFrame(29, 100, 44100), 12790);
  EXPECT_EQ(audioSampleForFrame(250, 100, 44100), 110250);
  EXPECT_EQ(audioSampleForFrame(1, 100, 22050), 221);  // 220.5 rounded up
}

TEST_F(AudioTest, NullDeviceAdvancesPausesAndSeeks) {
  sys_set_counter_source_for_tests(nullptr);  // a device runs on real time
  ASSERT_EQ(audioInit(AudioOutput::NullDevice), AudioOutput::NullDevice);
  EXPECT_TRUE(logged("Music output: null device"));
  put_asset("music/one_second.wav", audiotest::s16_mono_wav(22050, 22050));
  const AudioTrackId track = audioOpenTrack("music/one_second.wav");
  ASSERT_NE(track, 0u);
  EXPECT_FALSE(audioTrackInfo(track).on_clock);

  sleep_ms(150);
  EXPECT_EQ(audioPositionSeconds(track), 0.0) << "a track opens paused";

  audioPlay(track);
  sleep_ms(400);
  const double played = audioPositionSeconds(track);
  // Wide bounds around the 0.4 s slept, since a device moves in blocks and a busy machine can
  // sleep longer than asked.
  EXPECT_GT(played, 0.1);
  EXPECT_LT(played, 3.0);

  audioPause(track);
  const double paused = audioPositionSeconds(track);
  // Not an equality: the device may advance between the read above and the pause.
  EXPECT_GE(paused, played);
  sleep_ms(150);
  EXPECT_EQ(audioPositionSeconds(track), paused) << "a paused track holds its position";

  // Past the end of the one second of samples: it goes on in silence.
  audioSeekFrame(track, 500, 100);
  // Exact equality is possible because the track is still paused, so nothing moves it between the
  // seek and the read.
  EXPECT_EQ(audioPositionSeconds(track), 5.0);
  EXPECT_FALSE(audioIsPlaying(track));
  audioPlay(track);
  sleep_ms(400);
  const double beyond = audioPositionSeconds(track);
  EXPECT_GT(beyond, 5.1);
  EXPECT_LT(beyond, 8.0);
}

// The device's thread moves the position all the time; every read right after a seek
// must see the seek, and reads between seeks never go back.
TEST_F(AudioTest, NullDeviceReadsSeeTheSeekAndNeverGoBack) {
  sys_set_counter_source_for_tests(nullptr);
  ASSERT_EQ(audioInit(AudioOutput::NullDevice), AudioOutput::NullDevice);
  put_asset("music/short.wav", audiotest::s16_mono_wav(44100, 4410));
  const AudioTrackId track = audioOpenTrack("music/short.wav");
  ASSERT_NE(track, 0u);
  audioPlay(track);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The target alternates between 1 s and 3 s, so a stale position fails either way: after a
    // seek back it would lie above the upper bound, after a seek forward below the lower one. Both
    // targets are past the 0.1 s of samples.
    const int frame = round % 2 ? 300 : 100;
    audioSeekFrame(track, frame, 100);
    double previous = audioPositionSeconds(track);
    ASSERT_GE(previous, frame / 100.0);
    ASSERT_LT(previous, frame / 100.0 + 0.5);
    // The reading time varies from 500 to 5253 microseconds, so that the next seek falls at
    // different moments of the device's work.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500 + 97 * (round % 50));
    while (std::chrono::steady_clock::now() < until) {
      const double now = audioPositionSeconds(track);
      ASSERT_GE(now, previous);
      previous = now;
    }
  }
}

TEST_F(AudioTest, InitChoosesOneOutputOnceAndKeepsStderrClean) {
  // Silence: on a machine with a sound card this one plays for real.
  put_asset("music/a.wav", audiotest::wav_file(1, 16, 1, 22050, std::string(4410, '\0')));
  // Capture starts before init and ends after shutdown, so output from opening, playing and
  // closing the device is all included. The results are kept in variables and checked once the
  // capture is over.
  testing::internal::CaptureStderr();
  const AudioOutput output = audioInit();  // whatever this machine has
  const AudioOutput again = audioInit(AudioOutput::Clock);
  const AudioTrackId track = audioOpenTrack("music/a.wav");
  audioPlay(track);
  sleep_ms(50);
  audioShutdown();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "");
  EXPECT_EQ(again, output) << "a second init keeps the first choice";
  EXPECT_NE(track, 0u);
  EXPECT_EQ(count_of(log_text(), "Music output: "), 1u);
  EXPECT_FALSE(audioIsInitialised());
  EXPECT_EQ(audioPositionSeconds(track), 0.0) << "shutdown closes the tracks";

  // After a shutdown the layer can be set up again.
  EXPECT_EQ(audioInit(AudioOutput::Clock), AudioOutput::Clock);
  // The log was not reset in between, so the second init adds its line to the first one's.
  EXPECT_EQ(count_of(log_text(), "Music output: "), 2u);
}

TEST_F(AudioTest, TracksMadeInTheTestOpenAndAreListedAsUsed) {
  ASSERT_EQ(audioInit(AudioOutput::Clock), AudioOutput::Clock);
  struct Row {
    const char* name;
    std::string bytes;
    uint32_t rate, channels;
    uint64_t frames;
  };
  std::string stereo;
  // Two values per frame, 8820 in total, make the 4410 stereo frames the table expects.
  for (int i = 0; i < 2 * 4410; ++i) audiotest::put_u16(stereo, static_cast<uint32_t>(i * 13));
  const std::vector<Row> rows = {
      {"music/mono.wav", audiotest::s16_mono_wav(22050, 22050), 22050, 1, 22050},
      {"music/stereo.wav", audiotest::wav_file(1, 16, 2, 44100, stereo), 44100, 2, 4410},
      {"music/tone.flac",
       read_file(std::string(SOLVANE_SOURCE_DIR) + "/tests/system/audio_fixtures/triangle_noise_8k_stereo.flac"),
       8000, 2, 3000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    put_asset(row.name, row.bytes);
    const AudioTrackId track = audioOpenTrack(row.name);
    ASSERT_NE(track, 0u);
    const AudioTrackInfo info = audioTrackInfo(track);
    EXPECT_EQ(info.sample_rate, row.rate);
    EXPECT_EQ(info.channels, row.channels);
    EXPECT_EQ(info.frames, row.frames);
    EXPECT_TRUE(logged(std::string("Opened music track <assets/") + row.name + ">"));
    // The closing quote is part of the search, so a longer name that merely starts the same would
    // not match.
    EXPECT_NE(read_file(dir_ / "resources_used.txt").find(std::string("'assets/") + row.name + "'"),
              std::string::npos);
  }
  EXPECT_EQ(error_lines(), 0u);
}

TEST_F(AudioTest, BadTracksGiveOneErrorLineWithPathAndReason) {
  ASSERT_EQ(audioInit(AudioOutput::Clock), AudioOutput::Clock);
  struct Row {
    const char* name;
    const char* bytes;  // nullptr: no file; "/": a folder of that name; "|": a FIFO
    const char* reason;
  };
  const Row rows[] = {
      {"music/missing.wav", nullptr, "no such file"},
      {"music/folder.wav", "/", "it is a folder"},
      // Refused unopened: opening a FIFO would wait for a writer.
      {"music/pipe.wav", "|", "not a regular file (fifo)"},
      {"music/empty.wav", "", "the file is empty"},
      {"music/words.mp3", "these are words, not music", "not a WAV, FLAC or MP3 stream it can decode"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts with an empty log, so the single error line counted below belongs to this
    // row alone.
    log_reset_for_tests();
    // The markers are compared as strings, after the null check that keeps a null pointer out of
    // std::string. An empty string is no marker: it falls through to put_asset and creates an
    // empty file.
    if (row.bytes && std::string(row.bytes) == "/") {
      std::filesystem::create_directories(dir_ / "assets" / row.name);
    } else if (row.bytes && std::string(row.bytes) == "|") {
      std::filesystem::create_directories((dir_ / "assets" / row.name).parent_path());
      ASSERT_EQ(::mkfifo((dir_ / "assets" / row.name).c_str(), 0600), 0);
    } else if (row.bytes) {
      put_asset(row.name, row.bytes);
    }
    EXPECT_EQ(audioOpenTrack(row.name), 0u);
    EXPECT_EQ(error_lines(), 1u) << log_text();
    // The whole message, quotes included.
    EXPECT_TRUE(logged(std::string("\"Failed to open music track <assets/") + row.name + ">: " + row.reason + "\""))
        << log_text();
  }
  // Names that lead out of the asset folder open nothing, whatever is there.
  write_file(dir_ / "outside.wav", audiotest::s16_mono_wav(22050, 2205));
  std::filesystem::create_directories(dir_ / "assets/music");
  std::filesystem::create_symlink(dir_ / "outside.wav", dir_ / "assets/music/linked.wav");
  const std::string outside_names[] = {"../outside.wav", (dir_ / "outside.wav").string(), "music/linked.wav"};
  for (const std::string& name : outside_names) {
    SCOPED_TRACE(name);
    log_reset_for_tests();
    dataUsedFilesResetForTests();
    EXPECT_EQ(audioOpenTrack(name), 0u);
    EXPECT_EQ(error_lines(), 1u) << log_text();
    EXPECT_TRUE(logged("Failed to open music track <assets/" + name + ">: the path <" + name +
                       "> is outside the asset folder"))
        << log_text();
    EXPECT_EQ(read_file(dir_ / "resources_used.txt").find("outside"), std::string::npos) << "nothing read";
  }
  // The lambda runs at once: it clears the log left by the names above, writes a WAV with a header
  // but no samples, and tries to open it.
  const AudioTrackId silent_header = [&] {
    log_reset_for_tests();
    put_asset("music/silent.wav", audiotest::wav_file(1, 16, 1, 22050, ""));
    return audioOpenTrack("music/silent.wav");
  }();
  EXPECT_EQ(silent_header, 0u);
  EXPECT_TRUE(logged("Failed to open music track <assets/music/silent.wav>: it holds no sound"));
}

TEST_F(AudioTest, TrackNamesAreUnderTheAssetBasePathAndAnEmptyNameIsNoMusic) {
  ASSERT_EQ(audioInit(AudioOutput::Clock), AudioOutput::Clock);
  dataSetBasePath("media/");
  // Written directly because put_asset writes under "assets", which is no longer the base path
  // here.
  write_file(dir_ / "media/music/beat.wav", audiotest::s16_mono_wav(22050, 2205));
  EXPECT_NE(audioOpenTrack("music/beat.wav"), 0u);
  EXPECT_TRUE(logged("Opened music track <media/music/beat.wav>"));
  EXPECT_EQ(audioOpenTrack("music/gone.wav"), 0u);
  EXPECT_TRUE(logged("Failed to open music track <media/music/gone.wav>: no such file"));

  // The missing track above left an error line, which would spoil the count of zero below.
  log_reset_for_tests();
  EXPECT_EQ(audioOpenTrack(""), 0u);
  EXPECT_TRUE(logged("No music track named: no music"));
  EXPECT_EQ(error_lines(), 0u);
}

TEST_F(AudioTest, DeadTracksAndAnUninitialisedLayerAnswerNothing) {
  put_asset("music/a.wav", audiotest::s16_mono_wav(22050, 2205));
  // The file exists, so the missing init is the only reason left for the failure.
  EXPECT_EQ(audioOpenTrack("music/a.wav"), 0u);
  EXPECT_TRUE(logged("Failed to open music track <assets/music/a.wav>: audio is not initialised"));

  ASSERT_EQ(audioInit(AudioOutput::Clock), AudioOutput::Clock);
  const AudioTrackId track = audioOpenTrack("music/a.wav");
  ASSERT_NE(track, 0u);
  audioPlay(track);
  // Moves the track off zero before it is closed, so the 0.0 read below cannot be its old
  // position.
  advance_ms(10);
  audioCloseTrack(track);
  // Three kinds of dead id: the zero that a failed open returns, one that was valid until it was
  // closed, and one that was not handed out here.
  for (AudioTrackId dead : {AudioTrackId{0}, track, AudioTrackId{track + 100}}) {
    SCOPED_TRACE(dead);
    audioPlay(dead);
    // Would put a live track at 1 s, so a position of 0.0 afterwards shows that the seek had no
    // effect.
    audioSeekFrame(dead, 100, 100);
    audioPause(dead);
    EXPECT_EQ(audioPositionSeconds(dead), 0.0);
    EXPECT_FALSE(audioIsPlaying(dead));
    EXPECT_EQ(audioTrackInfo(dead).frames, 0u);
  }
}

}  // namespace
