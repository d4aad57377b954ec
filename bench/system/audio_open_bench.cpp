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

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeconds = 180;
const char* const kName = "music/three_minutes.wav";

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// A folder of its own as the asset base, holding the track; the log stays quiet.
size_t prepare_track() {
  static const size_t size = [] {
    log_set_verbose(false);
    const std::filesystem::path folder = std::filesystem::absolute("bench_audio_assets");
    std::filesystem::create_directories(folder / "music");
    const uint32_t frames = kRate * kSeconds;
    std::string file = "RIFF";
    put32(file, 36 + frames * 4);
    file += "WAVEfmt ";
    put32(file, 16);
    put16(file, 1);
    put16(file, 2);
    put32(file, kRate);
    put32(file, kRate * 4);
    put16(file, 4);
    put16(file, 16);
    file += "data";
    put32(file, frames * 4);
    file.reserve(file.size() + frames * 4);
    uint32_t state = 1;
    for (uint32_t i = 0; i < frames; ++i) {
      state = state * 1664525u + 1013904223u;
      put16(file, (i * 37u + (state >> 26)) & 0xffff);
      put16(file, (i * 53u) & 0xffff);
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
