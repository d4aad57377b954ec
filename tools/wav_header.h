#pragma once
// The canonical 44-byte header of a WAV file (RIFF, a 16-byte "fmt " chunk, then the
// "data" chunk's header), little-endian, for the programs that write WAV bytes of their
// own: the sample-track synthesiser, the audio benchmarks and tests. The samples follow
// it. Header-only, no state.
#include <cstdint>
#include <string>

namespace wav {

inline void put_u16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
inline void put_u32(std::string& out, uint32_t v) {
  put_u16(out, v & 0xffff);
  put_u16(out, v >> 16);
}

// format_tag 1 for integer PCM, 3 for 32-bit float; data_size is what the "data" chunk
// says it holds.
inline std::string header(uint32_t format_tag, uint32_t bits, uint32_t channels, uint32_t rate, uint32_t data_size) {
  const uint32_t block = channels * bits / 8;
  std::string out = "RIFF";
  put_u32(out, 36 + data_size);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, format_tag);
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * block);
  put_u16(out, block);
  put_u16(out, bits);
  out += "data";
  put_u32(out, data_size);
  return out;
}

}  // namespace wav
