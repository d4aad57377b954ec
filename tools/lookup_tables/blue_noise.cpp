#include "blue_noise.h"

#include <cmath>

namespace lookup {
namespace {

constexpr double kSigma = 1.5;
constexpr int32_t kRadius = 8;

uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The grid's binary pattern with the energy of every pixel kept up to date.
class EnergyGrid {
 public:
  explicit EnergyGrid(uint32_t size) : size_(size), filled_(size * size, 0), energy_(size * size, 0.0) {
    for (int32_t dy = -kRadius; dy <= kRadius; ++dy)
      for (int32_t dx = -kRadius; dx <= kRadius; ++dx)
        kernel_.push_back(std::exp(-(dx * dx + dy * dy) / (2.0 * kSigma * kSigma)));
  }

  bool Filled(uint32_t i) const { return filled_[i] != 0; }
  void Set(uint32_t i, bool on) {
    if (Filled(i) == on) return;
    filled_[i] = on ? 1 : 0;
    const double sign = on ? 1.0 : -1.0;
    const int32_t n = static_cast<int32_t>(size_);
    const int32_t x0 = static_cast<int32_t>(i % size_), y0 = static_cast<int32_t>(i / size_);
    size_t k = 0;
    for (int32_t dy = -kRadius; dy <= kRadius; ++dy) {
      const int32_t y = (y0 + dy + n) % n;
      for (int32_t dx = -kRadius; dx <= kRadius; ++dx, ++k) {
        const int32_t x = (x0 + dx + n) % n;
        energy_[static_cast<size_t>(y) * size_ + x] += sign * kernel_[k];
      }
    }
  }
  // The filled pixel of highest energy (the tightest cluster).
  uint32_t TightestCluster() const {
    uint32_t best = 0;
    double best_energy = -1.0;
    for (uint32_t i = 0; i < filled_.size(); ++i)
      if (filled_[i] && energy_[i] > best_energy) best = i, best_energy = energy_[i];
    return best;
  }
  // The empty pixel of lowest energy (the largest void).
  uint32_t LargestVoid() const {
    uint32_t best = 0;
    double best_energy = 1e300;
    for (uint32_t i = 0; i < filled_.size(); ++i)
      if (!filled_[i] && energy_[i] < best_energy) best = i, best_energy = energy_[i];
    return best;
  }

 private:
  uint32_t size_;
  std::vector<uint8_t> filled_;
  std::vector<double> energy_;
  std::vector<double> kernel_;
};

}  // namespace

std::vector<uint32_t> blue_noise_ranks(uint32_t size, uint64_t seed) {
  const uint32_t n = size * size;
  const uint32_t initial = n / 10;
  EnergyGrid grid(size);
  uint64_t state = seed;
  for (uint32_t placed = 0; placed < initial;) {
    const uint32_t i = static_cast<uint32_t>(splitmix64(state) % n);
    if (grid.Filled(i)) continue;
    grid.Set(i, true);
    ++placed;
  }
  // Relax: move the tightest cluster into the largest void until it would come back
  // (bounded, in case two states alternate).
  for (uint32_t moves = 0; moves < 16 * n; ++moves) {
    const uint32_t cluster = grid.TightestCluster();
    grid.Set(cluster, false);
    const uint32_t hole = grid.LargestVoid();
    grid.Set(hole, true);
    if (hole == cluster) break;
  }
  std::vector<uint8_t> pattern(n);
  for (uint32_t i = 0; i < n; ++i) pattern[i] = grid.Filled(i) ? 1 : 0;

  std::vector<uint32_t> ranks(n, 0);
  // The initial pattern's pixels, emptied tightest cluster first, take the ranks below it.
  for (uint32_t rank = initial; rank-- > 0;) {
    const uint32_t cluster = grid.TightestCluster();
    grid.Set(cluster, false);
    ranks[cluster] = rank;
  }
  // From the initial pattern, the largest void takes the next rank until the grid is full.
  for (uint32_t i = 0; i < n; ++i) grid.Set(i, pattern[i] != 0);
  for (uint32_t rank = initial; rank < n; ++rank) {
    const uint32_t hole = grid.LargestVoid();
    grid.Set(hole, true);
    ranks[hole] = rank;
  }
  return ranks;
}

std::vector<uint8_t> blue_noise_image(uint32_t size, uint32_t index) {
  const uint32_t n = size * size;
  std::vector<uint8_t> rgba(static_cast<size_t>(n) * 4);
  for (uint32_t channel = 0; channel < 4; ++channel) {
    const std::vector<uint32_t> ranks = blue_noise_ranks(size, 0x5EED0000ull + index * 4ull + channel);
    for (uint32_t i = 0; i < n; ++i)
      rgba[static_cast<size_t>(i) * 4 + channel] = static_cast<uint8_t>(uint64_t{ranks[i]} * 256 / n);
  }
  return rgba;
}

}  // namespace lookup
