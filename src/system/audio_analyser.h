#pragma once
// The spectrum of what the computer plays: a ring of mono samples that a capture
// callback fills, and the 512-bin magnitude spectrum of its newest 1024 samples.
// - The transform is a radix-2 real transform done as one 512-point complex transform;
//   samples and arithmetic are single precision, sines and cosines are computed in
//   double precision and rounded. Its exponent is positive: values are the conjugates
//   of the usual DFT's, with the same powers.
// - Bin k covers k x 44100 / 1024 Hz. ComputeSpectrum gives half the magnitude per bin,
//   not divided by the window length; bin 0 also carries the Nyquist term.
// - One writer (the capture thread, through Write) and one reader (the main thread,
//   through ComputeSpectrum), no lock: the write index is published with release and
//   read once with acquire, and the ring is 64 windows long, so the writer cannot come
//   round to the samples being copied at any frame rate.
#include <atomic>
#include <cstdint>
#include <memory>

inline constexpr uint32_t kSpectrumWindow = 1024;
inline constexpr uint32_t kSpectrumBins = 512;
inline constexpr uint32_t kSpectrumSampleRate = 44100;

// Multiplies samples[i] by 0.5 - 0.5 cos(2 pi i / 1023), the weight in double precision.
void hannWindow1024(float* samples);
// The Hann weight of sample i as the window applies it.
double hannWeight1024(uint32_t i);

// Builds, once per run, the bit-reversal tables of every power of two from 2 to 65536;
// they stay for the whole run. Safe to call again.
void fftBuildBitReverseTables();
// The table of 2^log2_size entries (log2_size 1 to 16): entry j holds j with its low
// log2_size bits reversed.
const uint32_t* fftBitReverseTable(uint32_t log2_size);

// Forward 512-point complex transform, no scaling; the inputs and outputs are separate
// arrays of 512 floats.
void fftComplex512(const float* real_in, const float* imag_in, float* real_out, float* imag_out);
// Real transform of 1024 samples: re[k], im[k] for k = 0 .. 511, except that im[0]
// holds the Nyquist value (re[0] the DC value).
void fftReal1024(const float* samples, float* re, float* im);
// Hann window, real transform, re^2 + im^2 per bin (bin 0: DC^2 + Nyquist^2).
void fftPowerSpectrum(const float* samples, float* power);
// The transforms run on 8-float vectors where the processor has them (chosen once per
// run), else on 4-float ones; each lane does the scalar steps in the scalar order, so
// both give the same values bit for bit. fftReal1024Narrow always takes the 4-float
// path (tests compare the two).
bool fftUsesWideVectors();
void fftReal1024Narrow(const float* samples, float* re, float* im);

class AudioSpectrumAnalyser {
 public:
  static constexpr uint32_t kCapacity = 65536;

  AudioSpectrumAnalyser();

  // The capture side: frame_count interleaved stereo frames, each stored as (L + R) / 2.
  // Constant work per sample; never waits.
  void Write(const float* interleaved_stereo, uint32_t frame_count);
  // The newest 1024 samples, oldest first.
  void NewestWindow(float* window) const;
  // out: 512 floats, sqrt(power) x 0.5 of the newest window.
  void ComputeSpectrum(float* out) const;

  uint32_t WriteIndex() const { return write_index_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> write_index_{0};
  std::unique_ptr<float[]> ring_;
};
