#pragma once
// RGB, CIE XYZ and CIE L*a*b* conversions for colour gradients.
// - RGB is sRGB with channels nominally 0 to 255 (companded, as stored in pictures);
//   XYZ is relative to the D65 white (95.047, 100, 108.883); Lab is CIE 1976 L*a*b*
//   against that white. Values outside the nominal ranges pass through unclamped.
// - The gradient hands its 0 to 1 channels over without scaling them to 0 to 255,
//   so the colours it converts all lie on the linear toe of both the sRGB curve and
//   the Lab curve; its stored gradients rely on this.
// Pure functions, safe from any thread.

struct ColorRgb {
  double r = 0.0, g = 0.0, b = 0.0;
};

struct ColorXyz {
  double x = 0.0, y = 0.0, z = 0.0;
};

struct ColorLab {
  double l = 0.0, a = 0.0, b = 0.0;
};

ColorXyz colorRgbToXyz(const ColorRgb& rgb);
ColorRgb colorXyzToRgb(const ColorXyz& xyz);
ColorLab colorXyzToLab(const ColorXyz& xyz);
ColorXyz colorLabToXyz(const ColorLab& lab);
ColorLab colorRgbToLab(const ColorRgb& rgb);
ColorRgb colorLabToRgb(const ColorLab& lab);
