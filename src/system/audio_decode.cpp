#include "system/audio_decode.h"

#include <miniaudio.h>

#include <algorithm>
#include <cstring>

namespace {

bool to_sample_format(ma_format format, AudioSampleFormat& out) {
  switch (format) {
    case ma_format_u8: out = AudioSampleFormat::U8; return true;
    case ma_format_s16: out = AudioSampleFormat::S16; return true;
    case ma_format_s24: out = AudioSampleFormat::S24; return true;
    case ma_format_s32: out = AudioSampleFormat::S32; return true;
    case ma_format_f32: out = AudioSampleFormat::F32; return true;
    default: return false;
  }
}

// miniaudio hands out FLAC as floats unless asked otherwise; its own integers are kept by
// asking for 16 or 32 bits after the sample size that the stream's first block (always
// its STREAMINFO: rate, channels and bits share bytes 18 to 21 of the file) states.
ma_format flac_sample_format(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (size < 22 || std::memcmp(bytes, "fLaC", 4) != 0) return ma_format_unknown;
  const uint32_t bits = ((((bytes[20] & 1u) << 4) | (bytes[21] >> 4)) + 1);
  return bits <= 16 ? ma_format_s16 : ma_format_s32;
}

// A decoder that is uninitialised on every way out.
struct ScopedDecoder {
  ma_decoder decoder{};
  bool live = false;
  ~ScopedDecoder() {
    if (live) ma_decoder_uninit(&decoder);
  }
};

// Grows or shrinks a malloc'd buffer; false (the buffer unchanged) when memory runs out.
bool resize(AudioBytes& buffer, uint64_t bytes) {
  auto* moved = static_cast<uint8_t*>(std::realloc(buffer.get(), bytes));
  if (!moved) return false;
  buffer.release();
  buffer.reset(moved);
  return true;
}

uint32_t le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

// The samples of a RIFF/WAVE file that holds them exactly as they play: a "fmt " chunk of
// integer PCM (tag 1) or 32-bit float (tag 3), plain or in the extensible form, that
// agrees with what the decoder made of the file, and a "data" chunk that is all there
// and holds the stated number of frames. Anything else (a file cut short, a compressed
// WAV, an unusual layout) answers null and goes through the decoder.
const uint8_t* plain_wav_samples(const uint8_t* data, size_t size, const DecodedAudio& decoded, uint64_t stated) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return nullptr;
  bool have_format = false;
  uint64_t at = 12;
  while (at + 8 <= size) {
    const uint8_t* chunk = data + at;
    const uint64_t length = le32(chunk + 4);
    const uint64_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || body + length > size) return nullptr;
      uint32_t tag = le16(data + body);
      if (tag == 0xFFFE) {
        if (length < 40) return nullptr;
        tag = le16(data + body + 24);  // the sub-format's first two bytes are the tag
      }
      const uint32_t channels = le16(data + body + 2);
      const uint32_t rate = le32(data + body + 4);
      const uint32_t block = le16(data + body + 12);
      const uint32_t bits = le16(data + body + 14);
      const bool floats = decoded.format == AudioSampleFormat::F32;
      const bool format_agrees = floats ? tag == 3 && bits == 32
                                        : tag == 1 && bits == 8 * audioBytesPerSample(decoded.format);
      if (!format_agrees || channels != decoded.channels || rate != decoded.sample_rate ||
          block != decoded.bytes_per_frame) {
        return nullptr;
      }
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format || body + length > size || stated == 0 || length / decoded.bytes_per_frame != stated) {
        return nullptr;
      }
      return data + body;
    }
    at = body + length + (length & 1);  // chunks are padded to an even length
  }
  return nullptr;
}

}  // namespace

uint32_t audioBytesPerSample(AudioSampleFormat format) {
  switch (format) {
    case AudioSampleFormat::U8: return 1;
    case AudioSampleFormat::S16: return 2;
    case AudioSampleFormat::S24: return 3;
    case AudioSampleFormat::S32:
    case AudioSampleFormat::F32:
    default: return 4;
  }
}

bool audioDecode(AudioBytes bytes, size_t size, DecodedAudio& out, std::string& reason) {
  out = DecodedAudio{};
  const uint8_t* data = bytes.get();
  if (!data || size == 0) {
    reason = "the file is empty";
    return false;
  }
  // Channels and rate 0, and no format but for FLAC: the decoder hands out what the file
  // holds.
  ma_decoder_config config = ma_decoder_config_init(flac_sample_format(data, size), 0, 0);
  ScopedDecoder scoped;
  if (ma_decoder_init_memory(data, size, &config, &scoped.decoder) != MA_SUCCESS) {
    reason = "not a WAV, FLAC or MP3 stream it can decode";
    return false;
  }
  scoped.live = true;
  ma_decoder& decoder = scoped.decoder;

  DecodedAudio decoded;
  if (!to_sample_format(decoder.outputFormat, decoded.format) || decoder.outputChannels == 0) {
    reason = "not a WAV, FLAC or MP3 stream it can decode";
    return false;
  }
  if (decoder.outputSampleRate < kAudioMinSampleRate || decoder.outputSampleRate > kAudioMaxSampleRate) {
    reason = "its sample rate of " + std::to_string(decoder.outputSampleRate) + " Hz is outside " +
             std::to_string(kAudioMinSampleRate) + " to " + std::to_string(kAudioMaxSampleRate) + " Hz";
    return false;
  }
  decoded.channels = decoder.outputChannels;
  decoded.sample_rate = decoder.outputSampleRate;
  decoded.bytes_per_frame = audioBytesPerSample(decoded.format) * decoded.channels;
  const uint64_t frame_bytes = decoded.bytes_per_frame;
  const uint64_t max_frames = kAudioMaxDecodedBytes / frame_bytes;
  ma_uint64 stated = 0;
  if (ma_decoder_get_length_in_pcm_frames(&decoder, &stated) != MA_SUCCESS) stated = 0;

  // A WAV of plain samples is its own decoding: the samples stay where they are.
  if (const uint8_t* plain = plain_wav_samples(data, size, decoded, stated)) {
    decoded.frames = stated;
    decoded.samples = plain;
    decoded.storage = std::move(bytes);
    out = std::move(decoded);
    return true;
  }

  // First guess of the size: the length the file states, but never more than twice the
  // file plus a little, since that length is only a claim. Uncompressed files fit it in
  // one allocation; compressed ones grow by doubling.
  uint64_t capacity = (2 * static_cast<uint64_t>(size) + 65536) / frame_bytes;
  if (stated > 0) capacity = std::min<uint64_t>(capacity, stated);
  capacity = std::clamp<uint64_t>(capacity, 1, max_frames);

  decoded.storage.reset(static_cast<uint8_t*>(std::malloc(capacity * frame_bytes)));
  if (!decoded.storage) {
    reason = "out of memory";
    return false;
  }
  uint64_t frames = 0;
  for (;;) {
    if (frames == capacity) {
      if (capacity == max_frames) {
        // Full: one frame more decides whether the track is longer than allowed.
        uint8_t probe[4 * MA_MAX_CHANNELS];
        ma_uint64 extra = 0;
        ma_decoder_read_pcm_frames(&decoder, probe, 1, &extra);
        if (extra > 0) {
          reason = "it decodes to more than " + std::to_string(kAudioMaxDecodedBytes >> 20) + " MB of samples";
          return false;
        }
        break;
      }
      const uint64_t grown = std::min(capacity * 2, max_frames);
      if (!resize(decoded.storage, grown * frame_bytes)) {
        reason = "out of memory";
        return false;
      }
      capacity = grown;
    }
    ma_uint64 got = 0;
    const ma_result result = ma_decoder_read_pcm_frames(&decoder, decoded.storage.get() + frames * frame_bytes,
                                                        capacity - frames, &got);
    frames += got;
    if (got == 0 || result != MA_SUCCESS) break;
  }
  if (frames == 0) {
    reason = "it holds no sound";
    return false;
  }
  // Growing by doubling may have left up to half the buffer unused: give it back.
  if (capacity - frames > frames / 8) resize(decoded.storage, frames * frame_bytes);
  decoded.frames = frames;
  decoded.samples = decoded.storage.get();
  out = std::move(decoded);
  return true;
}
