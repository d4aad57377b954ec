/*
 * Converts colours between sRGB, XYZ and Lab with XYZ as the hub, so RGB to Lab and back each
 * chain two conversions. The curve helpers come in forward and inverse pairs that share or mirror
 * their constants; change both directions together or a round trip drifts.
 */
#include "engine/core/color_space.h"

#include <cmath>

namespace {

// The D65 reference white, Y scaled to 100.
constexpr double kWhiteX = 95.047;
constexpr double kWhiteY = 100.000;
constexpr double kWhiteZ = 108.883;

// The Lab curve: cube root above epsilon, a straight toe below that meets it.
constexpr double kEpsilon = 0.008856;
constexpr double kToeSlope = 7.787;
constexpr double kToeOffset = 16.0 / 116.0;

double srgb_to_linear(double c) { return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92; }
// A colour outside the sRGB gamut gives a negative channel; it takes the linear branch, so pow
// never sees a negative base.
double linear_to_srgb(double c) { return c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c; }

// Both branches give about 0.2069 at t = 0.008856, so the curve has no visible jump.
double lab_f(double t) { return t > kEpsilon ? std::cbrt(t) : kToeSlope * t + kToeOffset; }
double lab_f_inverse(double f) {
  const double cube = f * f * f;
  // The cube is t itself, so this tests the same threshold as lab_f. Black has f = 16/116, takes
  // the toe and returns 0.
  return cube > kEpsilon ? cube : (f - kToeOffset) / kToeSlope;
}

}  // namespace

ColorXyz colorRgbToXyz(const ColorRgb& rgb) {
  const double r = srgb_to_linear(rgb.r / 255.0) * 100.0;
  const double g = srgb_to_linear(rgb.g / 255.0) * 100.0;
  const double b = srgb_to_linear(rgb.b / 255.0) * 100.0;
  // Each row sums to the white: 255 in all three channels gives about 95.047, 100, 108.883.
  return {r * 0.4124564 + g * 0.3575761 + b * 0.1804375,  //
          r * 0.2126729 + g * 0.7151522 + b * 0.0721750,  //
          r * 0.0193339 + g * 0.1191920 + b * 0.9503041};
}

ColorRgb colorXyzToRgb(const ColorXyz& xyz) {
  const double x = xyz.x / 100.0, y = xyz.y / 100.0, z = xyz.z / 100.0;
  const double r = x * 3.2404542 + y * -1.5371385 + z * -0.4985314;
  const double g = x * -0.9692660 + y * 1.8760108 + z * 0.0415560;
  const double b = x * 0.0556434 + y * -0.2040259 + z * 1.0572252;
  return {linear_to_srgb(r) * 255.0, linear_to_srgb(g) * 255.0, linear_to_srgb(b) * 255.0};
}

ColorLab colorXyzToLab(const ColorXyz& xyz) {
  const double fx = lab_f(xyz.x / kWhiteX);
  const double fy = lab_f(xyz.y / kWhiteY);
  const double fz = lab_f(xyz.z / kWhiteZ);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

ColorXyz colorLabToXyz(const ColorLab& lab) {
  const double fy = (lab.l + 16.0) / 116.0;
  const double fx = lab.a / 500.0 + fy;
  const double fz = fy - lab.b / 200.0;
  return {lab_f_inverse(fx) * kWhiteX, lab_f_inverse(fy) * kWhiteY, lab_f_inverse(fz) * kWhiteZ};
}

ColorLab colorRgbToLab(const ColorRgb& rgb) { return colorXyzToLab(colorRgbToXyz(rgb)); }
ColorRgb colorLabToRgb(const ColorLab& lab) { return colorXyzToRgb(colorLabToXyz(lab)); }
