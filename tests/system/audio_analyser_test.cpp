// The spectrum analysis of captured sound and the capture's one attempt per run: the
// transform against a plain double-precision DFT, the window, the spectrum of test
// signals, the ring across its wrap, the choice of the monitor source, and the order
// of ring, start and close when the device fails.
#include "system/audio_analyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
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
