// The capture thread writing the spectrum ring while the main thread computes spectra,
// as the capture device and the generators do: no lock, no waiting. The test command
// also runs this program built with ThreadSanitizer, which reports any data race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "system/audio_loopback.h"
#include "system/audio_analyser.h"

namespace {

TEST(AudioSpectrumThreads, CaptureCallbackWritesWhileSpectraAreComputed) {
  std::vector<float> frames;
  for (int i = 0; i < 512; ++i) {
    const float v = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 10.0 * i / 1024.0));
    frames.push_back(v);
    frames.push_back(v);
  }
  AudioLoopbackDeviceOps ops;
  ops.open = [] { return true; };
  ops.start = [] { return true; };
  ops.close = [] {};
  audioLoopbackUseDeviceForTests(ops);
  AudioSpectrumAnalyser* ring = audioLoopbackStart();
  ASSERT_NE(ring, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> calls{0};
  // A device's pace, roughly: blocks of 512 frames with a short pause between them.
  std::thread producer([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      audioLoopbackDataCallback(nullptr, nullptr, frames.data(), 512);
      calls.fetch_add(1, std::memory_order_relaxed);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  float spectrum[kSpectrumBins];
  int peaks_at_ten = 0;
  for (int i = 0; i < 300; ++i) {
    ring->ComputeSpectrum(spectrum);
    if (calls.load(std::memory_order_relaxed) >= 2) {
      int peak = 0;
      for (int k = 1; k < static_cast<int>(kSpectrumBins); ++k) {
        if (spectrum[k] > spectrum[peak]) peak = k;
      }
      peaks_at_ten += peak == 10;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  stop = true;
  producer.join();
  EXPECT_GT(calls.load(), 2u);
  EXPECT_GT(peaks_at_ten, 0);
  audioLoopbackUseDeviceForTests({});
}

}  // namespace
