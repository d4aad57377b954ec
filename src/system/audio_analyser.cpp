#include "system/audio_analyser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
  // The windowed transform reads its input in the order the butterflies want it:
  // element i of the real parts is sample 2 rev9(i), of the imaginary parts the one after.
  int32_t reversed_even[kComplexSize];

  Constants() {
    for (uint32_t i = 0; i < kSpectrumWindow; ++i) hann[i] = hann_weight(i);
    for (uint32_t i = 0; i < kComplexSize; ++i) {
      uint32_t reversed = 0;
      for (uint32_t b = 0; b < kComplexLog2; ++b) reversed |= ((i >> b) & 1u) << (kComplexLog2 - 1 - b);
      reversed_even[i] = static_cast<int32_t>(2 * reversed);
    }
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

namespace {

// The butterflies on vectors of W floats (GCC vector extensions: SSE2 for 4, AVX for 8).
// Each lane does exactly the scalar steps in the scalar order, without contraction, so
// every width gives the scalar transform's values bit for bit.
typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
typedef int32_t Index4 __attribute__((vector_size(16)));
typedef int32_t Index8 __attribute__((vector_size(32)));
template <int W>
struct VectorTypes;
template <>
struct VectorTypes<4> {
  using Float = Float4;
  using Index = Index4;
  static constexpr Index4 reverse = {3, 2, 1, 0};
};
template <>
struct VectorTypes<8> {
  using Float = Float8;
  using Index = Index8;
  static constexpr Index8 reverse = {7, 6, 5, 4, 3, 2, 1, 0};
};
template <int W>
using FloatVec = typename VectorTypes<W>::Float;
template <int W>
using IndexVec = typename VectorTypes<W>::Index;

// Unaligned loads and stores (vectors pass by reference: by value their ABI would
// depend on the instruction set).
template <int W>
[[gnu::always_inline]] inline void load(FloatVec<W>& v, const float* p) {
  __builtin_memcpy(&v, p, sizeof(v));
}

template <int W>
[[gnu::always_inline]] inline void store(float* p, const FloatVec<W>& v) {
  __builtin_memcpy(p, &v, sizeof(v));
}

// Lane permutations: lane i of out is lane mask[i] of a followed by b. GCC takes a mask
// vector directly; clang's builtin wants literal indices, so there the lanes are moved
// one by one (the optimiser turns the constant masks into shuffles again). The result
// comes back through a reference, as loads do: returned by value, its ABI would depend
// on the instruction set.
template <int W>
[[gnu::always_inline]] inline void shuffle(FloatVec<W>& out, const FloatVec<W>& a, const FloatVec<W>& b,
                                           const IndexVec<W>& mask) {
#if defined(__clang__)
  for (int lane = 0; lane < W; ++lane) out[lane] = mask[lane] < W ? a[mask[lane]] : b[mask[lane] - W];
#else
  out = __builtin_shuffle(a, b, mask);
#endif
}

template <int W>
[[gnu::always_inline]] inline void shuffle(FloatVec<W>& out, const FloatVec<W>& a, const IndexVec<W>& mask) {
#if defined(__clang__)
  const FloatVec<W> in = a;  // out may be a
  for (int lane = 0; lane < W; ++lane) out[lane] = in[mask[lane]];
#else
  out = __builtin_shuffle(a, mask);
#endif
}

// Gathers the first ("k") and second ("n") halves of the blocks of 2 x half elements in
// the 2W elements a, b into one vector each, and back.
template <int W, int Half>
struct SmallBlockLanes;
template <>
struct SmallBlockLanes<8, 1> {
  static constexpr IndexVec<8> k = {0, 2, 4, 6, 8, 10, 12, 14}, n = {1, 3, 5, 7, 9, 11, 13, 15};
  static constexpr IndexVec<8> a = {0, 8, 1, 9, 2, 10, 3, 11}, b = {4, 12, 5, 13, 6, 14, 7, 15};
};
template <>
struct SmallBlockLanes<8, 2> {
  static constexpr IndexVec<8> k = {0, 1, 4, 5, 8, 9, 12, 13}, n = {2, 3, 6, 7, 10, 11, 14, 15};
  static constexpr IndexVec<8> a = {0, 1, 8, 9, 2, 3, 10, 11}, b = {4, 5, 12, 13, 6, 7, 14, 15};
};
template <>
struct SmallBlockLanes<8, 4> {
  static constexpr IndexVec<8> k = {0, 1, 2, 3, 8, 9, 10, 11}, n = {4, 5, 6, 7, 12, 13, 14, 15};
  static constexpr IndexVec<8> a = {0, 1, 2, 3, 8, 9, 10, 11}, b = {4, 5, 6, 7, 12, 13, 14, 15};
};
template <>
struct SmallBlockLanes<4, 1> {
  static constexpr IndexVec<4> k = {0, 2, 4, 6}, n = {1, 3, 5, 7};
  static constexpr IndexVec<4> a = {0, 4, 1, 5}, b = {2, 6, 3, 7};
};
template <>
struct SmallBlockLanes<4, 2> {
  static constexpr IndexVec<4> k = {0, 1, 4, 5}, n = {2, 3, 6, 7};
  static constexpr IndexVec<4> a = {0, 1, 4, 5}, b = {2, 3, 6, 7};
};

template <int W>
[[gnu::always_inline]] inline void butterfly(FloatVec<W>& kr, FloatVec<W>& ki, FloatVec<W>& nr, FloatVec<W>& ni,
                                             const FloatVec<W>& ar0, const FloatVec<W>& ai0) {
  const FloatVec<W> tr = ar0 * nr - ai0 * ni;
  const FloatVec<W> ti = ar0 * ni + ai0 * nr;
  nr = kr - tr;
  ni = ki - ti;
  kr += tr;
  ki += ti;
}

// A stage whose blocks are narrower than a vector: two vectors of 2W elements at a time,
// the k and n halves gathered by shuffles, the twiddles repeated per block.
template <int W, int Half>
[[gnu::always_inline]] inline void small_stage(float* re, float* im, const float* twiddle_re,
                                               const float* twiddle_im) {
  using Lanes = SmallBlockLanes<W, Half>;
  FloatVec<W> ar0, ai0;
  for (int lane = 0; lane < W; ++lane) {
    ar0[lane] = twiddle_re[lane % Half];
    ai0[lane] = twiddle_im[lane % Half];
  }
  for (uint32_t at = 0; at < kComplexSize; at += 2 * W) {
    FloatVec<W> ra, rb, ia, ib;
    load<W>(ra, re + at);
    load<W>(rb, re + at + W);
    load<W>(ia, im + at);
    load<W>(ib, im + at + W);
    FloatVec<W> kr, nr, ki, ni;
    shuffle<W>(kr, ra, rb, Lanes::k);
    shuffle<W>(nr, ra, rb, Lanes::n);
    shuffle<W>(ki, ia, ib, Lanes::k);
    shuffle<W>(ni, ia, ib, Lanes::n);
    butterfly<W>(kr, ki, nr, ni, ar0, ai0);
    shuffle<W>(ra, kr, nr, Lanes::a);
    shuffle<W>(rb, kr, nr, Lanes::b);
    shuffle<W>(ia, ki, ni, Lanes::a);
    shuffle<W>(ib, ki, ni, Lanes::b);
    store<W>(re + at, ra);
    store<W>(re + at + W, rb);
    store<W>(im + at, ia);
    store<W>(im + at + W, ib);
  }
}

// Stages 2 .. 512 over bit-reversed data in place.
template <int W>
[[gnu::always_inline]] inline void complex_stages(float* re, float* im) {
  const Constants& c = constants();
  uint32_t size = 2;
  small_stage<W, 1>(re, im, c.stage_re, c.stage_im);
  size <<= 1;
  small_stage<W, 2>(re, im, c.stage_re + 1, c.stage_im + 1);
  size <<= 1;
  if constexpr (W == 8) {
    small_stage<W, 4>(re, im, c.stage_re + 3, c.stage_im + 3);
    size <<= 1;
  }
  for (; size <= kComplexSize; size <<= 1) {
    const uint32_t half = size / 2;
    const float* twiddle_re = c.stage_re + half - 1;
    const float* twiddle_im = c.stage_im + half - 1;
    for (uint32_t start = 0; start < kComplexSize; start += size) {
      for (uint32_t j = 0; j < half; j += W) {
        const uint32_t k = start + j;
        const uint32_t n = k + half;
        FloatVec<W> kr, ki, nr, ni, ar0, ai0;
        load<W>(kr, re + k);
        load<W>(ki, im + k);
        load<W>(nr, re + n);
        load<W>(ni, im + n);
        load<W>(ar0, twiddle_re + j);
        load<W>(ai0, twiddle_im + j);
        butterfly<W>(kr, ki, nr, ni, ar0, ai0);
        store<W>(re + k, kr);
        store<W>(im + k, ki);
        store<W>(re + n, nr);
        store<W>(im + n, ni);
      }
    }
  }
}

// Untangles the two interleaved half-size transforms: bins k and 512 - k together for
// k = 1 .. 255, W bins of each side at a time (the upper side read and written
// reversed), the last few one by one.
template <int W>
[[gnu::always_inline]] inline void untangle(float* re, float* im) {
  const Constants& c = constants();
  constexpr IndexVec<W> reverse = VectorTypes<W>::reverse;
  uint32_t k = 1;
  for (; k + W <= kComplexSize / 2; k += W) {
    const uint32_t m = kComplexSize - k - (W - 1);  // lowest of the W upper bins
    FloatVec<W> wr, wi, rk, ik, rm, imm;
    load<W>(wr, c.untangle_re + k - 1);
    load<W>(wi, c.untangle_im + k - 1);
    load<W>(rk, re + k);
    load<W>(ik, im + k);
    load<W>(rm, re + m);
    load<W>(imm, im + m);
    shuffle<W>(rm, rm, reverse);
    shuffle<W>(imm, imm, reverse);
    const FloatVec<W> h1r = (rk + rm) * 0.5f;
    const FloatVec<W> h1i = (ik - imm) * 0.5f;
    const FloatVec<W> h2r = (ik + imm) * 0.5f;
    const FloatVec<W> h2i = (rk - rm) * -0.5f;
    store<W>(re + k, h1r + wr * h2r - wi * h2i);
    store<W>(im + k, h1i + wr * h2i + wi * h2r);
    shuffle<W>(rm, h1r - wr * h2r + wi * h2i, reverse);
    shuffle<W>(imm, -h1i + wr * h2i + wi * h2r, reverse);
    store<W>(re + m, rm);
    store<W>(im + m, imm);
  }
  for (; k < kComplexSize / 2; ++k) {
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

// The real transform from samples already windowed: even samples to the real parts,
// odd ones to the imaginary parts, both in bit-reversed order, then the stages.
template <int W>
[[gnu::always_inline]] inline void real_transform(const float* samples, float* re, float* im) {
  const uint32_t* reverse = bit_reverse_tables[kComplexLog2].data();
  for (uint32_t j = 0; j < kComplexSize; ++j) {
    re[reverse[j]] = samples[2 * j];
    im[reverse[j]] = samples[2 * j + 1];
  }
  complex_stages<W>(re, im);
  untangle<W>(re, im);
}

// The Hann-windowed samples (the product of sample and weight in double, rounded to
// float) in bit-reversed order, split into the even (real) and odd (imaginary) ones.
[[gnu::always_inline]] inline void window_reversed(const float* samples, float* re, float* im) {
  const Constants& c = constants();
  alignas(64) float windowed[kSpectrumWindow];
  for (uint32_t i = 0; i < kSpectrumWindow; ++i) windowed[i] = static_cast<float>(samples[i] * c.hann[i]);
  for (uint32_t i = 0; i < kComplexSize; ++i) {
    re[i] = windowed[c.reversed_even[i]];
    im[i] = windowed[c.reversed_even[i] + 1];
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define SOLVANE_FFT_WIDE 1

// Transposes the 8 x 8 block of floats in rows.
[[gnu::target("avx2"), gnu::always_inline]] inline void transpose8(__m256 rows[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(rows[0], rows[1]), t1 = _mm256_unpackhi_ps(rows[0], rows[1]);
  const __m256 t2 = _mm256_unpacklo_ps(rows[2], rows[3]), t3 = _mm256_unpackhi_ps(rows[2], rows[3]);
  const __m256 t4 = _mm256_unpacklo_ps(rows[4], rows[5]), t5 = _mm256_unpackhi_ps(rows[4], rows[5]);
  const __m256 t6 = _mm256_unpacklo_ps(rows[6], rows[7]), t7 = _mm256_unpackhi_ps(rows[6], rows[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  rows[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  rows[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  rows[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  rows[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  rows[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  rows[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  rows[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  rows[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// window_reversed on 8-float vectors. With j = 64 a + 8 b + c (3 bits each), rev9(j) =
// 64 rev3(c) + 8 rev3(b) + rev3(a): for each b, the eight rows of eight even (and odd)
// samples with a = rev3(L) for L = 0 .. 7, transposed, are the output rows
// 8 rev3(c) + rev3(b) for c = 0 .. 7.
[[gnu::target("avx2")]] void window_reversed_wide(const float* samples, float* re, float* im) {
  constexpr uint32_t rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const Constants& c = constants();
  alignas(64) float windowed[kSpectrumWindow];
  for (uint32_t i = 0; i < kSpectrumWindow; ++i) windowed[i] = static_cast<float>(samples[i] * c.hann[i]);
  for (uint32_t b = 0; b < 8; ++b) {
    __m256 even[8], odd[8];
    for (uint32_t lane = 0; lane < 8; ++lane) {
      // Even row 8 a + b holds samples 2 (64 a + 8 b) + 0 .. 15, interleaved with the odd.
      const float* at = windowed + 16 * (8 * rev3[lane] + b);
      const __m256 first = _mm256_load_ps(at), second = _mm256_load_ps(at + 8);
      const __m256 evens = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
      const __m256 odds = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
      even[lane] = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(evens), _MM_SHUFFLE(3, 1, 2, 0)));
      odd[lane] = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odds), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    transpose8(even);
    transpose8(odd);
    for (uint32_t column = 0; column < 8; ++column) {
      const uint32_t row = 8 * rev3[column] + rev3[b];
      _mm256_store_ps(re + 8 * row, even[column]);
      _mm256_store_ps(im + 8 * row, odd[column]);
    }
  }
}
#endif

// Hann window, real transform, powers (re^2 + im^2, each product rounded) and, when
// magnitude is set, sqrt(power) x 0.5 instead.
template <int W>
[[gnu::always_inline]] inline void power_spectrum(const float* samples, float* out, bool magnitude) {
  alignas(64) float re[kSpectrumBins];
  alignas(64) float im[kSpectrumBins];
#ifdef SOLVANE_FFT_WIDE
  if constexpr (W == 8) {
    window_reversed_wide(samples, re, im);
  } else {
    window_reversed(samples, re, im);
  }
#else
  window_reversed(samples, re, im);
#endif
  complex_stages<W>(re, im);
  untangle<W>(re, im);
  if (magnitude) {
    for (uint32_t k = 0; k < kSpectrumBins; ++k) out[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]) * 0.5f;
  } else {
    for (uint32_t k = 0; k < kSpectrumBins; ++k) out[k] = re[k] * re[k] + im[k] * im[k];
  }
}

void complex512_base(float* re, float* im) { complex_stages<4>(re, im); }
void real1024_base(const float* samples, float* re, float* im) { real_transform<4>(samples, re, im); }
void power_base(const float* samples, float* out, bool magnitude) { power_spectrum<4>(samples, out, magnitude); }

#ifdef SOLVANE_FFT_WIDE
[[gnu::target("avx2")]] void complex512_wide(float* re, float* im) { complex_stages<8>(re, im); }
[[gnu::target("avx2")]] void real1024_wide(const float* samples, float* re, float* im) {
  real_transform<8>(samples, re, im);
}
[[gnu::target("avx2")]] void power_wide(const float* samples, float* out, bool magnitude) {
  power_spectrum<8>(samples, out, magnitude);
}
#endif

struct Kernels {
  void (*complex512)(float*, float*) = complex512_base;
  void (*real1024)(const float*, float*, float*) = real1024_base;
  void (*power)(const float*, float*, bool) = power_base;
  bool wide = false;
};

// The widest kernels the processor runs, chosen once.
Kernels choose_kernels() {
  fftBuildBitReverseTables();
  constants();
  Kernels chosen;
#ifdef SOLVANE_FFT_WIDE
  if (__builtin_cpu_supports("avx2")) chosen = {complex512_wide, real1024_wide, power_wide, true};
#endif
  return chosen;
}

const Kernels& kernels() {
  static const Kernels chosen = choose_kernels();
  return chosen;
}

}  // namespace

bool fftUsesWideVectors() { return kernels().wide; }

void fftComplex512(const float* real_in, const float* imag_in, float* re, float* im) {
  const Kernels& run = kernels();
  const uint32_t* reverse = bit_reverse_tables[kComplexLog2].data();
  for (uint32_t j = 0; j < kComplexSize; ++j) {
    re[reverse[j]] = real_in[j];
    im[reverse[j]] = imag_in[j];
  }
  run.complex512(re, im);
}

void fftReal1024(const float* samples, float* re, float* im) { kernels().real1024(samples, re, im); }

void fftReal1024Narrow(const float* samples, float* re, float* im) {
  kernels();  // builds the tables
  real1024_base(samples, re, im);
}

void fftPowerSpectrum(const float* samples, float* power) { kernels().power(samples, power, false); }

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
  alignas(64) float window[kSpectrumWindow];
  NewestWindow(window);
  kernels().power(window, out, true);
}
