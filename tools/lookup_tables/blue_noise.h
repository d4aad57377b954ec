#pragma once
// Blue-noise threshold images by void-and-cluster: each channel is the rank order in
// which the method fills a toroidal grid, so every value occurs equally often, nearby
// pixels differ in rank, and the images tile seamlessly. The four channels of an image
// are four independent runs; every run starts from its own fixed seed, so the images
// are the same on every run of the generator.
// - Energy of a pixel: the sum over filled pixels of exp(-d² / (2 sigma²)), d the
//   toroidal distance, sigma 1.5; the kernel is cut at 8 pixels, where it is below 1e-6.
// - Ranks: the initial pattern (a tenth of the pixels, then relaxed until no filled
//   pixel moves) is emptied tightest cluster first; from it, the largest void is filled
//   until the grid is full. Ties go to the lowest pixel index.
// - A rank r of n pixels becomes the byte r x 256 / n.
#include <cstdint>
#include <vector>

namespace lookup {

inline constexpr uint32_t kBlueNoiseSize = 128;
inline constexpr uint32_t kBlueNoiseImages = 16;

// The ranks 0 .. size² - 1 of one run, row 0 first.
std::vector<uint32_t> blue_noise_ranks(uint32_t size, uint64_t seed);
// Image `index` (0 .. 15) as size x size RGBA bytes, row 0 first.
std::vector<uint8_t> blue_noise_image(uint32_t size, uint32_t index);

}  // namespace lookup
