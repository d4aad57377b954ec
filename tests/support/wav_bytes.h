#pragma once
// WAV files made inside the tests: a canonical RIFF header (format tag 1 for integer
// PCM, 3 for 32-bit float) in front of the given sample bytes.
#include <cstdint>
#include <string>

#include "wav_header.h"

namespace audiotest {

using wav::put_u16;
using wav::put_u32;

// data_size: what the "data" chunk says it holds (normally samples.size()).
inline std::string wav_file(uint32_t format_tag, uint32_t bits, uint32_t channels, uint32_t rate,
                            const std::string& samples, uint32_t data_size) {
  return wav::header(format_tag, bits, channels, rate, data_size) + samples;
}
inline std::string wav_file(uint32_t format_tag, uint32_t bits, uint32_t channels, uint32_t rate,
                            const std::string& samples) {
  return wav_file(format_tag, bits, channels, rate, samples, static_cast<uint32_t>(samples.size()));
}

// A 16-bit mono ramp of the given length: samples i * 7 (wrapping), easy to recognise.
inline std::string s16_mono_wav(uint32_t rate, uint32_t frames) {
  std::string samples;
  for (uint32_t i = 0; i < frames; ++i) put_u16(samples, (i * 7u) & 0xffff);
  return wav_file(1, 16, 1, rate, samples);
}

}  // namespace audiotest
