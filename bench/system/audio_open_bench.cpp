// Opening a music track: a generated 3-minute stereo 16-bit WAV at 44,100 Hz (about
// 32 MB) read through the asset layer and decoded whole, beside the baseline of reading
// the same bytes with dataLoadFile in the same run. Opened on the layer's clock (read
// and decode only) and on miniaudio's null device (plus a device and its thread).
// Counter: the file's MB/s.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "system/audio.h"
#include "system/data_file.h"
#include "system/log.h"
#include "wav_header.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeconds = 180;
const char* const kName = "music/three_minutes.wav";

// A folder of its own as the asset base, holding the track; the log stays quiet.
size_t prepare_track() {
  static const size_t size = [] {
    log_set_verbose(false);
    const std::filesystem::path folder = std::filesystem::absolute("bench_audio_assets");
    std::filesystem::create_directories(folder / "music");
    const uint32_t frames = kRate * kSeconds;
    std::string file = wav::header(1, 16, 2, kRate, frames * 4);  // stereo 16-bit integer PCM
    file.reserve(file.size() + frames * 4);
    uint32_t state = 1;
    for (uint32_t i = 0; i < frames; ++i) {
      state = state * 1664525u + 1013904223u;
      wav::put_u16(file, (i * 37u + (state >> 26)) & 0xffff);
      wav::put_u16(file, (i * 53u) & 0xffff);
    }
    std::ofstream(folder / kName, std::ios::binary) << file;
    dataSetBasePath((folder.string() + "/").c_str());
    return file.size();
  }();
  return size;
}

void open_tracks(benchmark::State& state, AudioOutput output) {
  const size_t size = prepare_track();
  audioShutdown();
  if (audioInit(output) != output) {
    state.SkipWithError("output not available");
    return;
  }
  for (auto _ : state) {
    const AudioTrackId track = audioOpenTrack(kName);
    if (!track) {
      state.SkipWithError("track did not open");
      break;
    }
    // Closing a device waits for its thread's current period to end: not part of opening.
    state.PauseTiming();
    audioCloseTrack(track);
    state.ResumeTiming();
  }
  audioShutdown();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_OpenTrack_Clock(benchmark::State& state) { open_tracks(state, AudioOutput::Clock); }
BENCHMARK(BM_OpenTrack_Clock)->Unit(benchmark::kMillisecond);

void BM_OpenTrack_NullDevice(benchmark::State& state) { open_tracks(state, AudioOutput::NullDevice); }
BENCHMARK(BM_OpenTrack_NullDevice)->Unit(benchmark::kMillisecond);

void BM_Baseline_ReadBytes(benchmark::State& state) {
  const size_t size = prepare_track();
  for (auto _ : state) {
    int read = 0;
    char* bytes = dataLoadFile(kName, &read);
    benchmark::DoNotOptimize(bytes);
    std::free(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Baseline_ReadBytes)->Unit(benchmark::kMillisecond);

}  // namespace
