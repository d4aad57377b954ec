#include "system/audio_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_dirs.h"
#include "support/wav_bytes.h"

namespace {

using audiotest::put_u16;
using audiotest::put_u32;
using audiotest::wav_file;

// Bytes that look like nothing in particular, the same on every run.
std::string noise_bytes(size_t count, uint32_t seed) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out += static_cast<char>(seed >> 24);
  }
  return out;
}

std::string decoded_bytes(const DecodedAudio& audio) {
  return std::string(reinterpret_cast<const char*>(audio.samples), audio.frames * audio.bytes_per_frame);
}

// A file's bytes in a buffer of their own, as the decoder takes them.
AudioBytes bytes_of(const std::string& file) {
  AudioBytes bytes(static_cast<uint8_t*>(std::malloc(file.size() + 1)));
  std::memcpy(bytes.get(), file.data(), file.size());
  return bytes;
}

bool decode(const std::string& file, DecodedAudio& audio, std::string& reason) {
  return audioDecode(bytes_of(file), file.size(), audio, reason);
}

// The samples of audio_fixtures/triangle_noise_8k_stereo.flac, 8000 Hz, 16-bit stereo,
// 3000 frames: a 200 Hz triangle on the left, half of it inverted on the right, both
// with the same small noise from a fixed generator. The file was made once from a WAV
// of exactly these samples with Debian's flac tool (flac 1.4.2:
// flac --best --no-padding --no-seektable), so lossless decoding must give them back.
std::string triangle_noise_samples() {
  std::string out;
  uint32_t x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1664525u + 1013904223u;
    const int noise = static_cast<int>((x >> 24) & 63) - 32;
    const int p = i % 40;
    const int triangle = p < 20 ? p * 800 - 8000 : 24000 - p * 800;
    put_u16(out, static_cast<uint16_t>(static_cast<int16_t>(triangle + noise)));
    put_u16(out, static_cast<uint16_t>(static_cast<int16_t>(-triangle / 2 + noise)));
  }
  return out;
}

std::string flac_fixture() {
  std::string path = SOLVANE_SOURCE_DIR;
  path += "/tests/system/audio_fixtures/triangle_noise_8k_stereo.flac";
  return testsupport::read_file(path);
}

TEST(AudioDecode, WavSamplesComeOutAsTheFileHoldsThem) {
  struct Row {
    const char* name;
    uint32_t format_tag, bits, channels, rate;
    AudioSampleFormat format;
  };
  const Row rows[] = {
      {"8-bit mono", 1, 8, 1, 11025, AudioSampleFormat::U8},
      {"16-bit mono", 1, 16, 1, 22050, AudioSampleFormat::S16},
      {"16-bit stereo", 1, 16, 2, 44100, AudioSampleFormat::S16},
      {"24-bit stereo", 1, 24, 2, 48000, AudioSampleFormat::S24},
      {"32-bit mono", 1, 32, 1, 32000, AudioSampleFormat::S32},
      {"float stereo", 3, 32, 2, 44100, AudioSampleFormat::F32},
  };
  const uint32_t frames = 1000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string samples;
    if (row.format_tag == 3) {
      for (uint32_t i = 0; i < frames * row.channels; ++i) {
        const float value = static_cast<float>(static_cast<int>(i % 200) - 100) / 128.0f;
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        put_u32(samples, bits);
      }
    } else {
      samples = noise_bytes(frames * row.channels * row.bits / 8, row.rate);
    }
    const std::string file = wav_file(row.format_tag, row.bits, row.channels, row.rate, samples);
    DecodedAudio audio;
    std::string reason;
    ASSERT_TRUE(decode(file, audio, reason)) << reason;
    EXPECT_EQ(audio.format, row.format);
    EXPECT_EQ(audio.channels, row.channels);
    EXPECT_EQ(audio.sample_rate, row.rate);
    EXPECT_EQ(audio.bytes_per_frame, row.channels * row.bits / 8);
    EXPECT_EQ(audio.frames, frames);
    EXPECT_TRUE(decoded_bytes(audio) == samples) << "decoded samples differ from the file's";

    // A data chunk that claims one frame more than the file holds is read through the
    // decoder rather than taken as it stands: the same samples come out.
    const std::string longer =
        wav_file(row.format_tag, row.bits, row.channels, row.rate, samples,
                 static_cast<uint32_t>(samples.size() + row.channels * row.bits / 8));
    DecodedAudio read;
    ASSERT_TRUE(decode(longer, read, reason)) << reason;
    EXPECT_EQ(read.frames, frames);
    EXPECT_TRUE(decoded_bytes(read) == samples) << "the decoder's samples differ from the file's";
  }
}

TEST(AudioDecode, FlacGivesBackTheSamplesItWasMadeFrom) {
  const std::string file = flac_fixture();
  ASSERT_FALSE(file.empty());
  DecodedAudio audio;
  std::string reason;
  ASSERT_TRUE(decode(file, audio, reason)) << reason;
  EXPECT_EQ(audio.format, AudioSampleFormat::S16);
  EXPECT_EQ(audio.channels, 2u);
  EXPECT_EQ(audio.sample_rate, 8000u);
  EXPECT_EQ(audio.frames, 3000u);
  EXPECT_TRUE(decoded_bytes(audio) == triangle_noise_samples()) << "decoded samples differ";
}

TEST(AudioDecode, FilesThatHoldNoUsableSoundAreRefusedWithAReason) {
  struct Row {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"empty", "", "the file is empty"},
      {"text", "these are words, not music\n", "not a WAV, FLAC or MP3 stream it can decode"},
      {"noise", noise_bytes(4096, 7), "not a WAV, FLAC or MP3 stream it can decode"},
      {"header only", wav_file(1, 16, 1, 22050, ""), "it holds no sound"},
      {"rate too low", audiotest::s16_mono_wav(4000, 100), "its sample rate of 4000 Hz is outside 8000 to 384000 Hz"},
      // miniaudio's WAV reader refuses rates above 384,000 Hz itself.
      {"rate too high", audiotest::s16_mono_wav(400000, 100), "not a WAV, FLAC or MP3 stream it can decode"},
      {"FLAC marker only", "fLaC", "not a WAV, FLAC or MP3 stream it can decode"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DecodedAudio audio;
    std::string reason;
    EXPECT_FALSE(decode(row.bytes, audio, reason));
    EXPECT_EQ(reason, row.reason);
    EXPECT_EQ(audio.frames, 0u);
    EXPECT_EQ(audio.samples, nullptr);
    EXPECT_EQ(audio.storage, nullptr);
  }
}

// Files cut anywhere decode to a prefix of their samples or are refused; the length a
// file states is never taken on trust.
TEST(AudioDecode, FilesCutShortGiveAPrefixOfTheirSamples) {
  struct Source {
    const char* name;
    std::string file;
    std::string samples;
    size_t step;
  };
  const std::string ramp = audiotest::s16_mono_wav(22050, 2000);
  const std::vector<Source> sources = {
      {"WAV", ramp, ramp.substr(44), 61},
      {"FLAC", flac_fixture(), triangle_noise_samples(), 37},
  };
  for (const Source& source : sources) {
    for (size_t cut = 0; cut < source.file.size(); cut += source.step) {
      SCOPED_TRACE(std::string(source.name) + " cut at " + std::to_string(cut));
      const std::string head = source.file.substr(0, cut);
      DecodedAudio audio;
      std::string reason;
      if (!decode(head, audio, reason)) {
        EXPECT_FALSE(reason.empty());
        continue;
      }
      const std::string got = decoded_bytes(audio);
      ASSERT_LE(got.size(), source.samples.size());
      EXPECT_TRUE(got == source.samples.substr(0, got.size())) << "not a prefix of the samples";
    }
  }

  // A data chunk that claims 2 GB over 100 frames gives the 100 frames.
  const std::string ramp_samples = audiotest::s16_mono_wav(22050, 100).substr(44);
  const std::string liar = wav_file(1, 16, 1, 22050, ramp_samples, 0x7fffffff);
  DecodedAudio audio;
  std::string reason;
  ASSERT_TRUE(decode(liar, audio, reason)) << reason;
  EXPECT_EQ(audio.frames, 100u);
}

}  // namespace
