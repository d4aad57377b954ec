/*
 * Captures the sound the computer plays and feeds it to one spectrum ring. audioLoopbackStart
 * makes the run's single attempt: open a device, create the ring, publish it, start the device;
 * the outcome stays in one shared state that later calls read back. The device steps go through
 * three replaceable operations, whose defaults drive miniaudio and share default_device. Samples
 * take a separate path: the device's thread enters audioLoopbackDataCallback, which finds the ring
 * through an atomic pointer. Teardown runs in reverse, closing the device before the ring is
 * unpublished and deleted.
 */
#include "system/audio_loopback.h"

#include <miniaudio.h>

#include <atomic>
#include <memory>

#include "system/audio_analyser.h"
#include "system/log.h"

namespace {

constexpr const char* kMonitorPrefix = "Monitor of ";

// The ring the callback writes, reached through this pointer from the device's thread.
std::atomic<AudioSpectrumAnalyser*> ring_for_callback{nullptr};

struct LoopbackState {
  bool attempted = false;
  int attempts = 0;
  // Owned here, and set only once the device has started, so non-null means that capture began.
  AudioSpectrumAnalyser* ring = nullptr;
  AudioLoopbackDeviceOps ops;  // empty: the default device
};

LoopbackState& state() {
  static LoopbackState loopback;
  return loopback;
}

// The default device's context and device: made on the heap and never freed, since a
// running device lives until the process ends, past static destruction.
struct DefaultDevice {
  ma_context context{};
  ma_device device{};
  bool context_live = false;
};
// Set only when both context and device are initialised; null again after closing.
DefaultDevice* default_device = nullptr;

bool open_default_device() {
  auto* made = new DefaultDevice();
  const ma_backend backends[] = {ma_backend_pulseaudio};
  if (ma_context_init(backends, 1, nullptr, &made->context) != MA_SUCCESS) {
    LOG_INFO("Audio loopback: no sound server, the spectrum stays empty");
    delete made;
    return false;
  }
  made->context_live = true;
  // Both lists belong to the context, so they must not be read after ma_context_uninit.
  ma_device_info* playback = nullptr;
  ma_uint32 playback_count = 0;
  ma_device_info* capture = nullptr;
  ma_uint32 capture_count = 0;
  int chosen = -1;
  if (ma_context_get_devices(&made->context, &playback, &playback_count, &capture, &capture_count) == MA_SUCCESS) {
    std::string default_name;
    for (ma_uint32 i = 0; i < playback_count; ++i) {
      if (playback[i].isDefault) default_name = playback[i].name;
    }
    std::vector<std::string> names;
    for (ma_uint32 i = 0; i < capture_count; ++i) names.emplace_back(capture[i].name);
    // names keeps the order of capture, so the chosen index is valid in both. Without a default
    // device the name stays empty and only the prefix decides.
    chosen = audioLoopbackPickSource(default_name, names);
  }
  if (chosen < 0) {
    LOG_INFO("Audio loopback: no monitor source of the sound output, the spectrum stays empty");
    ma_context_uninit(&made->context);
    delete made;
    return false;
  }
  ma_device_config config = ma_device_config_init(ma_device_type_capture);
  config.sampleRate = kSpectrumSampleRate;
  config.capture.format = ma_format_f32;
  config.capture.channels = 2;
  config.capture.pDeviceID = &capture[chosen].id;
  config.dataCallback = [](ma_device* device, void* output, const void* input, ma_uint32 frames) {
    audioLoopbackDataCallback(device, output, input, frames);
  };
  if (ma_device_init(&made->context, &config, &made->device) != MA_SUCCESS) {
    LOG_INFO("Audio loopback: <%s> could not be opened, the spectrum stays empty", capture[chosen].name);
    ma_context_uninit(&made->context);
    delete made;
    return false;
  }
  LOG_INFO("Audio loopback: capturing <%s>", capture[chosen].name);
  default_device = made;
  return true;
}

// Needs a successful open_default_device first, as the pointer is not checked.
bool start_default_device() { return ma_device_start(&default_device->device) == MA_SUCCESS; }

// The device goes before the context it was made from. Does nothing when no default device is
// open, as with injected operations.
void close_default_device() {
  if (!default_device) return;
  ma_device_uninit(&default_device->device);
  if (default_device->context_live) ma_context_uninit(&default_device->context);
  delete default_device;
  default_device = nullptr;
}

}  // namespace

void audioLoopbackDataCallback(ma_device*, void*, const void* input, uint32_t frame_count) {
  // Acquire pairs with the release store in audioLoopbackStart, so this thread sees a fully built
  // ring.
  AudioSpectrumAnalyser* ring = ring_for_callback.load(std::memory_order_acquire);
  if (!ring || !input) return;
  ring->Write(static_cast<const float*>(input), frame_count);
}

AudioSpectrumAnalyser* audioLoopbackStart() {
  LoopbackState& loopback = state();
  if (loopback.attempted) return loopback.ring;
  loopback.attempted = true;  // before the attempt: a failure is not retried
  ++loopback.attempts;

  // open alone decides: with it set, an empty start counts as a failed start and an empty close is
  // skipped.
  const bool injected = static_cast<bool>(loopback.ops.open);
  auto open = injected ? loopback.ops.open : std::function<bool()>(open_default_device);
  auto start = injected ? loopback.ops.start : std::function<bool()>(start_default_device);
  auto close = injected ? loopback.ops.close : std::function<void()>(close_default_device);

  // close is not called here: a failed open has to release whatever it made, as
  // open_default_device does.
  if (!open()) return nullptr;
  // The ring exists before the device can deliver its first data.
  auto* ring = new AudioSpectrumAnalyser();
  // Published before the start, so that the first callback already finds the ring.
  ring_for_callback.store(ring, std::memory_order_release);
  if (!start || !start()) {
    LOG_INFO("Audio loopback: the capture device did not start, the spectrum stays empty");
    if (close) close();  // no callback runs after this
    ring_for_callback.store(nullptr, std::memory_order_release);
    delete ring;
    return nullptr;
  }
  loopback.ring = ring;
  return ring;
}

AudioSpectrumAnalyser* audioLoopbackAnalyser() { return state().ring; }

int audioLoopbackAttempts() { return state().attempts; }

// An exact match wins over list order: with default "A" and sources "Mic", "Monitor of B",
// "Monitor of A" the answer is 2; with an empty default name it is 1.
int audioLoopbackPickSource(const std::string& default_playback_name, const std::vector<std::string>& capture_names) {
  if (!default_playback_name.empty()) {
    const std::string monitor = kMonitorPrefix + default_playback_name;
    for (size_t i = 0; i < capture_names.size(); ++i) {
      if (capture_names[i] == monitor) return static_cast<int>(i);
    }
  }
  for (size_t i = 0; i < capture_names.size(); ++i) {
    // rfind from position 0 can match only at the start of the name.
    if (capture_names[i].rfind(kMonitorPrefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

void audioLoopbackUseDeviceForTests(AudioLoopbackDeviceOps ops) {
  LoopbackState& loopback = state();
  close_default_device();  // a device that really started stops before its ring goes
  ring_for_callback.store(nullptr, std::memory_order_release);
  delete loopback.ring;
  // Clears attempted and the count too, so the next audioLoopbackStart tries again.
  loopback = LoopbackState();
  loopback.ops = std::move(ops);
}
