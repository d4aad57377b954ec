// The spectrum analysis of captured sound and the capture's one attempt per run: the
// transform against a plain double-precision DFT, the window, the spectrum of test
// signals, the ring across its wrap, the choice of the monitor source, and the order
// of ring, start and close when the device fails.
#include "system/audio_analyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "system/audio_loopback.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// |X_k|^2 of the plain DFT, k = 0 .. 511, with bin 0 holding DC^2 + Nyquist^2 as the
// real transform packs it.
std::vector<double> naive_powers(const std::vector<float>& x) {
  const size_t n = x.size();
  std::vector<double> power(n / 2);
  for (size_t k = 0; k <= n / 2; ++k) {
    std::complex<double> sum = 0.0;
    for (size_t j = 0; j < n; ++j) sum += static_cast<double>(x[j]) * std::polar(1.0, -2.0 * kPi * k * j / n);
    if (k == n / 2) {
      power[0] += std::norm(sum);
    } else {
      power[k] += std::norm(sum);
    }
  }
  return power;
}

std::vector<float> sine(double bin, size_t count, float amplitude = 0.5f) {
  std::vector<float> x(count);
  for (size_t i = 0; i < count; ++i) x[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * bin * i / 1024.0));
  return x;
}

TEST(AudioSpectrumFft, RealTransformPowersMatchThePlainDft) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (int round = 0; round < 3; ++round) {
    std::vector<float> x(kSpectrumWindow);
    for (float& v : x) v = value(random);
    float re[kSpectrumBins], im[kSpectrumBins];
    fftReal1024(x.data(), re, im);
    const std::vector<double> expected = naive_powers(x);
    // Single-precision butterflies with twiddles from three-term recurrences, whose
    // rounding grows along a block (about 2.5e-6 of the signal's energy, the sum of all
    // powers, about 175,000 here, is seen); a wrong index or sign errs by a bin's whole
    // power (about 340).
    double energy = 0.0;
    for (double p : expected) energy += p;
    double worst = 0.0;
    for (uint32_t k = 0; k < kSpectrumBins; ++k) {
      const double got = static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k];
      worst = std::max(worst, std::abs(got - expected[k]));
    }
    EXPECT_LT(worst, 1e-5 * energy) << "round " << round;
  }
}

// The transform's steps run one by one in scalar single precision, the twiddle
// recurrences restarted in every block, without any table: the values the vector code
// must give bit for bit.
void plain_complex512(const float* real_in, const float* imag_in, float* re, float* im) {
  for (uint32_t j = 0; j < 512; ++j) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < 9; ++b) r |= ((j >> b) & 1u) << (8 - b);
    re[r] = real_in[j];
    im[r] = imag_in[j];
  }
  for (uint32_t size = 2; size <= 512; size <<= 1) {
    const uint32_t half = size / 2;
    const double delta = 2.0 * kPi / size;
    const float twice_cos = 2.0f * static_cast<float>(std::cos(-delta));
    for (uint32_t start = 0; start < 512; start += size) {
      float ar2 = static_cast<float>(std::cos(-2.0 * delta)), ar1 = static_cast<float>(std::cos(-delta));
      float ai2 = static_cast<float>(std::sin(-2.0 * delta)), ai1 = static_cast<float>(std::sin(-delta));
      for (uint32_t j = 0; j < half; ++j) {
        const float ar0 = twice_cos * ar1 - ar2;
        const float ai0 = twice_cos * ai1 - ai2;
        ar2 = ar1;
        ar1 = ar0;
        ai2 = ai1;
        ai1 = ai0;
        const uint32_t k = start + j, n = k + half;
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

void plain_real1024(const std::vector<float>& x, float* re, float* im) {
  float even[512], odd[512];
  for (uint32_t j = 0; j < 512; ++j) {
    even[j] = x[2 * j];
    odd[j] = x[2 * j + 1];
  }
  plain_complex512(even, odd, re, im);
  const double theta = 2.0 * kPi / 1024.0;
  const float wpr = static_cast<float>(-2.0 * std::sin(0.5 * theta) * std::sin(0.5 * theta));
  const float wpi = static_cast<float>(std::sin(theta));
  float wr = 1.0f + wpr, wi = wpi;
  for (uint32_t k = 1; k < 256; ++k) {
    const uint32_t m = 512 - k;
    const float h1r = (re[k] + re[m]) * 0.5f;
    const float h1i = (im[k] - im[m]) * 0.5f;
    const float h2r = (im[k] + im[m]) * 0.5f;
    const float h2i = (re[k] - re[m]) * -0.5f;
    re[k] = h1r + wr * h2r - wi * h2i;
    im[k] = h1i + wr * h2i + wi * h2r;
    re[m] = h1r - wr * h2r + wi * h2i;
    im[m] = -h1i + wr * h2i + wi * h2r;
    const float next_wr = wr + (wr * wpr - wi * wpi);
    wi = wi + (wi * wpr + wr * wpi);
    wr = next_wr;
  }
  const float dc = re[0];
  re[0] = dc + im[0];
  im[0] = dc - im[0];
}

// Bit patterns of floats, compared as such (NaN included).
std::vector<uint32_t> bits_of(const float* values, size_t count) {
  std::vector<uint32_t> bits(count);
  std::memcpy(bits.data(), values, count * sizeof(float));
  return bits;
}

// The vector transform, on both vector widths, against the scalar steps: the same bits.
// Inputs: random, tiny (subnormal products), loud, a lone impulse and NaN.
TEST(AudioSpectrumFft, VectorTransformGivesTheScalarStepsValuesBitForBit) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  struct Row {
    const char* name;
    float scale;
    int special;  // 0 none, 1 impulse at 77, 2 NaN at 300
  } rows[] = {{"random", 1.0f, 0}, {"tiny", 1e-38f, 0}, {"loud", 3e4f, 0}, {"impulse", 0.0f, 1}, {"nan", 1.0f, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<float> x(kSpectrumWindow);
    for (float& v : x) v = value(random) * row.scale;
    if (row.special == 1) x[77] = 1.0f;
    if (row.special == 2) x[300] = std::nanf("");
    float want_re[kSpectrumBins], want_im[kSpectrumBins];
    plain_real1024(x, want_re, want_im);
    float re[kSpectrumBins], im[kSpectrumBins];
    fftReal1024(x.data(), re, im);
    EXPECT_EQ(bits_of(re, kSpectrumBins), bits_of(want_re, kSpectrumBins));
    EXPECT_EQ(bits_of(im, kSpectrumBins), bits_of(want_im, kSpectrumBins));
    fftReal1024Narrow(x.data(), re, im);
    EXPECT_EQ(bits_of(re, kSpectrumBins), bits_of(want_re, kSpectrumBins)) << "4-float vectors";
    EXPECT_EQ(bits_of(im, kSpectrumBins), bits_of(want_im, kSpectrumBins)) << "4-float vectors";

    // The power spectrum windows first, and the analyser takes half its square root.
    std::vector<float> windowed = x;
    for (uint32_t i = 0; i < kSpectrumWindow; ++i) {
      windowed[i] = static_cast<float>(x[i] * (0.5 - 0.5 * std::cos(2.0 * kPi * i / 1023.0)));
    }
    plain_real1024(windowed, want_re, want_im);
    float want_power[kSpectrumBins], power[kSpectrumBins];
    for (uint32_t k = 0; k < kSpectrumBins; ++k) want_power[k] = want_re[k] * want_re[k] + want_im[k] * want_im[k];
    fftPowerSpectrum(x.data(), power);
    EXPECT_EQ(bits_of(power, kSpectrumBins), bits_of(want_power, kSpectrumBins));

    AudioSpectrumAnalyser ring;
    std::vector<float> stereo;
    for (float v : x) {
      stereo.push_back(v);
      stereo.push_back(v);
    }
    ring.Write(stereo.data(), kSpectrumWindow);
    float magnitude[kSpectrumBins], want_magnitude[kSpectrumBins];
    ring.ComputeSpectrum(magnitude);
    for (uint32_t k = 0; k < kSpectrumBins; ++k) want_magnitude[k] = std::sqrt(want_power[k]) * 0.5f;
    EXPECT_EQ(bits_of(magnitude, kSpectrumBins), bits_of(want_magnitude, kSpectrumBins));
  }

  // The complex transform alone, with its own imaginary input.
  std::vector<float> a(512), b(512);
  for (float& v : a) v = value(random);
  for (float& v : b) v = value(random);
  float re[512], im[512], want_re[512], want_im[512];
  fftComplex512(a.data(), b.data(), re, im);
  plain_complex512(a.data(), b.data(), want_re, want_im);
  EXPECT_EQ(bits_of(re, 512), bits_of(want_re, 512));
  EXPECT_EQ(bits_of(im, 512), bits_of(want_im, 512));
}

TEST(AudioSpectrumFft, BitReversalTablesAreTheirOwnInverse) {
  for (uint32_t bits = 1; bits <= 16; ++bits) {
    const uint32_t* table = fftBitReverseTable(bits);
    ASSERT_NE(table, nullptr) << bits;
    for (uint32_t j = 0; j < (1u << bits); ++j) ASSERT_EQ(table[table[j]], j) << bits << " " << j;
  }
  const uint32_t* rev9 = fftBitReverseTable(9);
  EXPECT_EQ(rev9[1], 256u);
  EXPECT_EQ(rev9[0x0f0], 0x01eu);
  EXPECT_EQ(fftBitReverseTable(0), nullptr);
  EXPECT_EQ(fftBitReverseTable(17), nullptr);
}

TEST(AudioSpectrumFft, HannWeightsAreZeroAtBothEndsAndSymmetric) {
  EXPECT_EQ(hannWeight1024(0), 0.0);
  EXPECT_NEAR(hannWeight1024(1023), 0.0, 1e-15);
  for (uint32_t i = 0; i < 512; ++i) EXPECT_NEAR(hannWeight1024(i), hannWeight1024(1023 - i), 1e-12) << i;
  std::vector<float> ones(kSpectrumWindow, 1.0f);
  hannWindow1024(ones.data());
  EXPECT_EQ(ones[0], 0.0f);
  EXPECT_FLOAT_EQ(ones[511], static_cast<float>(hannWeight1024(511)));
}

// Spectra of signals written through the ring as the capture delivers them (equal
// channels, so the mono sample is the signal).
std::vector<float> spectrum_of(const std::vector<float>& mono) {
  AudioSpectrumAnalyser ring;
  std::vector<float> stereo;
  for (float v : mono) {
    stereo.push_back(v);
    stereo.push_back(v);
  }
  ring.Write(stereo.data(), static_cast<uint32_t>(mono.size()));
  std::vector<float> out(kSpectrumBins);
  ring.ComputeSpectrum(out.data());
  return out;
}

TEST(AudioSpectrumAnalyser, SilenceAndDirectCurrent) {
  const std::vector<float> silence = spectrum_of(std::vector<float>(kSpectrumWindow, 0.0f));
  EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](float v) { return v == 0.0f; }));
  // An empty ring reads as silence too.
  AudioSpectrumAnalyser empty;
  std::vector<float> out(kSpectrumBins, 1.0f);
  empty.ComputeSpectrum(out.data());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));

  const std::vector<float> dc = spectrum_of(std::vector<float>(kSpectrumWindow, 0.25f));
  EXPECT_EQ(std::max_element(dc.begin(), dc.end()) - dc.begin(), 0);
  // Half the magnitude of the windowed sum: 0.25 x 1023 / 2 x 0.5.
  EXPECT_NEAR(dc[0], 0.25 * 511.5 * 0.5, 0.05);
}

TEST(AudioSpectrumAnalyser, SinePeaksInItsBin) {
  for (int k : {1, 10, 100, 511}) {
    const std::vector<float> out = spectrum_of(sine(k, kSpectrumWindow));
    EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), k) << "bin " << k;
  }
}

TEST(AudioSpectrumAnalyser, RingYieldsTheNewestWindowOldestFirstAcrossTheWrap) {
  AudioSpectrumAnalyser ring;
  // Frames of (L, R) = (2n, 0): the mono sample is n. Written in uneven calls that
  // cross the end of the ring.
  uint32_t n = 0;
  const uint32_t total = AudioSpectrumAnalyser::kCapacity + 700;
  std::vector<float> frames;
  while (n < total) {
    const uint32_t count = std::min<uint32_t>(997, total - n);
    frames.clear();
    for (uint32_t i = 0; i < count; ++i, ++n) {
      frames.push_back(2.0f * static_cast<float>(n));
      frames.push_back(0.0f);
    }
    ring.Write(frames.data(), count);
  }
  EXPECT_EQ(ring.WriteIndex(), 700u);
  std::vector<float> window(kSpectrumWindow);
  ring.NewestWindow(window.data());
  for (uint32_t i = 0; i < kSpectrumWindow; ++i) ASSERT_EQ(window[i], static_cast<float>(total - 1024 + i)) << i;
  // A call without input writes nothing.
  ring.Write(nullptr, 16);
  EXPECT_EQ(ring.WriteIndex(), 700u);
}

TEST(AudioLoopback, PicksTheMonitorOfTheDefaultOutput) {
  struct Case {
    const char* name;
    std::string default_output;
    std::vector<std::string> sources;
    int expected;
  };
  const Case cases[] = {
      {"the default output's monitor",
       "Speakers",
       {"Microphone", "Monitor of HDMI", "Monitor of Speakers"},
       2},
      {"first monitor when the default has none", "Headphones", {"Microphone", "Monitor of HDMI"}, 1},
      {"first monitor without a default output", "", {"Monitor of A", "Monitor of B"}, 0},
      {"never a microphone", "Speakers", {"Microphone", "Line In"}, -1},
      {"no sources", "Speakers", {}, -1},
      {"prefix must lead", "Speakers", {"Not a Monitor of Speakers"}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(audioLoopbackPickSource(c.default_output, c.sources), c.expected) << c.name;
}

// The injected device records the order of its calls and delivers data from start,
// as a real device's thread may do at once.
struct RecordingDevice {
  std::vector<std::string> calls;
  bool open_ok = true;
  bool start_ok = true;

  AudioLoopbackDeviceOps Ops() {
    AudioLoopbackDeviceOps ops;
    ops.open = [this] {
      calls.push_back("open");
      return open_ok;
    };
    ops.start = [this] {
      calls.push_back("start");
      const float frames[8] = {1, 3, 1, 3, 1, 3, 1, 3};
      audioLoopbackDataCallback(nullptr, nullptr, frames, 4);  // must find the ring already
      return start_ok;
    };
    ops.close = [this] { calls.push_back("close"); };
    return ops;
  }
};

class AudioLoopbackStart : public ::testing::Test {
 protected:
  void TearDown() override { audioLoopbackUseDeviceForTests({}); }
};

TEST_F(AudioLoopbackStart, RingExistsBeforeTheDeviceStarts) {
  RecordingDevice device;
  audioLoopbackUseDeviceForTests(device.Ops());
  AudioSpectrumAnalyser* ring = audioLoopbackStart();
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->WriteIndex(), 4u);  // the data delivered during start was kept
  EXPECT_EQ(device.calls, (std::vector<std::string>{"open", "start"}));
  EXPECT_EQ(audioLoopbackStart(), ring);
  EXPECT_EQ(audioLoopbackAnalyser(), ring);
  EXPECT_EQ(audioLoopbackAttempts(), 1);
}

TEST_F(AudioLoopbackStart, FailuresCloseTheDeviceFreeTheRingAndAreNotRetried) {
  struct Case {
    const char* name;
    bool open_ok, start_ok;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"no device", false, true, {"open"}},
      {"device does not start", true, false, {"open", "start", "close"}},
  };
  for (const Case& c : cases) {
    RecordingDevice device;
    device.open_ok = c.open_ok;
    device.start_ok = c.start_ok;
    audioLoopbackUseDeviceForTests(device.Ops());
    EXPECT_EQ(audioLoopbackStart(), nullptr) << c.name;
    EXPECT_EQ(audioLoopbackStart(), nullptr) << c.name;
    EXPECT_EQ(audioLoopbackAnalyser(), nullptr) << c.name;
    EXPECT_EQ(audioLoopbackAttempts(), 1) << c.name;
    EXPECT_EQ(device.calls, c.calls) << c.name;
    // A late callback after the failure finds no ring and writes nothing.
    const float frames[2] = {1, 1};
    audioLoopbackDataCallback(nullptr, nullptr, frames, 1);
  }
}

// The real device: a monitor source of the sound server when there is one (a desktop),
// none here on a machine without a sound server; either way one attempt and no crash.
TEST_F(AudioLoopbackStart, DefaultDeviceCapturesOrReportsNone) {
  audioLoopbackUseDeviceForTests({});
  AudioSpectrumAnalyser* ring = audioLoopbackStart();
  EXPECT_EQ(audioLoopbackAnalyser(), ring);
  EXPECT_EQ(audioLoopbackStart(), ring);
  EXPECT_EQ(audioLoopbackAttempts(), 1);
  if (ring) {
    float spectrum[kSpectrumBins];
    ring->ComputeSpectrum(spectrum);
    EXPECT_FALSE(std::isnan(spectrum[0]));
  }
}

}  // namespace
