#pragma once
// Colour gradients and the two shared lookup textures that shaders sample them and
// the console-variable curves from.
// - A gradient is a list of colour stops, evaluated as a centripetal Catmull-Rom curve
//   through its stops in CIE L*a*b*. `gradientBakeTexture` writes gradient i of its
//   list into row i of "ColorGradientTexture" (128 x 256, rgba16f) and stores that row
//   in the gradient; shaders get the row number. At most 256 gradients have a row.
// - A curve bake takes the next free row of "CurveTexture" (128 x 256, r16f). The row
//   counter starts again at every project frame (`curveResetRows`, called by the frame
//   driver before the project's graph runs), so the curves one project bakes per frame
//   never run out of rows; a bake past the last row is refused with an error.
// - Both textures and their CPU images are made on first use and kept for the whole
//   run. Rows that a bake does not write keep their earlier content. The CPU images
//   hold exactly what is uploaded.
// - Gradient records belong to the registry that loaded them (one copy per project).
// Main thread only.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/image/image.h"

namespace GFXAPI {
struct Texture;
}
struct CvarCurve;

inline constexpr const char* kGradientTextureName = "ColorGradientTexture";
inline constexpr const char* kCurveTextureName = "CurveTexture";
inline constexpr int kGradientTextureWidth = 128;
inline constexpr int kGradientTextureRows = 256;
inline constexpr int kCurveTextureWidth = 128;
inline constexpr int kCurveTextureRows = 256;

// One colour stop; channels nominally 0 to 1.
struct GradientEntry {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float alpha = 0.0f;
  float position = 0.0f;  // 0 to 1
};

// The payload of a gradient resource.
struct GradientData {
  std::vector<GradientEntry> entries;  // sorted by position once loaded
  int32_t interpolation = 0;           // the stored mode; kept as it is, every gradient bakes alike
  int32_t texture_row = -1;            // row in "ColorGradientTexture", -1 until baked
};

class GradientEvaluator {
 public:
  virtual ~GradientEvaluator() = default;
  // out := the colour (red, green, blue, alpha) of the gradient at t.
  virtual void Evaluate(float out[4], float t, const GradientData& gradient) const = 0;
};

// The curve every gradient is baked with. t is clamped to 0..1. No stops give
// (0, 0, 0, 1); otherwise the result has alpha 0 (shaders use the colour only).
class GradientCieLABCurveEvaluator : public GradientEvaluator {
 public:
  void Evaluate(float out[4], float t, const GradientData& gradient) const override;
};

// The same curve over stops sorted by position (the editor's gradient widget evaluates
// its marks with it, so what it shows is what is baked).
void gradientEvaluateLabCurve(float out[4], float t, const GradientEntry* stops, size_t count);

// The 128 texels of a gradient's row: the colour at j / 127 for column j, as halves.
void gradientBakeRow(const GradientData& gradient, uint16_t out[kGradientTextureWidth * 4]);

// Bakes the list into "ColorGradientTexture", gradient i into row i (its texture row
// becomes i), and uploads the whole texture; creates the texture on the first call
// (an empty list just creates it). Gradients past the last row are refused with an
// error and left at row -1. Null entries leave their row as it was.
void gradientBakeTexture(const std::vector<GradientData*>& gradients);

// The shared gradient texture and its CPU image; null before the first bake.
GFXAPI::Texture* gradientGetTexture();
GFXAPI::Image* gradientGetImage();

// The 128 values of a curve's row: the curve at i / 127 of its largest key x for
// column i, as halves. A curve without points bakes zeros.
void curveBakeRow(const CvarCurve& curve, uint16_t out[kCurveTextureWidth]);

// Creates "CurveTexture" and its CPU image on the first call; uploads the whole CPU
// image into the texture on every call.
void curveUploadTexture();

// Bakes the curve into the next free row of "CurveTexture" and uploads that row;
// answers the row and stores it in the curve. With every row taken since the last
// reset it logs an error, writes nothing and answers -1 (also stored in the curve).
int32_t curveBakeToTexture(CvarCurve& curve);

// Makes every row of "CurveTexture" free again; once per project frame.
void curveResetRows();

// The shared curve texture and its CPU image; null before the first need.
GFXAPI::Texture* curveGetTexture();
GFXAPI::Image* curveGetImage();

// A stop's colour as eight lower-case hex digits, red first: each channel c as
// c * 255 truncated toward zero, clamped to 0..255.
std::string gradientColorToHex(const GradientEntry& entry);
// Reads such a string (exactly eight hexadecimal digits, either case) into the four
// channels, each byte / 255. Anything else is refused: false, entry untouched, since
// reading it as some other colour would have the next save write that colour instead.
bool gradientColorFromHex(const std::string& text, GradientEntry& entry);

// The element of "gradient_resources": {"entries": [{"color", "pos"}...],
// "interpolation", "name"}; no "entries" for a gradient without stops.
nlohmann::json gradientToJson(const std::string& name, const GradientData& gradient);
// Reads such an element into name and gradient (entries sorted by position, texture
// row -1). Without "entries" the gradient keeps one white stop at 0. A malformed
// element (a colour that is not eight hexadecimal digits among them) logs an error
// naming it and answers false with name and gradient untouched.
bool gradientFromJson(const nlohmann::json& element, std::string& name, GradientData& gradient);
