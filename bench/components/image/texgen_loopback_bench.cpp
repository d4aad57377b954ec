// The CPU work of one audio loopback generator per frame at its default 512 x 512 r16f:
// the spectrum of the newest samples and the history moved down one row with the new
// row written, beside a plain memmove of the same image (the baseline), and the
// transform alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "components/image/texgen_loopback.h"
#include "engine/api/image/image.h"
#include "system/audio_analyser.h"

namespace {

constexpr uint32_t kSize = 512;

void fill_ring(AudioSpectrumAnalyser& ring) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> frames(2 * 4096);
  for (float& v : frames) v = value(random);
  ring.Write(frames.data(), 4096);
}

void BM_LoopbackCpuPart(benchmark::State& state) {
  AudioSpectrumAnalyser ring;
  fill_ring(ring);
  GFXAPI::ImagePtr image = imgCreate(kSize, kSize, GFXAPI::IMG_R16F);
  float spectrum[kSpectrumBins];
  for (auto _ : state) {
    ring.ComputeSpectrum(spectrum);
    texgen_loopback_push_row(*image, spectrum);
    benchmark::DoNotOptimize(image->pixels);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LoopbackCpuPart);

void BM_MemmoveOfTheImage(benchmark::State& state) {
  GFXAPI::ImagePtr image = imgCreate(kSize, kSize, GFXAPI::IMG_R16F);
  const size_t row = image->RowBytes();
  for (auto _ : state) {
    std::memmove(image->pixels + row, image->pixels, row * (kSize - 1));
    benchmark::DoNotOptimize(image->pixels);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemmoveOfTheImage);

void BM_FftPowerSpectrum(benchmark::State& state) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> samples(kSpectrumWindow);
  for (float& v : samples) v = value(random);
  float power[kSpectrumBins];
  for (auto _ : state) {
    fftPowerSpectrum(samples.data(), power);
    benchmark::DoNotOptimize(power);
  }
}
BENCHMARK(BM_FftPowerSpectrum);

}  // namespace
