#pragma once
// The split-sum BRDF table ("BRDF", internal/brdf_256_256_halffloat.raw): for each
// view cosine and roughness, the scale and bias that turn F0 into the directional
// albedo of the specular lobe (ggx.h): integral of lobe x (1 - Fc) and of lobe x Fc over
// the hemisphere, Fc = (1 - v.h)^5, so that albedo = F0 x scale + bias.
// - Texels: column i holds n.v = (i + 0.5) / size, row j roughness = (j + 0.5) / size;
//   rows are stored in order, row 0 first; each texel two half floats (scale, bias).
//   scale + bias never exceeds one: an integral that lands above (grazing views of rough
//   surfaces, where the albedo nears one) is scaled back, and the larger half steps
//   down while rounding leaves the pair above one.
// - Integration: GGX importance samples of the half vector at the points of a
//   Hammersley set, so the table is the same on every run.
#include <cstdint>
#include <vector>

namespace lookup {

inline constexpr uint32_t kBrdfTableSize = 256;
inline constexpr uint32_t kBrdfTableSamples = 4096;

struct SplitSum {
  double scale = 0;
  double bias = 0;
};

SplitSum brdf_integrate(double n_dot_v, double roughness, uint32_t samples);

double brdf_table_n_dot_v(uint32_t column, uint32_t size);
double brdf_table_roughness(uint32_t row, uint32_t size);

// Row j as 2 x size half floats.
std::vector<uint16_t> brdf_table_row(uint32_t row, uint32_t size, uint32_t samples);
// The whole table, size rows.
std::vector<uint16_t> brdf_table(uint32_t size, uint32_t samples);

}  // namespace lookup
