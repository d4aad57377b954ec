#pragma once
// Decoding of a whole music file held in memory: WAV, FLAC or MP3, whichever of them
// miniaudio recognises in the bytes, into interleaved samples in the file's own sample
// format, rate and channel count (nothing is converted, so a 16-bit WAV decodes to the
// same bytes it holds and costs little more than reading it).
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

struct DecodedAudio {
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  AudioSampleFormat format = AudioSampleFormat::S16;
  uint32_t channels = 0;
  uint32_t sample_rate = 0;
  uint32_t bytes_per_frame = 0;
  uint64_t frames = 0;
  std::unique_ptr<uint8_t, FreeDeleter> samples;  // frames × bytes_per_frame bytes
};

// Decodes size bytes at data into out (replacing what it held). On failure answers
// false, leaves out empty and puts into reason why, in words for an error line
// ("the file is empty", "not a WAV, FLAC or MP3 stream it can decode", ...).
bool audioDecode(const void* data, size_t size, DecodedAudio& out, std::string& reason);

uint32_t audioBytesPerSample(AudioSampleFormat format);
