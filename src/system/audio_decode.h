#pragma once
// Decoding of a whole music file held in memory: WAV, FLAC or MP3, whichever of them
// miniaudio recognises in the bytes, into interleaved samples in the file's own sample
// format, rate and channel count (nothing is converted).
// - A WAV that holds plain samples (integer PCM of 8 to 32 bits or 32-bit float) keeps
//   its own bytes as the samples: opening it costs about what reading it costs and
//   holds the track in memory once. Everything else is decoded into a buffer of its own
//   and the file's bytes are freed.
// - Pure: no files, no log, no device; callable from any thread.
// - Never trusts the file's own length: samples are read until the decoder stops, and a
//   track that would need more than kAudioMaxDecodedBytes is refused rather than grown
//   without bound (a few KB of compressed silence can announce hours).
// - A file cut short keeps the frames that could be decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

// Sample formats as the file holds them; S24 is packed in three bytes.
enum class AudioSampleFormat : uint8_t { U8, S16, S24, S32, F32 };

inline constexpr uint64_t kAudioMaxDecodedBytes = 1ull << 30;
// The rates a track may have: what the sound devices take without special handling.
inline constexpr uint32_t kAudioMinSampleRate = 8000;
inline constexpr uint32_t kAudioMaxSampleRate = 384000;

struct AudioFreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
// A malloc'd buffer, as dataLoadFile hands out a file.
using AudioBytes = std::unique_ptr<uint8_t, AudioFreeDeleter>;

struct DecodedAudio {
  AudioSampleFormat format = AudioSampleFormat::S16;
  uint32_t channels = 0;
  uint32_t sample_rate = 0;
  uint32_t bytes_per_frame = 0;
  uint64_t frames = 0;
  const uint8_t* samples = nullptr;  // frames × bytes_per_frame bytes inside storage
  AudioBytes storage;
};

// Decodes the size bytes of a file, taking the buffer, into out (replacing what it
// held). On failure answers false, leaves out empty and puts into reason why, in words
// for an error line ("the file is empty", "not a WAV, FLAC or MP3 stream it can
// decode", ...).
bool audioDecode(AudioBytes bytes, size_t size, DecodedAudio& out, std::string& reason);

uint32_t audioBytesPerSample(AudioSampleFormat format);
