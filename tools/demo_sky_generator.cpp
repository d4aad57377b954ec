// Writes the sample production's sky: an equirectangular Radiance HDR image (RGBE,
// uncompressed scanlines) of a dusk sky, deep blue at the zenith warming to an orange
// horizon, a low sun, a few soft bands of cloud and, below the horizon, an earthen
// ground of soft patches that recede into the haze, lit by the dusk: the lower half of
// every frame that looks down past the scene.
// The player turns it into the scene's environment cube: the background and the light
// that reflective surfaces pick up.
// Deterministic: the same program writes the same bytes (no noise source but integer
// hashing). Usage: demo_sky_generator <output.hdr>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 512;
constexpr int kHeight = 256;
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};

Rgb mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A value in [0, 1) from two integers (a small integer hash).
double hash(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return static_cast<double>(h & 0xffffffu) / 16777216.0;
}

// Smooth value noise over a grid wrapping every `period` cells in x.
double value_noise(double x, double y, int period) {
  const int x0 = static_cast<int>(std::floor(x));
  const int y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0;
  const double fy = y - y0;
  const double sx = fx * fx * (3.0 - 2.0 * fx);
  const double sy = fy * fy * (3.0 - 2.0 * fy);
  auto at = [period](int i, int j) { return hash(((i % period) + period) % period, j); };
  const double top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * sx;
  const double bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * sx;
  return top + (bottom - top) * sy;
}

// The radiance seen along the direction of longitude `phi` and latitude `theta`.
Rgb sky(double phi, double theta) {
  const double up = std::sin(theta);
  const Rgb zenith{0.05, 0.10, 0.32};
  const Rgb high{0.18, 0.30, 0.70};
  const Rgb horizon{1.30, 0.62, 0.30};
  const Rgb ground{0.30, 0.22, 0.15};
  Rgb c;
  if (up >= 0.0) {
    const double t = std::pow(up, 0.45);
    c = t < 0.5 ? mix(horizon, high, t * 2.0) : mix(high, zenith, (t - 0.5) * 2.0);
    // Bands of cloud, stretched along the horizon, thinning upwards.
    const double u = phi / (2.0 * kPi) * 16.0;
    const double v = up * 10.0;
    double n = 0.6 * value_noise(u, v, 16) + 0.4 * value_noise(u * 2.0, v * 2.0, 32);
    n = std::clamp((n - 0.55) * 3.0, 0.0, 1.0) * (1.0 - up);
    c = mix(c, Rgb{1.0, 0.72, 0.58}, n * 0.7);
  } else {
    // The ground as a plane one unit below the eye: a direction meets it at distance
    // cot(depression), so its patches shrink towards the horizon as a real ground's do,
    // and fade into the haze before they would shrink below a pixel.
    const double depression = -up;
    const double reach = std::sqrt(std::max(0.0, 1.0 - depression * depression)) / std::max(depression, 1e-3);
    const double gx = reach * std::cos(phi) * 3.0 + 4096.0;
    const double gz = reach * std::sin(phi) * 3.0 + 4096.0;
    const double patches = 0.65 * value_noise(gx, gz, 1 << 20) + 0.35 * value_noise(gx * 3.1, gz * 3.1, 1 << 20);
    const double haze = std::exp(-depression * 8.0);
    Rgb earth = ground;
    const double shade = 0.6 + 0.8 * patches;
    earth = {earth.r * shade, earth.g * shade, earth.b * (0.5 + 0.5 * shade)};
    c = mix(earth, mix(horizon, ground, 0.5), haze);
  }
  // The sun, low in the west, with a wide warm glow around it.
  const double sun_phi = 0.75 * kPi;
  const double sun_theta = 0.12;
  const double cos_angle = std::cos(theta) * std::cos(sun_theta) * std::cos(phi - sun_phi) +
                           std::sin(theta) * std::sin(sun_theta);
  const double glow = std::pow(std::max(0.0, cos_angle), 64.0);
  c = mix(c, Rgb{3.0, 1.6, 0.7}, glow * 0.6);
  if (cos_angle > 0.9994) c = Rgb{40.0, 30.0, 18.0};
  return c;
}

// Radiance's shared-exponent pixel.
void rgbe(const Rgb& c, unsigned char out[4]) {
  const double top = std::max({c.r, c.g, c.b});
  if (top < 1e-32) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  int exponent = 0;
  const double mantissa = std::frexp(top, &exponent) * 256.0 / top;
  out[0] = static_cast<unsigned char>(c.r * mantissa);
  out[1] = static_cast<unsigned char>(c.g * mantissa);
  out[2] = static_cast<unsigned char>(c.b * mantissa);
  out[3] = static_cast<unsigned char>(exponent + 128);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.hdr>\n", argv[0]);
    return 2;
  }
  std::string bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(kHeight) + " +X " +
                      std::to_string(kWidth) + "\n";
  for (int y = 0; y < kHeight; ++y) {
    const double theta = kPi * 0.5 - (y + 0.5) / kHeight * kPi;
    for (int x = 0; x < kWidth; ++x) {
      const double phi = (x + 0.5) / kWidth * 2.0 * kPi;
      unsigned char pixel[4];
      rgbe(sky(phi, theta), pixel);
      // A scanline starting with 2, 2 reads as run-length encoded: nudge it off that mark.
      if (x == 0 && pixel[0] == 2 && pixel[1] == 2) pixel[1] = 3;
      bytes.append(reinterpret_cast<const char*>(pixel), 4);
    }
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
