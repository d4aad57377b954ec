#include "system/audio_analyser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kComplexSize = 512;
constexpr uint32_t kComplexLog2 = 9;
constexpr uint32_t kMaxTableLog2 = 16;

// Table n (1 .. 16) holds the 2^n reversals; index 0 is unused.
std::vector<uint32_t> bit_reverse_tables[kMaxTableLog2 + 1];
std::once_flag bit_reverse_tables_built;

void build_tables() {
  for (uint32_t bits = 1; bits <= kMaxTableLog2; ++bits) {
    std::vector<uint32_t>& table = bit_reverse_tables[bits];
    const uint32_t size = 1u << bits;
    table.resize(size);
    for (uint32_t j = 0; j < size; ++j) {
      uint32_t reversed = 0;
      for (uint32_t b = 0; b < bits; ++b) reversed |= ((j >> b) & 1u) << (bits - 1 - b);
      table[j] = reversed;
    }
  }
}

double hann_weight(uint32_t i) { return 0.5 - 0.5 * std::cos(2.0 * kPi * i / 1023.0); }

// The window weights and every twiddle, worked out once: the twiddles of a block come
// from three-term recurrences in single precision that start from the same seeds in
// every block, so running each recurrence once gives the values of every call, bit for
// bit, without its serial chain of multiplies per butterfly.
struct Constants {
  double hann[kSpectrumWindow];
  // Stage b (block size 2^b): half = 2^(b - 1) twiddles from offset half - 1.
  float stage_re[kComplexSize - 1];
  float stage_im[kComplexSize - 1];
  // The untangling twiddles of k = 1 .. 255, at k - 1.
  float untangle_re[kComplexSize / 2 - 1];
  float untangle_im[kComplexSize / 2 - 1];

  Constants() {
    for (uint32_t i = 0; i < kSpectrumWindow; ++i) hann[i] = hann_weight(i);
    for (uint32_t bits = 1; bits <= kComplexLog2; ++bits) {
      const uint32_t half = 1u << (bits - 1);
      // The recurrence is seeded with the angles -2 delta and -delta (delta = 2 pi /
      // block size), rounded from double, so its first value is the angle 0.
      const double delta = 2.0 * kPi / (1u << bits);
      const float twice_cos = 2.0f * static_cast<float>(std::cos(-delta));
      float ar2 = static_cast<float>(std::cos(-2.0 * delta)), ar1 = static_cast<float>(std::cos(-delta));
      float ai2 = static_cast<float>(std::sin(-2.0 * delta)), ai1 = static_cast<float>(std::sin(-delta));
      for (uint32_t j = 0; j < half; ++j) {
        const float ar0 = twice_cos * ar1 - ar2;
        const float ai0 = twice_cos * ai1 - ai2;
        ar2 = ar1;
        ar1 = ar0;
        ai2 = ai1;
        ai1 = ai0;
        stage_re[half - 1 + j] = ar0;
        stage_im[half - 1 + j] = ai0;
      }
    }
    // theta = 2 pi / 1024: wpr = -2 sin^2(theta / 2), wpi = sin(theta), starting from
    // (1 + wpr, wpi) = (cos theta, sin theta).
    const double theta = 2.0 * kPi / kSpectrumWindow;
    const double half_sin = std::sin(0.5 * theta);
    const float wpr = static_cast<float>(-2.0 * half_sin * half_sin);
    const float wpi = static_cast<float>(std::sin(theta));
    float wr = 1.0f + wpr;
    float wi = wpi;
    for (uint32_t k = 1; k < kComplexSize / 2; ++k) {
      untangle_re[k - 1] = wr;
      untangle_im[k - 1] = wi;
      const float next_wr = wr + (wr * wpr - wi * wpi);
      wi = wi + (wi * wpr + wr * wpi);
      wr = next_wr;
    }
  }
};

const Constants& constants() {
  static const Constants values;
  return values;
}

}  // namespace

double hannWeight1024(uint32_t i) { return i < kSpectrumWindow ? constants().hann[i] : hann_weight(i); }

void hannWindow1024(float* samples) {
  const double* weights = constants().hann;
  for (uint32_t i = 0; i < kSpectrumWindow; ++i) samples[i] = static_cast<float>(samples[i] * weights[i]);
}

void fftBuildBitReverseTables() { std::call_once(bit_reverse_tables_built, build_tables); }

const uint32_t* fftBitReverseTable(uint32_t log2_size) {
  if (log2_size < 1 || log2_size > kMaxTableLog2) return nullptr;
  fftBuildBitReverseTables();
  return bit_reverse_tables[log2_size].data();
}

void fftComplex512(const float* real_in, const float* imag_in, float* __restrict re, float* __restrict im) {
  const uint32_t* reverse = fftBitReverseTable(kComplexLog2);
  for (uint32_t j = 0; j < kComplexSize; ++j) {
    re[reverse[j]] = real_in[j];
    im[reverse[j]] = imag_in[j];
  }
  const Constants& c = constants();
  for (uint32_t size = 2; size <= kComplexSize; size <<= 1) {
    const uint32_t half = size / 2;
    const float* twiddle_re = c.stage_re + half - 1;
    const float* twiddle_im = c.stage_im + half - 1;
    for (uint32_t start = 0; start < kComplexSize; start += size) {
      for (uint32_t j = 0; j < half; ++j) {
        const float ar0 = twiddle_re[j];
        const float ai0 = twiddle_im[j];
        const uint32_t k = start + j;
        const uint32_t n = k + half;
        const float tr = ar0 * re[n] - ai0 * im[n];
        const float ti = ar0 * im[n] + ai0 * re[n];
        re[n] = re[k] - tr;
        im[n] = im[k] - ti;
        re[k] += tr;
        im[k] += ti;
      }
    }
  }
}

void fftReal1024(const float* samples, float* re, float* im) {
  float even[kComplexSize];
  float odd[kComplexSize];
  for (uint32_t j = 0; j < kComplexSize; ++j) {
    even[j] = samples[2 * j];
    odd[j] = samples[2 * j + 1];
  }
  fftComplex512(even, odd, re, im);

  // Untangles the two interleaved half-size transforms.
  const Constants& c = constants();
  for (uint32_t k = 1; k < kComplexSize / 2; ++k) {
    const uint32_t m = kComplexSize - k;
    const float wr = c.untangle_re[k - 1];
    const float wi = c.untangle_im[k - 1];
    const float h1r = (re[k] + re[m]) * 0.5f;
    const float h1i = (im[k] - im[m]) * 0.5f;
    const float h2r = (im[k] + im[m]) * 0.5f;
    const float h2i = (re[k] - re[m]) * -0.5f;
    re[k] = h1r + wr * h2r - wi * h2i;
    im[k] = h1i + wr * h2i + wi * h2r;
    re[m] = h1r - wr * h2r + wi * h2i;
    im[m] = -h1i + wr * h2i + wi * h2r;
  }
  const float dc = re[0];
  re[0] = dc + im[0];
  im[0] = dc - im[0];
}

void fftPowerSpectrum(const float* samples, float* power) {
  float windowed[kSpectrumWindow];
  for (uint32_t i = 0; i < kSpectrumWindow; ++i) windowed[i] = samples[i];
  hannWindow1024(windowed);
  float re[kSpectrumBins];
  float im[kSpectrumBins];
  fftReal1024(windowed, re, im);
  for (uint32_t k = 0; k < kSpectrumBins; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
}

AudioSpectrumAnalyser::AudioSpectrumAnalyser() : ring_(new float[kCapacity]()) { fftBuildBitReverseTables(); }

void AudioSpectrumAnalyser::Write(const float* interleaved_stereo, uint32_t frame_count) {
  if (!interleaved_stereo) return;
  // Only this thread writes the index: a relaxed read of it is its own last store.
  uint32_t index = write_index_.load(std::memory_order_relaxed);
  float* ring = ring_.get();
  for (uint32_t i = 0; i < frame_count; ++i) {
    const float mono = (interleaved_stereo[2 * i] + interleaved_stereo[2 * i + 1]) * 0.5f;
    // A relaxed atomic store (a plain store on the machine) keeps a lapped slot that the
    // reader copies at the same moment a benign stale value instead of a data race.
    std::atomic_ref<float>(ring[index]).store(mono, std::memory_order_relaxed);
    index = (index + 1) % kCapacity;
  }
  write_index_.store(index, std::memory_order_release);
}

void AudioSpectrumAnalyser::NewestWindow(float* window) const {
  const uint32_t written = write_index_.load(std::memory_order_acquire);
  float* ring = ring_.get();
  // The window is at most two runs of the ring: up to its end, then from its start.
  const uint32_t start = (written + kCapacity - kSpectrumWindow) % kCapacity;
  const uint32_t first = std::min(kSpectrumWindow, kCapacity - start);
  for (uint32_t i = 0; i < first; ++i) {
    window[i] = std::atomic_ref<float>(ring[start + i]).load(std::memory_order_relaxed);
  }
  for (uint32_t i = first; i < kSpectrumWindow; ++i) {
    window[i] = std::atomic_ref<float>(ring[i - first]).load(std::memory_order_relaxed);
  }
}

void AudioSpectrumAnalyser::ComputeSpectrum(float* out) const {
  float window[kSpectrumWindow];
  NewestWindow(window);
  float power[kSpectrumBins];
  fftPowerSpectrum(window, power);
  for (uint32_t k = 0; k < kSpectrumBins; ++k) out[k] = std::sqrt(power[k]) * 0.5f;
}
