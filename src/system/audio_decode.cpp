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

bool audioDecode(const void* data, size_t size, DecodedAudio& out, std::string& reason) {
  out = DecodedAudio{};
  if (!data || size == 0) {
    reason = "the file is empty";
    return false;
  }
  // Channels and rate 0, and no format but for FLAC: the decoder hands out what the file holds.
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

  // First guess of the size: the length the file states, but never more than twice the
  // file plus a little, since that length is only a claim. Uncompressed files fit it in
  // one allocation; compressed ones grow by doubling.
  ma_uint64 stated = 0;
  if (ma_decoder_get_length_in_pcm_frames(&decoder, &stated) != MA_SUCCESS) stated = 0;
  uint64_t capacity = (2 * static_cast<uint64_t>(size) + 65536) / frame_bytes;
  if (stated > 0) capacity = std::min<uint64_t>(capacity, stated);
  capacity = std::clamp<uint64_t>(capacity, 1, max_frames);

  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(capacity * frame_bytes));
  decoded.samples.reset(buffer);
  if (!buffer) {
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
      auto* bigger = static_cast<uint8_t*>(std::realloc(decoded.samples.get(), grown * frame_bytes));
      if (!bigger) {
        reason = "out of memory";
        return false;
      }
      decoded.samples.release();
      decoded.samples.reset(bigger);
      capacity = grown;
    }
    ma_uint64 got = 0;
    const ma_result result = ma_decoder_read_pcm_frames(&decoder, decoded.samples.get() + frames * frame_bytes,
                                                        capacity - frames, &got);
    frames += got;
    if (got == 0 || result != MA_SUCCESS) break;
  }
  if (frames == 0) {
    reason = "it holds no sound";
    return false;
  }
  // Growing by doubling may have left up to half the buffer unused: give it back.
  if (capacity - frames > frames / 8) {
    if (auto* fitted = static_cast<uint8_t*>(std::realloc(decoded.samples.get(), frames * frame_bytes))) {
      decoded.samples.release();
      decoded.samples.reset(fitted);
    }
  }
  decoded.frames = frames;
  out = std::move(decoded);
  return true;
}
