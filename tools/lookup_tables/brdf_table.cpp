#include "brdf_table.h"

#include "ggx.h"
#include "half_float.h"

namespace lookup {

SplitSum brdf_integrate(double n_dot_v, double roughness, uint32_t samples) {
  const double alpha = ggx_alpha(roughness);
  const Vec3 v = view_from_cos(n_dot_v);
  SplitSum sum;
  if (v.z <= 0 || samples == 0) return sum;
  for (uint32_t i = 0; i < samples; ++i) {
    double u1, u2;
    hammersley(i, samples, u1, u2);
    const Vec3 h = ggx_sample_half(u1, u2, alpha);
    const Vec3 l = reflect_about(v, h);
    const double v_dot_h = dot(v, h);
    if (l.z <= 0 || v_dot_h <= 0 || h.z <= 0) continue;
    // lobe x cos / pdf = D G2 / (4 n.v) / (D n.h / (4 v.h)) = G2 v.h / (n.v n.h)
    const double weight = smith_g2(v.z, l.z, alpha) * v_dot_h / (v.z * h.z);
    const double fc = schlick_weight(v, l);
    sum.scale += weight * (1.0 - fc);
    sum.bias += weight * fc;
  }
  sum.scale /= samples;
  sum.bias /= samples;
  return sum;
}

double brdf_table_n_dot_v(uint32_t column, uint32_t size) { return (column + 0.5) / size; }
double brdf_table_roughness(uint32_t row, uint32_t size) { return (row + 0.5) / size; }

std::vector<uint16_t> brdf_table_row(uint32_t row, uint32_t size, uint32_t samples) {
  std::vector<uint16_t> out(2 * size);
  const double roughness = brdf_table_roughness(row, size);
  for (uint32_t i = 0; i < size; ++i) {
    SplitSum s = brdf_integrate(brdf_table_n_dot_v(i, size), roughness, samples);
    // The lobe reflects at most what arrives; near grazing views of rough surfaces its
    // albedo approaches one, and quadrature or rounding must not carry it above.
    const double total = s.scale + s.bias;
    if (total > 1.0) s.scale /= total, s.bias /= total;
    uint16_t scale = half_from_float(static_cast<float>(s.scale));
    uint16_t bias = half_from_float(static_cast<float>(s.bias));
    // Rounding may still carry the sum above one: the larger half steps down (positive
    // halves order as their bits do) until it does not.
    while (double(float_from_half(scale)) + float_from_half(bias) > 1.0) {
      if (scale >= bias) --scale;
      else --bias;
    }
    out[2 * i] = scale;
    out[2 * i + 1] = bias;
  }
  return out;
}

std::vector<uint16_t> brdf_table(uint32_t size, uint32_t samples) {
  std::vector<uint16_t> out;
  out.reserve(2 * size * size);
  for (uint32_t j = 0; j < size; ++j) {
    const std::vector<uint16_t> row = brdf_table_row(j, size, samples);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace lookup
