/*
 * Evaluates the GGX lobe and draws directions for it in a frame whose normal is +Z, so a
 * direction's z is its cosine to the normal. A point from hammersley becomes a half vector in
 * ggx_sample_half, reflect_about turns that into a light direction, and the lobe is then weighed
 * against ggx_sample_pdf. Sampler, lobe and density must be given the same alpha, or their ratio
 * no longer cancels.
 */
#include "ggx.h"

#include <algorithm>
#include <cmath>

namespace lookup {

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

Vec3 normalize(Vec3 a) {
  const double len = std::sqrt(dot(a, a));
  // A zero vector comes back as +Z, so the result has unit length without a division by zero.
  return len > 0 ? a * (1.0 / len) : Vec3{0, 0, 1};
}

double ggx_alpha(double roughness) { return std::max(roughness * roughness, kMinAlpha); }

Vec3 view_from_cos(double n_dot_v) {
  const double c = std::clamp(n_dot_v, 0.0, 1.0);
  return {std::sqrt(std::max(0.0, 1.0 - c * c)), 0.0, c};
}

double ggx_distribution(double n_dot_h, double alpha) {
  if (n_dot_h <= 0) return 0;
  const double a2 = alpha * alpha;
  const double d = n_dot_h * n_dot_h * (a2 - 1.0) + 1.0;
  return a2 / (M_PI * d * d);
}

double smith_lambda(double n_dot, double alpha) {
  if (n_dot <= 0) return 0;
  const double c2 = n_dot * n_dot;
  const double tan2 = (1.0 - c2) / c2;
  return 0.5 * (-1.0 + std::sqrt(1.0 + alpha * alpha * tan2));
}

double smith_g2(double n_dot_v, double n_dot_l, double alpha) {
  if (n_dot_v <= 0 || n_dot_l <= 0) return 0;
  return 1.0 / (1.0 + smith_lambda(n_dot_v, alpha) + smith_lambda(n_dot_l, alpha));
}

double ggx_lobe_cos(Vec3 v, Vec3 l, double alpha) {
  if (v.z <= 0 || l.z <= 0) return 0;
  const Vec3 h = normalize(v + l);
  return ggx_distribution(h.z, alpha) * smith_g2(v.z, l.z, alpha) / (4.0 * v.z);
}

double ggx_sample_pdf(Vec3 v, Vec3 l, double alpha) {
  const Vec3 h = normalize(v + l);
  const double v_dot_h = dot(v, h);
  if (h.z <= 0 || v_dot_h <= 0) return 0;
  return ggx_distribution(h.z, alpha) * h.z / (4.0 * v_dot_h);
}

Vec3 ggx_sample_half(double u1, double u2, double alpha) {
  const double phi = 2.0 * M_PI * u1;
  // Inverts the cumulative distribution of D(h) n.h: u2 = 0 gives the normal itself, and at alpha
  // 1 the squared cosine is simply 1 - u2.
  const double cos2 = (1.0 - u2) / (1.0 + (alpha * alpha - 1.0) * u2);
  const double cos_theta = std::sqrt(std::clamp(cos2, 0.0, 1.0));
  const double sin_theta = std::sqrt(std::max(0.0, 1.0 - cos_theta * cos_theta));
  return {sin_theta * std::cos(phi), sin_theta * std::sin(phi), cos_theta};
}

Vec3 reflect_about(Vec3 v, Vec3 h) { return h * (2.0 * dot(v, h)) - v; }

double schlick_weight(Vec3 v, Vec3 l) {
  const Vec3 h = normalize(v + l);
  return std::pow(1.0 - std::clamp(dot(v, h), 0.0, 1.0), 5.0);
}

void hammersley(uint32_t i, uint32_t n, double& u1, double& u2) {
  uint32_t bits = i;
  // Five swaps, of halves, bits, pairs, nibbles and bytes, reverse the word, and the factor 2^-32
  // below makes it a fraction: i = 1 becomes 0x80000000 and u2 = 0.5, i = 3 gives 0.75.
  bits = (bits << 16u) | (bits >> 16u);
  bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
  bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
  bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
  bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
  u1 = (i + 0.5) / n;
  u2 = bits * 2.3283064365386963e-10;
}

}  // namespace lookup
