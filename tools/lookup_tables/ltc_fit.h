#pragma once
// Linearly transformed cosines for the specular lobe of ggx.h: per roughness and view
// angle, a 3 x 3 matrix M such that the clamped cosine distribution transformed by M
// matches the lobe (times the light's cosine, with a Fresnel of one) in shape, and the
// lobe's magnitude. A polygonal light's share of the lobe is then the clamped cosine's
// integral over the polygon transformed by M^-1, which has a closed form.
// - The fit works in the lobe's frame (Z its average direction, Y the shading frame's
//   Y): M = [X Y Z] [[m11, 0, m13], [0, m22, 0], [0, 0, 1]]. The parameters (m11, m22,
//   m13) minimise the integrated cubed difference between lobe and transformed cosine,
//   estimated with 32 x 32 samples of each (balance heuristic), by Nelder-Mead from the
//   neighbouring texel's fit: roughness from 1 down to 0, view angle from the normal
//   outwards. Everything is deterministic.
// - Texels (column i, row j of 64 x 64): roughness = i / 63; the view cosine is
//   1 - (j / 63)², so the row axis is sqrt(1 - n.v), at most 1.57 rad from the normal.
// - Table 1 ("LTC1"): M^-1 divided by its (1, 1) entry, as (m00, m20, m02, m22);
//   its other entries are 0 and m11 is 1. Table 2 ("LTC2"): (magnitude, Fresnel part,
//   0, 0): the lobe's integral and the part of it weighted by (1 - v.h)^5.
#include <array>
#include <cstdint>
#include <vector>

#include "ggx.h"

namespace lookup {

inline constexpr uint32_t kLtcSize = 64;
inline constexpr uint32_t kLtcFitSamples = 32;     // per axis of each sample set
inline constexpr uint32_t kLtcMomentSamples = 4096;

using LtcParams = std::array<double, 3>;  // m11, m22, m13

double ltc_roughness(uint32_t column, uint32_t size);
double ltc_n_dot_v(uint32_t row, uint32_t size);

// The transformed-cosine distribution scaled by a magnitude.
struct Ltc {
  double m[3][3] = {};        // M, rows
  double inv[3][3] = {};      // M^-1, rows
  double det_inv = 0;         // |det M^-1|
  double magnitude = 1;

  // magnitude x density of direction l.
  double Eval(Vec3 l) const;
  // A direction distributed as the density, from a point of the unit square.
  Vec3 Sample(double u1, double u2) const;
};

// The lobe's average direction (the fit's frame Z) at this view and alpha.
Vec3 ltc_lobe_direction(Vec3 v, double alpha);
Ltc ltc_from_params(const LtcParams& p, Vec3 lobe_direction, double magnitude);
// The fit's objective for the parameters: the transformed cosine scaled by the lobe's
// magnitude against the lobe.
double ltc_fit_error(const LtcParams& p, Vec3 v, double alpha, Vec3 lobe_direction, double magnitude);
// The fitted parameters of one texel, from the start point.
LtcParams ltc_fit_texel(double n_dot_v, double roughness, const LtcParams& start);
// The parameters a table-1 texel holds (the inverse of the texel's values).
LtcParams ltc_params_from_texel(const float texel[4], double n_dot_v, double roughness);
// The two table texels of fitted parameters.
void ltc_texels(const LtcParams& p, double n_dot_v, double roughness, float ltc1[4], float ltc2[4]);

struct LtcTables {
  std::vector<float> ltc1;  // size x size x 4, row 0 first
  std::vector<float> ltc2;
};
LtcTables ltc_fit_tables(uint32_t size);

// The clamped cosine's integral (0 .. 1) over the polygon (count corners, seen from the
// shading point at the origin of the shading frame) transformed by a table-1 texel's
// matrix: the polygon's share of the fitted lobe, without its magnitude.
double ltc_polygon_integral(const float ltc1[4], const Vec3* corners, int count);

}  // namespace lookup
