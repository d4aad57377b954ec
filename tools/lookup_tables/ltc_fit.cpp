/*
 * Fits, for each roughness and view cosine, a linear transform of the clamped cosine distribution
 * to the GGX lobe, and stores its inverse with the lobe's albedo. ltc_fit_tables drives the work:
 * ltc_fit_texel fixes the lobe's direction and magnitude, then nelder_mead searches the three
 * remaining shape parameters for the least ltc_fit_error. Each fit starts from a neighbour's
 * result, so the order of texels matters along the first row and down each column. ltc_texels
 * packs a fit into floats, which ltc_params_from_texel and ltc_polygon_integral read back in the
 * same layout.
 */
#include "ltc_fit.h"

#include <algorithm>
#include <cmath>

#include "brdf_table.h"
#include "parallel.h"

namespace lookup {
namespace {

// Just short of a right angle: its cosine, about 0.0008, is the smallest n.v a row gets, which
// keeps the divisions by v.z finite.
constexpr double kMaxViewAngle = 1.57;
constexpr double kStartStep = 0.05;      // the first simplex's extent
constexpr double kFitTolerance = 1e-6;   // spread of the simplex's values, relative, that ends a fit
constexpr int kFitIterations = 300;

using Mat3 = double[3][3];

Vec3 mul(const Mat3& m, Vec3 v) {
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

double determinant(const Mat3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Transposed cofactors over the determinant. A singular matrix gives all zeros, for which
// Ltc::Eval returns 0. The output must not be the input, whose entries are still read while it is
// written.
void inverse(const Mat3& m, Mat3& out) {
  const double d = determinant(m);
  const double s = d != 0 ? 1.0 / d : 0.0;
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * s;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * s;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * s;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * s;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * s;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * s;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * s;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * s;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * s;
}

// The lobe frame: Z the lobe direction, Y the shading frame's Y, X = Y x Z.
void lobe_frame(Vec3 z, Vec3& x, Vec3& y) {
  // The view lies in the XZ plane and ltc_lobe_direction clears y, so this fixed Y is
  // perpendicular to Z; a direction with a y component would break the orthonormal frame.
  y = {0, 1, 0};
  x = normalize(cross(y, z));
}

// Nelder-Mead over three parameters: reflection 1, expansion 2, contraction 0.5,
// shrink 0.5; ends when the simplex's values agree to the relative tolerance (the
// errors themselves are tiny numbers: cubes of differences of densities).
template <typename F>
LtcParams nelder_mead(const LtcParams& start, F&& f) {
  constexpr int n = 3;
  std::array<LtcParams, n + 1> s;
  std::array<double, n + 1> fs;
  for (int i = 0; i <= n; ++i) {
    s[i] = start;
    // Corner 0 is the start itself; each other corner moves one parameter, so the simplex spans
    // all three.
    if (i > 0) s[i][i - 1] += kStartStep;
    fs[i] = f(s[i]);
  }
  auto blend = [](const LtcParams& a, const LtcParams& b, double t) {
    LtcParams r;
    for (int k = 0; k < n; ++k) r[k] = a[k] + (b[k] - a[k]) * t;
    return r;
  };
  for (int iteration = 0; iteration < kFitIterations; ++iteration) {
    std::array<int, n + 1> order = {0, 1, 2, 3};
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return fs[a] < fs[b]; });
    const int best = order[0], worst = order[n], second = order[n - 1];
    // The tiny constant covers a best value of zero, where a relative tolerance alone would ask
    // for exact equality.
    if (std::abs(fs[worst] - fs[best]) <= kFitTolerance * std::abs(fs[best]) + 1e-300) break;
    // The centroid leaves out the worst corner, the one about to be replaced.
    LtcParams centroid{0, 0, 0};
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k) centroid[k] += s[order[i]][k] / n;
    // A negative blend steps past the centroid, away from the worst corner: with centroid 1 and
    // worst 3, -1 gives -1 and the expansion's -2 gives -3.
    const LtcParams reflected = blend(centroid, s[worst], -1.0);
    const double fr = f(reflected);
    if (fr < fs[best]) {
      const LtcParams expanded = blend(centroid, s[worst], -2.0);
      const double fe = f(expanded);
      if (fe < fr) {
        s[worst] = expanded, fs[worst] = fe;
      } else {
        s[worst] = reflected, fs[worst] = fr;
      }
    } else if (fr < fs[second]) {
      s[worst] = reflected, fs[worst] = fr;
    } else {
      // Contract towards the better of the reflected point and the worst corner, and accept only a
      // point that improves on it.
      const bool outside = fr < fs[worst];
      const LtcParams contracted = blend(centroid, outside ? reflected : s[worst], 0.5);
      const double fc = f(contracted);
      if (fc < (outside ? fr : fs[worst])) {
        s[worst] = contracted, fs[worst] = fc;
      } else {
        // Nothing along the line helped, so the others move halfway to the best corner, which
        // stays; the best value therefore never rises.
        for (int i = 1; i <= n; ++i) {
          s[order[i]] = blend(s[best], s[order[i]], 0.5);
          fs[order[i]] = f(s[order[i]]);
        }
      }
    }
  }
  // The order was sorted before the last step changed the simplex, so the best corner is looked up
  // afresh.
  int best = 0;
  for (int i = 1; i <= n; ++i)
    if (fs[i] < fs[best]) best = i;
  return s[best];
}

// Clips the polygon to z >= 0 (Sutherland-Hodgman); at most count + 1 corners.
int clip_to_horizon(const Vec3* in, int count, Vec3* out) {
  int written = 0;
  for (int i = 0; i < count; ++i) {
    const Vec3 a = in[i], b = in[(i + 1) % count];
    if (a.z >= 0) out[written++] = a;
    // The ends lie on different sides, so their z values differ and the division is defined: z of
    // 1 and -3 cross at t = 0.25.
    if ((a.z >= 0) != (b.z >= 0)) {
      const double t = a.z / (a.z - b.z);
      out[written++] = a + (b - a) * t;
    }
  }
  return written;
}

}  // namespace

// The first and last columns hold exactly 0 and 1, unlike the BRDF table's texel centres; size
// must be at least 2.
double ltc_roughness(uint32_t column, uint32_t size) { return column / double(size - 1); }

double ltc_n_dot_v(uint32_t row, uint32_t size) {
  // x stands for sqrt(1 - n.v): row 0 looks along the normal, x = 0.5 gives n.v = 0.75, and the
  // last row is held at the largest view angle.
  const double x = row / double(size - 1);
  return std::max(1.0 - x * x, std::cos(kMaxViewAngle));
}

// Takes the direction back to the cosine's own space, reads the density there and multiplies by
// the change of solid angle, det_inv / len³. The integral over the sphere is thus the magnitude,
// whatever the matrix.
double Ltc::Eval(Vec3 l) const {
  const Vec3 original = mul(inv, l);
  const double len2 = dot(original, original);
  if (len2 <= 0) return 0;
  const double len = std::sqrt(len2);
  const double cosine = std::max(0.0, original.z / len) / M_PI;
  return magnitude * cosine * det_inv / (len2 * len);
}

Vec3 Ltc::Sample(double u1, double u2) const {
  // A uniform point on the unit disk lifted to the hemisphere is cosine distributed; after the
  // matrix and normalization its density is Eval / magnitude.
  const double r = std::sqrt(u1);
  const double phi = 2.0 * M_PI * u2;
  const Vec3 original{r * std::cos(phi), r * std::sin(phi), std::sqrt(std::max(0.0, 1.0 - u1))};
  return normalize(mul(m, original));
}

Vec3 ltc_lobe_direction(Vec3 v, double alpha) {
  Vec3 sum;
  for (uint32_t i = 0; i < kLtcMomentSamples; ++i) {
    double u1, u2;
    hammersley(i, kLtcMomentSamples, u1, u2);
    const Vec3 h = ggx_sample_half(u1, u2, alpha);
    const Vec3 l = reflect_about(v, h);
    const double pdf = ggx_sample_pdf(v, l, alpha);
    if (l.z <= 0 || pdf <= 0) continue;
    // Dividing by the density turns the sum into an estimate of the lobe's mean direction; the
    // sample count is not divided out because normalize drops any common factor.
    sum = sum + l * (ggx_lobe_cos(v, l, alpha) / pdf);
  }
  sum.y = 0;  // the lobe is symmetric about the XZ plane
  return normalize(sum);
}

Ltc ltc_from_params(const LtcParams& p, Vec3 lobe_direction, double magnitude) {
  Vec3 x, y;
  lobe_frame(lobe_direction, x, y);
  const Vec3 z = lobe_direction;
  // The search may try zero or negative scales; the floor keeps the determinant, m11 x m22 in this
  // orthonormal frame, above zero and the matrix invertible.
  const double m11 = std::max(p[0], 1e-7), m22 = std::max(p[1], 1e-7), m13 = p[2];
  // [X Y Z] x [[m11, 0, m13], [0, m22, 0], [0, 0, 1]]
  const Vec3 c0 = x * m11, c1 = y * m22, c2 = x * m13 + z;
  Ltc ltc;
  const Vec3 cols[3] = {c0, c1, c2};
  for (int c = 0; c < 3; ++c) {
    ltc.m[0][c] = cols[c].x;
    ltc.m[1][c] = cols[c].y;
    ltc.m[2][c] = cols[c].z;
  }
  inverse(ltc.m, ltc.inv);
  ltc.det_inv = std::abs(determinant(ltc.inv));
  ltc.magnitude = magnitude;
  return ltc;
}

// Estimates the integral of the cubed difference between lobe and fit. Samples come from both
// distributions in equal number and each is divided by the sum of the two densities, so a peak
// that only one of them has still gets samples. The magnitude must be positive, as it divides the
// fitted value.
double ltc_fit_error(const LtcParams& p, Vec3 v, double alpha, Vec3 lobe_direction, double magnitude) {
  const Ltc ltc = ltc_from_params(p, lobe_direction, magnitude);
  const uint32_t n = kLtcFitSamples;
  double error = 0;
  auto add = [&](Vec3 l) {
    const double lobe = ggx_lobe_cos(v, l, alpha);
    // Below the horizon the lobe is zero but the fit may not be, so whatever the fit spills there
    // counts as error.
    const double pdf_lobe = l.z > 0 ? ggx_sample_pdf(v, l, alpha) : 0.0;
    const double fitted = ltc.Eval(l);
    const double pdf_fitted = fitted / magnitude;
    const double d = std::abs(lobe - fitted);
    if (pdf_lobe + pdf_fitted > 0) error += d * d * d / (pdf_lobe + pdf_fitted);
  };
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t k = 0; k < n; ++k) {
      const double u1 = (j + 0.5) / n, u2 = (k + 0.5) / n;
      add(ltc.Sample(u1, u2));
      add(reflect_about(v, ggx_sample_half(u1, u2, alpha)));
    }
  }
  return error / (n * n);
}

LtcParams ltc_fit_texel(double n_dot_v, double roughness, const LtcParams& start) {
  const double alpha = ggx_alpha(roughness);
  const Vec3 v = view_from_cos(n_dot_v);
  const Vec3 direction = ltc_lobe_direction(v, alpha);
  const SplitSum sum = brdf_integrate(n_dot_v, roughness, kLtcMomentSamples);
  // The albedo is fixed before the search, which therefore only shapes the distribution; the floor
  // protects the division in ltc_fit_error.
  const double magnitude = std::max(sum.scale + sum.bias, 1e-12);
  LtcParams fitted =
      nelder_mead(start, [&](const LtcParams& p) { return ltc_fit_error(p, v, alpha, direction, magnitude); });
  // The same floor as in ltc_from_params, so the returned parameters are the ones that were
  // evaluated, and the next fit starts from them.
  fitted[0] = std::max(fitted[0], 1e-7);
  fitted[1] = std::max(fitted[1], 1e-7);
  return fitted;
}

void ltc_texels(const LtcParams& p, double n_dot_v, double roughness, float ltc1[4], float ltc2[4]) {
  const double alpha = ggx_alpha(roughness);
  const Vec3 v = view_from_cos(n_dot_v);
  const Ltc ltc = ltc_from_params(p, ltc_lobe_direction(v, alpha), 1.0);
  // Scaling the inverse does not change the directions it yields, so its middle entry is made 1
  // and need not be stored. The lobe frame keeps Y apart, which leaves just these four other
  // entries that can be nonzero.
  const double s = ltc.inv[1][1];
  ltc1[0] = static_cast<float>(ltc.inv[0][0] / s);
  ltc1[1] = static_cast<float>(ltc.inv[2][0] / s);
  ltc1[2] = static_cast<float>(ltc.inv[0][2] / s);
  ltc1[3] = static_cast<float>(ltc.inv[2][2] / s);
  const SplitSum sum = brdf_integrate(n_dot_v, roughness, kLtcMomentSamples);
  // Total and Fresnel part: albedo = F0 x (total - bias) + bias, so F0 0.04, total 0.9 and bias
  // 0.1 give 0.132.
  ltc2[0] = static_cast<float>(sum.scale + sum.bias);
  ltc2[1] = static_cast<float>(sum.bias);
  ltc2[2] = 0.0f;
  ltc2[3] = 0.0f;
}

// Undoes ltc_texels, so n_dot_v and roughness must be those the texel was written with, or the
// lobe frame differs.
LtcParams ltc_params_from_texel(const float t[4], double n_dot_v, double roughness) {
  const Mat3 inv = {{t[0], 0, t[2]}, {0, 1, 0}, {t[1], 0, t[3]}};
  Mat3 m;
  inverse(inv, m);
  Vec3 x, y;
  const Vec3 z = ltc_lobe_direction(view_from_cos(n_dot_v), ggx_alpha(roughness));
  lobe_frame(z, x, y);
  // [X Y Z]^T M gives the parameter matrix up to scale; its (2, 2) entry is 1.
  const Vec3 c0{m[0][0], m[1][0], m[2][0]}, c1{m[0][1], m[1][1], m[2][1]}, c2{m[0][2], m[1][2], m[2][2]};
  // The stored scaling left the matrix divided by m22: parameters 0.5, 0.25, 0.1 come back as 2,
  // 1, 0.4 with a scale of 4, and dividing restores them.
  const double scale = dot(z, c2);
  return {dot(x, c0) / scale, dot(y, c1) / scale, dot(x, c2) / scale};
}

LtcTables ltc_fit_tables(uint32_t size) {
  LtcTables tables;
  tables.ltc1.assign(size_t{size} * size * 4, 0.0f);
  tables.ltc2.assign(size_t{size} * size * 4, 0.0f);
  // Row 0 (view along the normal) from roughness 1 down, each from the rougher one; the
  // first from the cosine itself, which the lobe at roughness 1 nearly is.
  std::vector<LtcParams> heads(size);
  LtcParams start{1.0, 1.0, 0.0};
  for (uint32_t i = size; i-- > 0;) {
    heads[i] = ltc_fit_texel(ltc_n_dot_v(0, size), ltc_roughness(i, size), start);
    start = heads[i];
  }
  // Then every column outwards from its head; columns are independent of each other.
  auto fit_column = [&](uint32_t i) {
    const double roughness = ltc_roughness(i, size);
    LtcParams previous = heads[i];
    for (uint32_t j = 0; j < size; ++j) {
      const double n_dot_v = ltc_n_dot_v(j, size);
      const LtcParams fitted = j == 0 ? heads[i] : ltc_fit_texel(n_dot_v, roughness, previous);
      const size_t texel = size_t{j} * size + i;
      // A column writes only its own texels and reads only its finished head, so columns can run
      // in any order or at the same time.
      ltc_texels(fitted, n_dot_v, roughness, &tables.ltc1[texel * 4], &tables.ltc2[texel * 4]);
      previous = fitted;
    }
  };
  parallel_for(size, fit_column);
  return tables;
}

// The share of the transformed cosine that a convex polygon covers, from 0 to 1 and without the
// magnitude. Corners are relative to the shaded point, in the shading frame; those past the eighth
// are ignored.
double ltc_polygon_integral(const float t[4], const Vec3* corners, int count) {
  const Mat3 inv = {{t[0], 0, t[2]}, {0, 1, 0}, {t[1], 0, t[3]}};
  Vec3 transformed[8];
  Vec3 clipped[9];
  count = std::min(count, 8);
  for (int i = 0; i < count; ++i) transformed[i] = mul(inv, corners[i]);
  // Clipping comes after the transform, because the horizon that matters is the cosine's own.
  const int n = clip_to_horizon(transformed, count, clipped);
  if (n < 3) return 0;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const Vec3 a = normalize(clipped[i]), b = normalize(clipped[(i + 1) % n]);
    const double angle = std::acos(std::clamp(dot(a, b), -1.0, 1.0));
    const Vec3 c = cross(a, b);
    const double len = std::sqrt(dot(c, c));
    // Each edge adds its angle times the z of its plane's unit normal; coinciding or opposite
    // corners define no plane and are skipped.
    if (len > 1e-12) sum += angle * c.z / len;
  }
  // The absolute value accepts either winding. A square lying on the horizon sums four quarter
  // turns, 2 pi, and gives 1.
  return std::abs(sum) / (2.0 * M_PI);
}

}  // namespace lookup
