#include "system/audio.h"

#include <dlfcn.h>
#include <miniaudio.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "system/audio_decode.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/timer.h"

namespace {

// What the entry at path is when it exists and is neither a regular file nor a folder,
// for the error line; null otherwise (links followed).
const char* non_regular_kind(const std::string& path) {
  std::error_code error;
  switch (std::filesystem::status(path, error).type()) {
    case std::filesystem::file_type::fifo: return "fifo";
    case std::filesystem::file_type::character: return "character device";
    case std::filesystem::file_type::block: return "block device";
    case std::filesystem::file_type::socket: return "socket";
    case std::filesystem::file_type::unknown: return "unknown kind";
    default: return nullptr;
  }
}

// A device track's play position and paused flag share one atomic word, so the device's
// thread advances the position only if neither a seek nor a pause came in between its
// read and its write (its compare-exchange then fails and the main thread's word stays).
constexpr uint64_t kPausedBit = 1ull << 63;

struct Track {
  DecodedAudio audio;
  std::string path;
  bool on_device = false;
  ma_device device{};
  std::atomic<uint64_t> word{kPausedBit};  // device tracks: position in frames | paused bit
  // Clock tracks: the position is base + the counter's time since start while playing.
  uint64_t clock_base = 0;
  int64_t clock_start = 0;
  bool clock_playing = false;

  ~Track() {
    if (on_device) ma_device_uninit(&device);
  }
};

struct AudioLayer {
  bool initialised = false;
  AudioOutput output = AudioOutput::Clock;
  bool context_live = false;
  ma_context context{};
  void* alsa_library = nullptr;
  std::map<AudioTrackId, std::unique_ptr<Track>> tracks;
  AudioTrackId next_id = 1;

  void close_all() {
    tracks.clear();  // every device stops and its thread ends here
    if (context_live) ma_context_uninit(&context);
    context_live = false;
    if (alsa_library) dlclose(alsa_library);
    alsa_library = nullptr;
    initialised = false;
  }
  // Should the program end without audioShutdown, no device thread outlives the tracks.
  ~AudioLayer() { close_all(); }
};

AudioLayer& layer() {
  static AudioLayer state;
  return state;
}

Track* find_track(AudioTrackId id) {
  auto it = layer().tracks.find(id);
  return it == layer().tracks.end() ? nullptr : it->second.get();
}

// ALSA reports every device it fails to find on stderr, about thirty lines on a machine
// without a sound card. Its error handler is process-wide, so it is silenced in the copy
// of the library that miniaudio loads (the same one: loading is by shared name), and
// the failure itself reaches this layer as a failed device.
void quiet_alsa_handler(const char*, int, const char*, int, const char*, ...) {}

void* silence_alsa() {
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (!library) return nullptr;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler"))) {
    set(quiet_alsa_handler);
  }
  return library;
}

void on_probe_data(ma_device*, void*, const void*, ma_uint32) {}

// Whether the context's default playback device opens at all; the name it gives.
bool probe_device(ma_context& context, std::string& name) {
  ma_device_config config = ma_device_config_init(ma_device_type_playback);
  config.dataCallback = on_probe_data;
  ma_device device;
  if (ma_device_init(&context, &config, &device) != MA_SUCCESS) return false;
  name = device.playback.name;
  ma_device_uninit(&device);
  return true;
}

bool open_context(const ma_backend* backends, ma_uint32 count, std::string& device_name) {
  AudioLayer& state = layer();
  if (ma_context_init(backends, count, nullptr, &state.context) != MA_SUCCESS) return false;
  if (probe_device(state.context, device_name)) {
    state.context_live = true;
    return true;
  }
  ma_context_uninit(&state.context);
  return false;
}

ma_format to_ma_format(AudioSampleFormat format) {
  switch (format) {
    case AudioSampleFormat::U8: return ma_format_u8;
    case AudioSampleFormat::S16: return ma_format_s16;
    case AudioSampleFormat::S24: return ma_format_s24;
    case AudioSampleFormat::S32: return ma_format_s32;
    case AudioSampleFormat::F32:
    default: return ma_format_f32;
  }
}

// The device's thread: copies the samples at the position (silence past the end and
// while paused: miniaudio hands over a silenced buffer), then moves the position on.
void on_track_data(ma_device* device, void* output, const void*, ma_uint32 frame_count) {
  auto* track = static_cast<Track*>(device->pUserData);
  uint64_t word = track->word.load(std::memory_order_acquire);
  if (word & kPausedBit) return;
  const uint64_t position = word;
  const DecodedAudio& audio = track->audio;
  if (position < audio.frames) {
    const uint64_t frames = std::min<uint64_t>(frame_count, audio.frames - position);
    std::memcpy(output, audio.samples + position * audio.bytes_per_frame, frames * audio.bytes_per_frame);
  }
  track->word.compare_exchange_strong(word, word + frame_count, std::memory_order_acq_rel);
}

// Frames of the clock since a counter value, in integers (no overflow for years).
uint64_t clock_frames_since(int64_t start, uint32_t rate) {
  const int64_t ticks = sys_query_counter() - start;
  if (ticks <= 0) return 0;
  const uint64_t frequency = static_cast<uint64_t>(sys_counter_frequency());
  const uint64_t t = static_cast<uint64_t>(ticks);
  return t / frequency * rate + t % frequency * rate / frequency;
}

uint64_t position_frames(const Track& track) {
  if (track.on_device) return track.word.load(std::memory_order_acquire) & ~kPausedBit;
  if (!track.clock_playing) return track.clock_base;
  return track.clock_base + clock_frames_since(track.clock_start, track.audio.sample_rate);
}

// Puts the track on a device of its own rate and channels, running and paused; false
// when no device opens.
bool start_device(Track& track) {
  ma_device_config config = ma_device_config_init(ma_device_type_playback);
  config.playback.format = to_ma_format(track.audio.format);
  config.playback.channels = track.audio.channels;
  config.sampleRate = track.audio.sample_rate;
  config.dataCallback = on_track_data;
  config.pUserData = &track;
  if (ma_device_init(&layer().context, &config, &track.device) != MA_SUCCESS) return false;
  if (ma_device_start(&track.device) != MA_SUCCESS) {
    ma_device_uninit(&track.device);
    return false;
  }
  track.on_device = true;
  return true;
}

}  // namespace

AudioOutput audioInit(AudioOutput preferred) {
  AudioLayer& state = layer();
  if (state.initialised) return state.output;
  state.initialised = true;
  std::string name;
  if (preferred == AudioOutput::Device) {
    state.alsa_library = silence_alsa();
    // JACK is left out: without a running server it complains on stderr, and a desktop
    // that runs one offers PulseAudio or ALSA as well.
    const ma_backend backends[] = {ma_backend_pulseaudio, ma_backend_alsa};
    if (open_context(backends, 2, name)) {
      state.output = AudioOutput::Device;
      LOG_INFO("Music output: %s device <%s>", ma_get_backend_name(state.context.backend), name.c_str());
      return state.output;
    }
  }
  if (preferred != AudioOutput::Clock) {
    const ma_backend backends[] = {ma_backend_null};
    if (open_context(backends, 1, name)) {
      state.output = AudioOutput::NullDevice;
      LOG_INFO("Music output: null device (no sound device), the music plays silently in real time");
      return state.output;
    }
  }
  state.output = AudioOutput::Clock;
  LOG_INFO("Music output: clock (no audio device), the music plays silently on the program's counter");
  return state.output;
}

bool audioIsInitialised() { return layer().initialised; }
AudioOutput audioOutput() { return layer().output; }

void audioShutdown() { layer().close_all(); }

AudioTrackId audioOpenTrack(const std::string& name) {
  AudioLayer& state = layer();
  if (name.empty()) {
    LOG_INFO("No music track named: no music");
    return 0;
  }
  const std::string path = dataGetFullPath(name);
  // The name comes from the timeline file of a project, which may have been handed on:
  // it may only name a file of the asset folder, as a project's resources may.
  if (!dataIsInsideAssetFolder(name)) {
    LOG_ERROR("Failed to open music track <%s>: the path <%s> is outside the asset folder", path.c_str(),
              name.c_str());
    return 0;
  }
  if (!state.initialised) {
    LOG_ERROR("Failed to open music track <%s>: audio is not initialised", path.c_str());
    return 0;
  }
  // Looked at first so that a missing file gets this one line with its path.
  DataFileStatus status{};
  if (!dataFileStat(name, &status) || status.is_directory) {
    dataRecordUsedFile(name);
    LOG_ERROR("Failed to open music track <%s>: %s", path.c_str(),
              status.is_directory ? "it is a folder" : "no such file");
    return 0;
  }
  // A FIFO, device or socket is refused unopened (opening a FIFO waits for a writer);
  // the line names that cause rather than an unreadable file.
  if (const char* kind = non_regular_kind(path)) {
    LOG_ERROR("Failed to open music track <%s>: not a regular file (%s)", path.c_str(), kind);
    return 0;
  }
  int size = 0;
  char* bytes = dataLoadFile(name, &size);
  if (!bytes) {
    LOG_ERROR("Failed to open music track <%s>: the file cannot be read", path.c_str());
    return 0;
  }
  auto track = std::make_unique<Track>();
  std::string reason;
  if (!audioDecode(AudioBytes(reinterpret_cast<uint8_t*>(bytes)), static_cast<size_t>(size), track->audio, reason)) {
    LOG_ERROR("Failed to open music track <%s>: %s", path.c_str(), reason.c_str());
    return 0;
  }
  track->path = path;
  if (state.output != AudioOutput::Clock && !start_device(*track)) {
    LOG_WARNING("Music track <%s> plays silently on the clock: its device did not open", path.c_str());
  }
  const AudioTrackId id = state.next_id++;
  LOG_INFO("Opened music track <%s>: %.3f s, %u Hz, %u channels", path.c_str(),
           static_cast<double>(track->audio.frames) / track->audio.sample_rate, track->audio.sample_rate,
           track->audio.channels);
  state.tracks.emplace(id, std::move(track));
  return id;
}

void audioCloseTrack(AudioTrackId id) { layer().tracks.erase(id); }

AudioTrackInfo audioTrackInfo(AudioTrackId id) {
  AudioTrackInfo info;
  if (const Track* track = find_track(id)) {
    info.sample_rate = track->audio.sample_rate;
    info.channels = track->audio.channels;
    info.frames = track->audio.frames;
    info.on_clock = !track->on_device;
  }
  return info;
}

void audioPlay(AudioTrackId id) {
  Track* track = find_track(id);
  if (!track) return;
  if (track->on_device) {
    track->word.fetch_and(~kPausedBit, std::memory_order_acq_rel);
  } else if (!track->clock_playing) {
    track->clock_start = sys_query_counter();
    track->clock_playing = true;
  }
}

void audioPause(AudioTrackId id) {
  Track* track = find_track(id);
  if (!track) return;
  if (track->on_device) {
    track->word.fetch_or(kPausedBit, std::memory_order_acq_rel);
  } else if (track->clock_playing) {
    track->clock_base = position_frames(*track);
    track->clock_playing = false;
  }
}

bool audioIsPlaying(AudioTrackId id) {
  const Track* track = find_track(id);
  if (!track) return false;
  if (track->on_device) return !(track->word.load(std::memory_order_acquire) & kPausedBit);
  return track->clock_playing;
}

double audioPositionSeconds(AudioTrackId id) {
  const Track* track = find_track(id);
  if (!track) return 0.0;
  return static_cast<double>(position_frames(*track)) / track->audio.sample_rate;
}

void audioSeekFrame(AudioTrackId id, int frame, int frames_per_second) {
  Track* track = find_track(id);
  if (!track) return;
  const uint64_t sample = static_cast<uint64_t>(audioSampleForFrame(frame, frames_per_second, track->audio.sample_rate));
  if (track->on_device) {
    uint64_t word = track->word.load(std::memory_order_acquire);
    while (!track->word.compare_exchange_weak(word, (word & kPausedBit) | sample, std::memory_order_acq_rel)) {
    }
  } else {
    track->clock_base = sample;
    track->clock_start = sys_query_counter();
  }
}

int64_t audioSampleForFrame(int frame, int frames_per_second, uint32_t sample_rate) {
  if (frame <= 0 || frames_per_second <= 0 || sample_rate == 0) return 0;
  const int64_t scaled = static_cast<int64_t>(frame) * sample_rate;
  int64_t sample = (scaled + frames_per_second - 1) / frames_per_second;
  const auto reads_as = [&](int64_t s) {
    return static_cast<int64_t>(static_cast<double>(frames_per_second) *
                                (static_cast<double>(s) / static_cast<double>(sample_rate)));
  };
  while (reads_as(sample) < frame) ++sample;
  return sample;
}
