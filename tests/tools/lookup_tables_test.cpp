// The committed lookup data against what it claims to be: the split-sum BRDF table, the
// blue-noise images and the LTC tables, each checked with an estimator of its own
// (uniform hemisphere sampling, spectra, correlations, integrals over test quads), and
// regenerated in part by the generators to show that the files are their output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "blue_noise.h"
#include "brdf_table.h"
#include "engine/renderer/materials/ltc_tables.h"
#include "ggx.h"
#include "half_float.h"
#include "ltc_fit.h"
#include "png_rgba.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using namespace lookup;

// Every lookup file is read from the source tree, so the tests judge the committed data and not a
// copy in the build directory.
const fs::path kInternal = fs::path(SOLVANE_SOURCE_DIR) / "assets" / "internal";

// Each texel is two consecutive halves, scale then bias, copied in the machine's own byte order.
// An odd trailing byte would be dropped by the division, so callers compare the element count with
// the full table before they index it.
std::vector<uint16_t> brdf_file() {
  const std::string bytes = testsupport::read_file(kInternal / "brdf_256_256_halffloat.raw");
  std::vector<uint16_t> halves(bytes.size() / 2);
  std::memcpy(halves.data(), bytes.data(), halves.size() * 2);
  return halves;
}

// The lobe's split-sum integrals by uniform sampling of the hemisphere: no importance
// sampling, no quasi-random points.
SplitSum uniform_hemisphere_estimate(double n_dot_v, double roughness, uint32_t samples) {
  const double alpha = ggx_alpha(roughness);
  const Vec3 v = view_from_cos(n_dot_v);
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  SplitSum sum;
  for (uint32_t i = 0; i < samples; ++i) {
    // A uniform z with a uniform phi spreads directions evenly over the hemisphere's solid angle,
    // because equal slices of height on a sphere have equal area. Drawing the polar angle
    // uniformly instead would crowd samples near the normal and make the constant pdf wrong.
    const double z = unit(rng), phi = 2.0 * M_PI * unit(rng);
    const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
    const Vec3 l{r * std::cos(phi), r * std::sin(phi), z};
    const double f = ggx_lobe_cos(v, l, alpha) * 2.0 * M_PI;  // pdf 1 / (2 pi)
    const double fc = schlick_weight(v, l);
    // Schlick's Fresnel F0 + (1 - F0) * fc regroups as F0 * (1 - fc) + fc. The part multiplied by
    // F0 goes to scale and the rest to bias, so their sum is the albedo at F0 = 1.
    sum.scale += f * (1.0 - fc);
    sum.bias += f * fc;
  }
  sum.scale /= samples;
  sum.bias /= samples;
  return sum;
}

// Two passes: a range check over the whole table, then a comparison of chosen texels with the
// independent estimate. The first counts offenders, so a broken table gives one failure with a
// number instead of one per texel. The sum of scale and bias is bounded as well, since a lobe must
// not reflect more light than it receives.
TEST(BrdfTable, HoldsTheSplitSumOfTheLobeWithinItsBounds) {
  const std::vector<uint16_t> table = brdf_file();
  ASSERT_EQ(table.size(), size_t{kBrdfTableSize} * kBrdfTableSize * 2);
  int out_of_range = 0;
  for (size_t t = 0; t < table.size(); t += 2) {
    const double scale = float_from_half(table[t]), bias = float_from_half(table[t + 1]);
    out_of_range += !(std::isfinite(scale) && std::isfinite(bias) && scale >= 0 && scale <= 1 && bias >= 0 &&
                      bias <= 1 && scale + bias <= 1.0);
  }
  EXPECT_EQ(out_of_range, 0);

  // Texels where uniform sampling converges (not the spikes of smooth surfaces).
  struct Row {
    uint32_t column, row;  // n.v and roughness
  } rows[] = {{51, 127}, {127, 127}, {230, 127}, {25, 191}, {127, 191}, {242, 191}, {63, 250}, {200, 250}, {127, 100}};
  for (const Row& row : rows) {
    const double n_dot_v = brdf_table_n_dot_v(row.column, kBrdfTableSize);
    const double roughness = brdf_table_roughness(row.row, kBrdfTableSize);
    SCOPED_TRACE("n.v " + std::to_string(n_dot_v) + ", roughness " + std::to_string(roughness));
    const SplitSum reference = uniform_hemisphere_estimate(n_dot_v, roughness, 400000);
    // Rows run over roughness and columns over n.v, with two halves per texel. In a table 256
    // wide, column 51 of row 127 starts at (127 * 256 + 51) * 2 = 65126.
    const size_t t = (size_t{row.row} * kBrdfTableSize + row.column) * 2;
    const double albedo = reference.scale + reference.bias;
    // Both tolerances are 2 % of the albedo and not of the term itself; a term close to zero would
    // otherwise have to match more closely than a random estimate can.
    EXPECT_NEAR(float_from_half(table[t]), reference.scale, 0.02 * albedo);
    EXPECT_NEAR(float_from_half(table[t + 1]), reference.bias, 0.02 * albedo);
  }
}

TEST(BrdfTable, ARegeneratedRowMatchesTheFile) {
  const std::vector<uint16_t> table = brdf_file();
  ASSERT_EQ(table.size(), size_t{kBrdfTableSize} * kBrdfTableSize * 2);
  for (uint32_t row : {0u, 77u, 255u}) {
    const std::vector<uint16_t> regenerated = brdf_table_row(row, kBrdfTableSize, kBrdfTableSamples);
    for (uint32_t i = 0; i < regenerated.size(); ++i) {
      // The bit patterns are compared as integers. For non-negative halves, neighbouring patterns
      // are neighbouring values: 0x3C00 is 1 and 0x3C01 is 1 + 1/1024. Widening to int keeps the
      // difference signed, so a file value below the regenerated one does not wrap.
      const int file = table[size_t{row} * kBrdfTableSize * 2 + i];
      ASSERT_LE(std::abs(file - int(regenerated[i])), 1) << "row " << row << " value " << i;  // one half-float step
    }
  }
}

TEST(LookupHalfFloat, RoundsToNearestEvenAndBack) {
  // The rows cover the edges of the format: 65504 is the largest finite half, 1e6 overflows to
  // infinity, and 0x0001 and 0x0400 are the smallest subnormal and the smallest normal. The last
  // two are ties: 1 + 1/2048 lies midway between 0x3C00 and 0x3C01 and goes down to the even
  // pattern, while 1 + 3/2048 lies between 0x3C01 and 0x3C02 and goes up. Truncating or always
  // rounding half up would fail one of them.
  struct Row {
    float value;
    uint16_t half;
    bool exact;  // the value is a half float: it comes back unchanged
  } rows[] = {{0.0f, 0x0000, true},          {1.0f, 0x3C00, true},          {-2.0f, 0xC000, true},
              {0.5f, 0x3800, true},          {65504.0f, 0x7BFF, true},      {1e6f, 0x7C00, false},
              {5.9604645e-8f, 0x0001, true}, {6.1035156e-5f, 0x0400, true}, {1.0f + 1.0f / 2048, 0x3C00, false},
              {1.0f + 3.0f / 2048, 0x3C02, false}};
  for (const Row& row : rows) {
    EXPECT_EQ(half_from_float(row.value), row.half) << row.value;
    if (row.exact) { EXPECT_EQ(float_from_half(row.half), row.value) << row.value; }
  }
}

// --- Blue noise ----------------------------------------------------------------------

struct Channel {
  std::vector<double> values;  // size x size
};

// Splits interleaved RGBA into four planes that keep the raw 0 to 255 values; the histogram in the
// blue-noise test uses them as indices.
std::vector<Channel> channels_of(const std::vector<uint8_t>& rgba) {
  std::vector<Channel> out(4);
  for (int c = 0; c < 4; ++c) {
    out[c].values.resize(rgba.size() / 4);
    for (size_t i = 0; i < rgba.size() / 4; ++i) out[c].values[i] = rgba[i * 4 + c];
  }
  return out;
}

// Mean power of the frequencies 0 < |f| <= 8 cycles per image, over what white noise of
// the same variance has there (1 for white noise).
double low_frequency_power_ratio(const Channel& channel, uint32_t n) {
  double mean = 0, variance = 0;
  for (double v : channel.values) mean += v;
  mean /= channel.values.size();
  for (double v : channel.values) variance += (v - mean) * (v - mean);
  variance /= channel.values.size();
  // Separable DFT: rows, then columns.
  std::vector<std::complex<double>> rows(n * n), full(n * n);
  std::vector<std::complex<double>> twiddle(n);
  // The exponential repeats every n steps, so one table of n factors serves every product of
  // frequency and position, taken modulo n. Together with the split into rows and columns this
  // costs about 2 * n^3 steps instead of n^4: some 4 million instead of 268 million for n = 128.
  for (uint32_t k = 0; k < n; ++k) twiddle[k] = std::polar(1.0, -2.0 * M_PI * k / n);
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t u = 0; u < n; ++u) {
      std::complex<double> s = 0;
      for (uint32_t x = 0; x < n; ++x) s += (channel.values[y * n + x] - mean) * twiddle[(u * x) % n];
      rows[y * n + u] = s;
    }
  for (uint32_t u = 0; u < n; ++u)
    for (uint32_t v = 0; v < n; ++v) {
      std::complex<double> s = 0;
      for (uint32_t y = 0; y < n; ++y) s += rows[y * n + u] * twiddle[(v * y) % n];
      full[v * n + u] = s;
    }
  double power = 0;
  int count = 0;
  for (uint32_t v = 0; v < n; ++v)
    for (uint32_t u = 0; u < n; ++u) {
      // Indices from n / 2 upward stand for negative frequencies. With n = 128, index 127 is -1
      // and index 120 is -8, so the low band lies in all four corners of the spectrum; without the
      // folding only one corner would be counted.
      const int fu = u < n / 2 ? int(u) : int(u) - int(n), fv = v < n / 2 ? int(v) : int(v) - int(n);
      const int r2 = fu * fu + fv * fv;
      // 64 is the square of the 8-cycle limit. The zero frequency is left out because it holds the
      // mean and says nothing about the pattern.
      if (r2 == 0 || r2 > 64) continue;
      power += std::norm(full[v * n + u]);
      ++count;
    }
  // White noise has an expected power of n * n * variance at each frequency under this
  // unnormalised transform, which is why dividing by it gives 1. A constant channel has no
  // variance and no defined ratio.
  return power / count / (double(n) * n * variance);
}

// Pearson's coefficient, from -1 to 1, with 0 for channels that have no linear relation. Both
// channels must have the same number of values, and neither may be constant, or the divisor is
// zero.
double correlation(const Channel& a, const Channel& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.values.size(); ++i) ma += a.values[i], mb += b.values[i];
  ma /= a.values.size();
  mb /= b.values.size();
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.values.size(); ++i) {
    ab += (a.values[i] - ma) * (b.values[i] - mb);
    aa += (a.values[i] - ma) * (a.values[i] - ma);
    bb += (b.values[i] - mb) * (b.values[i] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

std::string blue_noise_file(uint32_t index) {
  return (kInternal / ("textures/bluenoise/128/LDR_RGBA_" + std::to_string(index) + ".png")).string();
}

TEST(BlueNoise, EveryImageIsAnEvenlyFilledBlueNoiseInFourUnrelatedChannels) {
  for (uint32_t index = 0; index < kBlueNoiseImages; ++index) {
    SCOPED_TRACE("image " + std::to_string(index));
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(png_read_rgba(blue_noise_file(index), rgba, w, h));
    ASSERT_EQ(w, kBlueNoiseSize);
    ASSERT_EQ(h, kBlueNoiseSize);
    const std::vector<Channel> channels = channels_of(rgba);
    for (int c = 0; c < 4; ++c) {
      SCOPED_TRACE("channel " + std::to_string(c));
      std::array<int, 256> histogram{};
      for (double v : channels[c].values) ++histogram[static_cast<int>(v)];
      // An even fill of 128 * 128 = 16384 pixels over 256 values gives exactly 64 of each. This
      // also guarantees a non-zero variance for the two measures below.
      for (int value = 0; value < 256; ++value) ASSERT_EQ(histogram[value], 64) << "value " << value;
      EXPECT_LT(low_frequency_power_ratio(channels[c], kBlueNoiseSize), 0.1);
      // Starting d after c tests each pair of channels once, six per image.
      for (int d = c + 1; d < 4; ++d) EXPECT_LT(std::abs(correlation(channels[c], channels[d])), 0.05) << "with " << d;
    }
  }
  // The measure itself: white noise of the same histogram sits near 1.
  Channel white;
  // Integer division yields each value from 0 to 255 exactly 64 times, the histogram demanded of
  // the images. Only the arrangement differs after the shuffle, so the ratio is shown to respond
  // to the pattern and not to the values.
  for (int i = 0; i < 128 * 128; ++i) white.values.push_back(i / 64);
  std::shuffle(white.values.begin(), white.values.end(), std::mt19937(7));
  EXPECT_GT(low_frequency_power_ratio(white, 128), 0.5);
}

TEST(BlueNoise, ImageZeroRegeneratesByteForByte) {
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(png_read_rgba(blue_noise_file(0), rgba, w, h));
  // The comparison is between decoded pixels, so the way the PNG was compressed plays no part.
  EXPECT_EQ(blue_noise_image(kBlueNoiseSize, 0), rgba);
}

// --- LTC -------------------------------------------------------------------------------

const float* ltc1_texel(uint32_t column, uint32_t row) { return &kLtcInverseMatrixTable[(row * kLtcTableSize + column) * 4]; }
// Both LTC tables share one layout: four floats per texel, columns over roughness and rows over
// n.v.
const float* ltc2_texel(uint32_t column, uint32_t row) {
  return &kLtcMagnitudeFresnelTable[(row * kLtcTableSize + column) * 4];
}

// The lobe's integral over a planar quad by stratified sampling of its area.
double quad_integral(const std::array<Vec3, 4>& q, Vec3 v, double alpha, uint32_t n) {
  // Two edges from the first corner span the whole area, so the quad must be a parallelogram with
  // its corners in order around it. The sample points are the centres of an n by n grid, which
  // makes the result repeatable.
  const Vec3 e1 = q[1] - q[0], e2 = q[3] - q[0];
  const Vec3 normal = cross(e1, e2);
  const double area = std::sqrt(dot(normal, normal));
  const Vec3 unit_normal = normal * (1.0 / area);
  double sum = 0;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      const Vec3 p = q[0] + e1 * ((i + 0.5) / n) + e2 * ((j + 0.5) / n);
      const double d2 = dot(p, p);
      const Vec3 l = p * (1.0 / std::sqrt(d2));
      const double solid_angle = std::abs(dot(unit_normal, l)) / d2;  // per unit area
      sum += ggx_lobe_cos(v, l, alpha) * solid_angle;
    }
  return sum * area / (double(n) * n);
}

// A square of half-size h one unit away in direction c (unit), facing the origin,
// turned about c so that its edges follow no axis.
std::array<Vec3, 4> facing_quad(Vec3 c, double h) {
  // The cross product vanishes if c points along the y axis. The caller's directions lie in the xz
  // plane, where it has full length.
  const Vec3 a = normalize(cross(Vec3{0, 1, 0}, c)), b = cross(c, a);
  const double turn = 0.3;
  const Vec3 u = a * std::cos(turn) + b * std::sin(turn), w = b * std::cos(turn) - a * std::sin(turn);
  // The corners go around the square, so the first has the second and the fourth as neighbours, as
  // quad_integral needs for its edges.
  return {c - u * h - w * h, c + u * h - w * h, c + u * h + w * h, c - u * h + w * h};
}

TEST(LtcTables, TheFitsIntegrateTheLobeOverQuadsAndCarryItsMagnitude) {
  const float* first = ltc1_texel(0, 0);
  EXPECT_NEAR(first[0], 1.0f, 1e-3f);
  EXPECT_NEAR(first[1], 0.0f, 1e-3f);
  EXPECT_NEAR(first[2], 0.0f, 1e-3f);
  EXPECT_NEAR(first[3], 0.0f, 1e-3f);

  const std::vector<uint8_t> brdf_bytes = [] {
    const std::string b = testsupport::read_file(kInternal / "brdf_256_256_halffloat.raw");
    return std::vector<uint8_t>(b.begin(), b.end());
  }();
  auto table_albedo = [&](double n_dot_v, double roughness) {  // bilinear between the BRDF table's texels
    // Texel centres sit at (i + 0.5) / size, hence the half-texel shift. With 256 texels, n.v =
    // 0.5 gives x = 127.5, midway between texels 127 and 128. At n.v = 1, x is 255.5: x0 is held
    // at 254 so that x0 + 1 exists, and the weight is held at 1, which returns the last texel
    // instead of extrapolating.
    const double x = n_dot_v * kBrdfTableSize - 0.5, y = roughness * kBrdfTableSize - 0.5;
    const int x0 = std::clamp(int(std::floor(x)), 0, int(kBrdfTableSize) - 2);
    const int y0 = std::clamp(int(std::floor(y)), 0, int(kBrdfTableSize) - 2);
    const double fx = std::clamp(x - x0, 0.0, 1.0), fy = std::clamp(y - y0, 0.0, 1.0);
    auto albedo = [&](int i, int j) {
      uint16_t h[2];
      std::memcpy(h, &brdf_bytes[(size_t(j) * kBrdfTableSize + i) * 4], 4);
      return double(float_from_half(h[0])) + float_from_half(h[1]);
    };
    return (albedo(x0, y0) * (1 - fx) + albedo(x0 + 1, y0) * fx) * (1 - fy) +
           (albedo(x0, y0 + 1) * (1 - fx) + albedo(x0 + 1, y0 + 1) * fx) * fy;
  };

  // Texels from smooth to rough, views from the normal to 43 degrees away; quads of three
  // sizes around the mirror direction, those wholly above the surface. (At grazing views
  // of rough surfaces the three-parameter fit is coarser: up to 13 % on small quads.)
  int quads_checked = 0;
  for (uint32_t column : {10u, 20u, 32u, 45u, 55u, 63u}) {
    for (uint32_t row : {0u, 10u, 25u, 33u}) {
      const double roughness = ltc_roughness(column, kLtcTableSize);
      const double n_dot_v = ltc_n_dot_v(row, kLtcTableSize);
      SCOPED_TRACE("roughness " + std::to_string(roughness) + ", n.v " + std::to_string(n_dot_v));
      const float* t1 = ltc1_texel(column, row);
      const float* t2 = ltc2_texel(column, row);
      const Vec3 v = view_from_cos(n_dot_v);
      const Vec3 mirror{-v.x, 0, v.z};
      for (double h : {0.25, 0.6, 1.5}) {
        const std::array<Vec3, 4> quad = facing_quad(mirror, h);
        // Looking at the corners is enough: a flat convex quad lies above the surface when all its
        // corners do.
        if (std::any_of(quad.begin(), quad.end(), [](const Vec3& c) { return c.z <= 0; })) continue;
        // The matrix gives the lobe's shape and t2[0] its magnitude; only their product is
        // comparable with the sampled integral.
        const double fitted = ltc_polygon_integral(t1, quad.data(), 4) * t2[0];
        const double reference = quad_integral(quad, v, ggx_alpha(roughness), 300);
        EXPECT_NEAR(fitted, reference, 0.05 * reference) << "quad of half-size " << h;
        ++quads_checked;
      }
      // The magnitude is the BRDF table's albedo at F0 = 1.
      EXPECT_NEAR(t2[0], table_albedo(n_dot_v, roughness), 0.01);
    }
  }
  // Six columns, four rows and three sizes make 72 candidates. This floor keeps the skip above
  // from quietly emptying the test.
  EXPECT_GE(quads_checked, 50);
}

// Rows must be at least 1, since each refit takes its start from the table row before: texel 60,5
// begins at 60,4. Reading that start from the committed table spares refitting the whole column.
TEST(LtcTables, RefittedTexelsReproduceTheTable) {
  struct Texel {
    uint32_t column, row;
  } texels[] = {{60, 5}, {33, 17}, {12, 40}};
  for (const Texel& texel : texels) {
    SCOPED_TRACE("texel " + std::to_string(texel.column) + "," + std::to_string(texel.row));
    const double roughness = ltc_roughness(texel.column, kLtcTableSize);
    // The fit of a texel starts from the one before it in its column.
    const double previous_n_dot_v = ltc_n_dot_v(texel.row - 1, kLtcTableSize);
    const LtcParams start = ltc_params_from_texel(ltc1_texel(texel.column, texel.row - 1), previous_n_dot_v, roughness);
    const double n_dot_v = ltc_n_dot_v(texel.row, kLtcTableSize);
    const LtcParams fitted = ltc_fit_texel(n_dot_v, roughness, start);
    float t1[4], t2[4];
    ltc_texels(fitted, n_dot_v, roughness, t1, t2);
    const float* table1 = ltc1_texel(texel.column, texel.row);
    const float* table2 = ltc2_texel(texel.column, texel.row);
    for (int c = 0; c < 4; ++c) {
      // The bound is absolute for entries up to 1 in size and relative beyond: 0.2 may be off by
      // 0.001, and 50 by 0.05.
      EXPECT_NEAR(t1[c], table1[c], 1e-3 * std::max(1.0f, std::abs(table1[c]))) << "LTC1 " << c;
      EXPECT_NEAR(t2[c], table2[c], 1e-5) << "LTC2 " << c;
    }
  }
}

}  // namespace
