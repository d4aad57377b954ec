// The sample production's music is what the synthesiser writes, byte for byte, and it
// is a track the player can follow: mono, 22,050 Hz, 16 to 30 seconds, with a beat.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/scratch_test.h"
#include "system/audio_decode.h"

namespace {

using SampleTrackTest = testsupport::ScratchTest;

TEST_F(SampleTrackTest, CommittedTrackIsTheSynthesisersOutputWithAClearBeat) {
  const std::string command = std::string("'") + SAMPLE_TRACK_SYNTH + "' '" + (dir_ / "beat.wav").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string made = testsupport::read_file(dir_ / "beat.wav");
  const std::string committed = testsupport::read_file(std::string(SOLVANE_SOURCE_DIR) + "/assets/music/demo_beat.wav");
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(made == committed) << "assets/music/demo_beat.wav differs from what the synthesiser writes";

  DecodedAudio audio;
  std::string reason;
  AudioBytes bytes(static_cast<uint8_t*>(std::malloc(made.size())));
  std::memcpy(bytes.get(), made.data(), made.size());
  ASSERT_TRUE(audioDecode(std::move(bytes), made.size(), audio, reason)) << reason;
  EXPECT_EQ(audio.format, AudioSampleFormat::S16);
  EXPECT_EQ(audio.channels, 1u);
  EXPECT_EQ(audio.sample_rate, 22050u);
  const double seconds = static_cast<double>(audio.frames) / audio.sample_rate;
  EXPECT_GE(seconds, 16.0);
  EXPECT_LE(seconds, 30.0);

  // A beat every half second: the 20 ms after each beat are far louder than the 20 ms
  // three quarters of the way to the next one, up to the fade of the last bar.
  const auto* samples = reinterpret_cast<const int16_t*>(audio.samples);
  const auto rms = [&](uint64_t first) {
    double sum = 0.0;
    for (uint64_t i = first; i < first + 441; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / 441.0);
  };
  const uint64_t beat = 11025;
  for (uint64_t onset = 0; onset + 2 * beat <= audio.frames; onset += beat) {
    SCOPED_TRACE("beat at sample " + std::to_string(onset));
    EXPECT_GT(rms(onset), 2.0 * rms(onset + 3 * beat / 4));
    EXPECT_GT(rms(onset), 3000.0);
  }
}

}  // namespace
