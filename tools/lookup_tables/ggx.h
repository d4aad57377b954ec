#pragma once
// The specular lobe the lighting shades with, as the lookup-table generators integrate
// and fit it: GGX (Trowbridge-Reitz) microfacet distribution with alpha = roughness²,
// height-correlated Smith masking-shadowing, and Schlick's Fresnel, which the tables
// split off (they integrate the lobe with a Fresnel of one).
// Directions are unit vectors in the shading frame: normal +Z, the view in the XZ
// plane with x >= 0. Everything here is a pure function; any thread.
#include <cstdint>

namespace lookup {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b);
Vec3 normalize(Vec3 a);

// Alphas below this make the lobe a spike no sample set resolves.
inline constexpr double kMinAlpha = 1e-4;
// roughness² clamped to kMinAlpha.
double ggx_alpha(double roughness);
// The view direction at that cosine to the normal.
Vec3 view_from_cos(double n_dot_v);

double ggx_distribution(double n_dot_h, double alpha);
// Smith's lambda of a direction at cosine n_dot to the normal.
double smith_lambda(double n_dot, double alpha);
// Height-correlated masking-shadowing of view and light.
double smith_g2(double n_dot_v, double n_dot_l, double alpha);

// The lobe with a Fresnel of one, times the cosine of the light: D G2 / (4 n.v); zero
// below the horizon of either direction.
double ggx_lobe_cos(Vec3 v, Vec3 l, double alpha);
// Its density when light directions come from ggx_sample_half: D n.h / (4 v.h).
double ggx_sample_pdf(Vec3 v, Vec3 l, double alpha);
// A half vector distributed as D(h) n.h for the point (u1, u2) of the unit square.
Vec3 ggx_sample_half(double u1, double u2, double alpha);
// The light direction that the half vector reflects the view into.
Vec3 reflect_about(Vec3 v, Vec3 h);
// Schlick's (1 - v.h)^5 for the light direction l.
double schlick_weight(Vec3 v, Vec3 l);

// Point i of the n-point Hammersley set, centred: ((i + 0.5) / n, radical inverse of i
// in base 2).
void hammersley(uint32_t i, uint32_t n, double& u1, double& u2);

}  // namespace lookup
