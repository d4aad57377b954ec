// Writes the sample production's music: 24 seconds of 120 beats per minute as a mono
// 16-bit WAV at 22,050 Hz (about 1 MB). Kick on every beat, snare on two and four,
// hi-hats on the eighths, a bass line and a soft chord pad over four chords that repeat
// every four bars; the first bars and the last bring the parts in and out so that the
// beat is easy to follow against the pictures.
// Deterministic: the same program writes the same bytes (noise comes from a fixed
// integer generator). Usage: sample_track_synth <output.wav>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wav_header.h"

namespace {

constexpr int kRate = 22050;
constexpr int kBeat = kRate / 2;  // 120 beats per minute: a beat is a whole number of samples
constexpr int kBar = 4 * kBeat;
constexpr int kBars = 12;
constexpr double kPi = 3.14159265358979323846;

// Root of each bar's chord (A minor, F, C, G), in Hz, and the chord's other two notes.
constexpr double kRoots[4] = {55.0, 43.6535, 65.4064, 48.9994};
constexpr double kThird[4] = {1.1892, 1.2599, 1.2599, 1.2599};  // minor third for A, major for the rest
constexpr double kFifth = 1.4983;

// The noise of the drums: a 32-bit linear congruential generator, as a value in [-1, 1).
struct Noise {
  uint32_t state = 0x5eed1234u;
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

double kick(int t) {
  const double s = static_cast<double>(t) / kRate;
  // Pitch falls from 150 Hz to 45 Hz; the phase is the integral of that sweep.
  const double phase = 2.0 * kPi * (45.0 * s + (105.0 / 18.0) * (1.0 - std::exp(-18.0 * s)));
  return std::sin(phase) * std::exp(-9.0 * s);
}

double snare(int t, Noise& noise) {
  const double s = static_cast<double>(t) / kRate;
  const double body = std::sin(2.0 * kPi * 185.0 * s) * std::exp(-25.0 * s);
  return 0.45 * body + 0.55 * noise.next() * std::exp(-18.0 * s);
}

double hat(int t, double white, double& previous) {
  // The difference of successive noise values keeps mostly the high end.
  const double high = white - previous;
  previous = white;
  return 0.5 * high * std::exp(-70.0 * static_cast<double>(t) / kRate);
}

double bass(double hz, int t) {
  const double s = static_cast<double>(t) / kRate;
  const double cycle = std::fmod(hz * s, 1.0);
  const double triangle = 4.0 * std::fabs(cycle - 0.5) - 1.0;
  const double envelope = std::min(1.0, s * 200.0) * std::exp(-3.0 * s);
  return (0.7 * triangle + 0.3 * std::sin(2.0 * kPi * 2.0 * hz * s)) * envelope;
}

double pad(int chord, int t_in_song) {
  const double s = static_cast<double>(t_in_song) / kRate;
  const double hz = kRoots[chord] * 4.0;  // two octaves above the bass
  return (std::sin(2.0 * kPi * hz * s) + std::sin(2.0 * kPi * hz * kThird[chord] * s) +
          std::sin(2.0 * kPi * hz * kFifth * s)) /
         3.0;
}

// Soft limit into [-1, 1] without a sharp knee.
double limit(double x) { return x / (1.0 + std::fabs(x)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.wav>\n", argv[0]);
    return 2;
  }
  const int total = kBars * kBar;
  std::vector<int16_t> samples(static_cast<size_t>(total));
  Noise snare_noise;
  Noise hat_noise;
  double hat_previous = 0.0;
  for (int i = 0; i < total; ++i) {
    const int bar = i / kBar;
    const int in_bar = i % kBar;
    const int beat = in_bar / kBeat;
    const int in_beat = in_bar % kBeat;
    const int in_eighth = in_bar % (kBeat / 2);
    const int chord = bar % 4;
    // Parts by bar: kick throughout; hats from bar 3; snare and bass from bar 5 to 10.
    const bool full = bar >= 4 && bar < 10;
    double mix = 0.9 * kick(in_beat);
    const double white = hat_noise.next();
    if (bar >= 2 && bar < 11) mix += 0.18 * hat(in_eighth, white, hat_previous);
    if (full && (beat == 1 || beat == 3)) mix += 0.5 * snare(in_beat, snare_noise);
    if (full) mix += 0.35 * bass(kRoots[chord], in_beat);
    // The pad swells in over the first bar and fades out over the last.
    double swell = 1.0;
    if (bar == 0) swell = static_cast<double>(in_bar) / kBar;
    if (bar == kBars - 1) swell = 1.0 - static_cast<double>(in_bar) / kBar;
    mix += 0.1 * swell * pad(chord, i);
    // The last bar ends in silence: the kick fades with the pad.
    if (bar == kBars - 1) mix *= 1.0 - 0.8 * static_cast<double>(in_bar) / kBar;
    samples[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(limit(1.3 * mix) * 30000.0));
  }

  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string file = wav::header(1, 16, 1, kRate, data_bytes);  // mono 16-bit integer PCM
  for (int16_t v : samples) wav::put_u16(file, static_cast<uint16_t>(v));

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
