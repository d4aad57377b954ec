/*
 * Bakes colour gradients and numeric curves into rows of two half-float textures, and converts
 * gradients to and from JSON. Rows are written to a CPU image first, so they outlive a device
 * reset, while the texture pointers are dropped and made again at the next need. Gradients take
 * the row of their list index and are uploaded together; curves claim rows from a shared counter
 * that curveResetRows sets back, each uploaded on its own. Colours blend in Lab between
 * neighbouring stops, whose lookup relies on the position order that gradientFromJson establishes.
 */
#include "engine/core/gradient.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "engine/api/grd_context.h"
#include "engine/api/texture.h"
#include "engine/api/texture_upload.h"
#include "engine/core/color_space.h"
#include "engine/core/cvar/cvar.h"
#include "system/log.h"

namespace {

GFXAPI::Texture* GradientTexture = nullptr;
GFXAPI::ImagePtr GradientImage;
GFXAPI::Texture* CurveTexture = nullptr;
GFXAPI::ImagePtr CurveImage;
// Next free row of the curve texture; it only grows until curveResetRows.
int32_t CurveNextRow = 0;

// The textures go with the device; the next need makes them on the new one.
void forget_textures_of_device() {
  GradientTexture = nullptr;
  CurveTexture = nullptr;
}

// Runs before each texture creation, so the flag keeps the hook from being added again when a
// texture is remade after a reset.
void watch_device_reset() {
  static bool added = false;
  if (added) return;
  GFXAPI::AddDeviceResetHook(forget_textures_of_device);
  added = true;
}

// The colour of a curve point in Lab; the 0..1 channels go in unscaled.
struct CurvePoint {
  float position;
  float lab[3];
};

CurvePoint lab_point(const GradientEntry& entry, float position) {
  const ColorLab lab = colorRgbToLab({entry.red, entry.green, entry.blue});
  return {position, {static_cast<float>(lab.l), static_cast<float>(lab.a), static_cast<float>(lab.b)}};
}

// Start of a row, counted in 16-bit channels: with a width of 128 and 4 channels, row 2 begins
// 1024 values in. The caller keeps the row inside the image.
uint16_t* image_row(GFXAPI::Image& image, int row, int channels) {
  return reinterpret_cast<uint16_t*>(image.pixels) + static_cast<size_t>(row) * image.width * channels;
}

}  // namespace

void GradientCieLABCurveEvaluator::Evaluate(float out[4], float t, const GradientData& gradient) const {
  gradientEvaluateLabCurve(out, t, gradient.entries.data(), gradient.entries.size());
}

// Runs a cubic through the stops, channel by channel in Lab. The fourth output does not carry the
// stops' alpha: it is 1 without stops and 0 otherwise.
void gradientEvaluateLabCurve(float out[4], float t, const GradientEntry* stops, size_t count) {
  const float x = t < 0.0f ? 0.0f : std::min(t, 1.0f);
  const GradientEntry* entries = stops;
  if (count == 0) {
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    return;
  }

  // One pass finds the nearest stop strictly below x and the nearest at or above it. With stops at
  // 0, 0.25 and 1, x = 0.5 gives below = 1 and at = 2.
  int below = -1, at = -1;
  for (int i = 0; i < static_cast<int>(count); ++i) {
    const float p = entries[i].position;
    if (p < x && (below < 0 || p > entries[below].position)) below = i;
    if (p >= x && (at < 0 || p < entries[at].position)) at = i;
  }
  // On or before the first stop, or past the last, only one side is found; both indices then name
  // that stop and its colour goes out without the trip through Lab. Stops at 0.2 and 0.8 give x =
  // 0.9 the colour of the second.
  if (at < 0) at = below;
  if (below < 0) below = at;
  if (below == at) {
    out[0] = entries[at].red, out[1] = entries[at].green, out[2] = entries[at].blue;
    out[3] = 0.0f;
    return;
  }

  // The outer points. Past either end the curve is held by a copy of the end colour
  // a tenth beyond it; a neighbour that does not lie strictly outside the segment
  // (a hard edge of two stops at one position, stops outside 0..1) is replaced the
  // same way, since a zero or negative gap would turn the whole colour into NaN.
  const GradientEntry& e1 = entries[below];
  const GradientEntry& e2 = entries[at];
  const CurvePoint p1 = lab_point(e1, e1.position);
  const CurvePoint p2 = lab_point(e2, e2.position);
  const CurvePoint p0 = below > 0 && entries[below - 1].position < e1.position
                            ? lab_point(entries[below - 1], entries[below - 1].position)
                            : lab_point(e1, std::min(-0.1f, e1.position - 0.1f));
  const int last = static_cast<int>(count) - 1;
  const CurvePoint p3 = at < last && entries[at + 1].position > e2.position
                            ? lab_point(entries[at + 1], entries[at + 1].position)
                            : lab_point(e2, std::max(1.1f, e2.position + 0.1f));

  // Centripetal knots: the square roots of the position gaps.
  const float k0 = 0.0f;
  // The points chosen above keep every gap positive, so the roots are real and the divisors below
  // are not zero. Stops at 0, 0.25 and 1 with x = 0.5 give k1 = 0.5, k2 = 1.366 and k3 = 1.682,
  // the last from the end copy at 1.1.
  const float k1 = k0 + std::sqrt(p1.position - p0.position);
  const float k2 = k1 + std::sqrt(p2.position - p1.position);
  const float k3 = k2 + std::sqrt(p3.position - p2.position);
  const float d = k2 - k1;
  const float u = (x - p1.position) / (p2.position - p1.position);
  const float u2 = u * u, u3 = u2 * u;

  double lab[3];
  for (int c = 0; c < 3; ++c) {
    const float x0 = p0.lab[c], x1 = p1.lab[c], x2 = p2.lab[c], x3 = p3.lab[c];
    // m1 and m2 are the slopes at the two stops over the uneven knots, multiplied by d because u
    // runs from 0 to 1 across that knot interval.
    const float m1 = ((x1 - x0) / (k1 - k0) - (x2 - x0) / (k2 - k0) + (x2 - x1) / d) * d;
    const float m2 = ((x2 - x1) / d - (x3 - x1) / (k3 - k1) + (x3 - x2) / (k3 - k2)) * d;
    // Cubic Hermite form: u = 0 leaves x1 and u = 1 adds up to x2, so the curve meets both stops.
    // In between a channel may overshoot them.
    lab[c] = (2.0f * (x1 - x2) + m1 + m2) * u3 + (-3.0f * (x1 - x2) - 2.0f * m1 - m2) * u2 + m1 * u + x1;
  }
  const ColorRgb rgb = colorLabToRgb({lab[0], lab[1], lab[2]});
  out[0] = static_cast<float>(rgb.r);
  out[1] = static_cast<float>(rgb.g);
  out[2] = static_cast<float>(rgb.b);
  out[3] = 0.0f;
}

void gradientBakeRow(const GradientData& gradient, uint16_t out[kGradientTextureWidth * 4]) {
  const GradientCieLABCurveEvaluator evaluator;
  for (int j = 0; j < kGradientTextureWidth; ++j) {
    float colour[4];
    // Dividing by 127 puts texel 127 exactly on t = 1.
    evaluator.Evaluate(colour, static_cast<float>(j) / 127.0f, gradient);
    for (int c = 0; c < 4; ++c) out[j * 4 + c] = imgFloatToHalf(colour[c]);
  }
}

// Row i belongs to gradients[i]; a null entry still uses up its number and leaves that row's old
// pixels. Without the image nothing is assigned; without the texture the rows are still baked, and
// the next call tries to create it again.
void gradientBakeTexture(const std::vector<GradientData*>& gradients) {
  if (!GradientImage) {
    GradientImage = imgCreate(kGradientTextureWidth, kGradientTextureRows, GFXAPI::IMG_RGBA16F);
    if (!GradientImage) {
      LOG_ERROR("Could not create the image of %s", kGradientTextureName);
      return;
    }
  }
  if (!GradientTexture) {
    watch_device_reset();
    GradientTexture = txtCreate(kGradientTextureName, 1, kGradientTextureWidth, kGradientTextureRows,
                                GFXAPI::IMG_RGBA16F);
  }
  if (gradients.size() > static_cast<size_t>(kGradientTextureRows)) {
    LOG_ERROR("%zu gradients do not fit the %d rows of %s; the rest are not baked", gradients.size(),
              kGradientTextureRows, kGradientTextureName);
  }
  for (size_t i = 0; i < gradients.size(); ++i) {
    GradientData* gradient = gradients[i];
    if (!gradient) continue;
    if (i >= static_cast<size_t>(kGradientTextureRows)) {
      // Overwrites a row number left from an earlier bake, which may now belong to another
      // gradient.
      gradient->texture_row = -1;
      continue;
    }
    gradient->texture_row = static_cast<int32_t>(i);
    gradientBakeRow(*gradient, image_row(*GradientImage, static_cast<int>(i), 4));
  }
  if (GradientTexture) txtUpload(GradientTexture, GradientImage.get(), 0);
}

GFXAPI::Texture* gradientGetTexture() { return GradientTexture; }
GFXAPI::Image* gradientGetImage() { return GradientImage.get(); }

namespace {

// Modes 3 to 5 are formulas in t that read no key: mode 5 gives 2 * 0.25 = 0.5 at t = 0.5. Modes 0
// to 2 work between the two keys around t, so the keys must be ordered by x.
float curve_value(const CvarCurve& curve, float t) {
  switch (curve.interpolation) {
    case 3:
      return t;
    case 4:
      return t * t;
    case 5:
      return (3.0f - 2.0f * t) * t * t;
    default:
      break;
  }
  const std::vector<CvarCurvePoint>& p = curve.points;
  const int n = static_cast<int>(p.size());
  if (n == 0) return 0.0f;  // nothing to read; the row stays flat
  int j = 0;
  while (j < n && !(t <= p[j].x)) ++j;
  // j is the first key at or past t and ends the segment. Keys at x = 0, 1 and 3 with t = 2 give j
  // = 2, lower = 1, upper = 2 and h = 0.5. Past the last key, or with a single key, upper falls
  // outside and the last y is held.
  const int lower = j == 0 ? 0 : j - 1;
  const int upper = lower + 1;
  if (upper > n - 1) return p[n - 1].y;
  // Below the first key the first segment extrapolates; two keys at one x give that
  // segment no slope, and it is held flat rather than divided by zero.
  const float gap = p[upper].x - p[lower].x;
  const float h = gap != 0.0f ? (t - p[lower].x) / gap : 0.0f;
  switch (curve.interpolation) {
    // With t exactly on a key after the first, the segment before it is the one chosen, so the
    // step changes just after the key.
    case 0:
      return p[lower].y;
    case 1:
      return (1.0f - h) * p[lower].y + h * p[upper].y;
    case 2: {
      // An absent outer neighbour is replaced by the end key. h = 0 gives y1 and h = 1 gives y2;
      // heights 0, 0, 1, 1 cancel a0 and a1 and leave the straight line h.
      const float y0 = lower > 0 ? p[lower - 1].y : p[0].y;
      const float y1 = p[lower].y, y2 = p[upper].y;
      const float y3 = upper < n - 1 ? p[upper + 1].y : p[n - 1].y;
      const float a0 = y3 - y2 - y0 + y1;
      const float a1 = y0 - y1 - a0;
      const float a2 = y2 - y0;
      return a0 * h * h * h + a1 * h * h + a2 * h + y1;
    }
    default:
      return 0.0f;
  }
}

// The CPU image is made once; the texture is tried until the device can make it (the
// rows are kept on the CPU side either way and uploaded once the texture exists).
bool curve_texture_ensure() {
  if (!CurveImage) {
    CurveImage = imgCreate(kCurveTextureWidth, kCurveTextureRows, GFXAPI::IMG_R16F);
    if (!CurveImage) {
      LOG_ERROR_AT("curveUploadTexture", "Could not create the image of %s", kCurveTextureName);
      return false;
    }
  }
  if (!CurveTexture) {
    watch_device_reset();
    CurveTexture = txtCreate(kCurveTextureName, 1, kCurveTextureWidth, kCurveTextureRows, GFXAPI::IMG_R16F);
  }
  return true;
}

}  // namespace

void curveBakeRow(const CvarCurve& curve, uint16_t out[kCurveTextureWidth]) {
  // The row spans 0 to the largest key x, not 0 to 1: with the last key at x = 2, texel 127
  // samples t = 2. Without a positive key x, each texel samples t = 0.
  float max_x = 0.0f;
  for (const CvarCurvePoint& point : curve.points) max_x = std::max(max_x, point.x);
  for (int i = 0; i < kCurveTextureWidth; ++i) {
    const float t = static_cast<float>(static_cast<double>(i) / 127.0 * max_x);
    out[i] = imgFloatToHalf(curve_value(curve, t));
  }
}

// Sends all rows at once, which a texture remade after a device reset needs, since
// curveBakeToTexture uploads just its own row. The ensure step can succeed without a texture,
// hence the second test.
void curveUploadTexture() {
  if (!curve_texture_ensure() || !CurveTexture) return;
  txtUpload(CurveTexture, CurveImage.get(), 0);
}

// Claims the next row and returns it, the same number as in texture_row, or -1 in both when the
// image cannot be made or the rows are used up.
int32_t curveBakeToTexture(CvarCurve& curve) {
  if (!curve_texture_ensure()) {
    curve.texture_row = -1;
    return -1;
  }
  if (CurveNextRow >= kCurveTextureRows) {
    LOG_ERROR("Every one of the %d rows of %s is taken this frame; the curve is not baked",
              kCurveTextureRows, kCurveTextureName);
    curve.texture_row = -1;
    return -1;
  }
  const int32_t row = CurveNextRow++;
  // Baked into the image even without a texture, so that a later curveUploadTexture can deliver
  // the row.
  curveBakeRow(curve, image_row(*CurveImage, row, 1));
  if (CurveTexture)
    txtUploadRegion(CurveTexture->id, 0, static_cast<uint32_t>(row), kCurveTextureWidth, 1, CurveImage.get());
  curve.texture_row = row;
  return row;
}

// Rows handed out earlier are overwritten as new bakes claim them, so curves still in use have to
// be baked again afterwards.
void curveResetRows() { CurveNextRow = 0; }

GFXAPI::Texture* curveGetTexture() { return CurveTexture; }
GFXAPI::Image* curveGetImage() { return CurveImage.get(); }

std::string gradientColorToHex(const GradientEntry& entry) {
  // Truncates: 0.5 * 255 = 127.5 becomes 127, written 7f. The limits are tested before the cast
  // because converting a float outside the range of unsigned is undefined.
  const auto byte = [](float c) -> unsigned {
    const float v = c * 255.0f;
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 255.0f) return 255;
    return static_cast<unsigned>(v);
  };
  char text[9];
  std::snprintf(text, sizeof(text), "%02x%02x%02x%02x", byte(entry.red), byte(entry.green), byte(entry.blue),
                byte(entry.alpha));
  return text;
}

// Eight digits fill the 32 bits exactly, red in the top byte. The entry is written only once every
// digit has parsed, and its position is left alone.
bool gradientColorFromHex(const std::string& text, GradientEntry& entry) {
  if (text.size() != 8) return false;
  uint32_t value = 0;
  for (char c : text) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  entry.red = static_cast<float>((value >> 24) & 0xffu) / 255.0f;
  entry.green = static_cast<float>((value >> 16) & 0xffu) / 255.0f;
  entry.blue = static_cast<float>((value >> 8) & 0xffu) / 255.0f;
  entry.alpha = static_cast<float>(value & 0xffu) / 255.0f;
  return true;
}

nlohmann::json gradientToJson(const std::string& name, const GradientData& gradient) {
  nlohmann::json element;
  element["name"] = name;
  element["interpolation"] = gradient.interpolation;
  for (const GradientEntry& entry : gradient.entries) {
    nlohmann::json item;
    item["color"] = gradientColorToHex(entry);
    item["pos"] = static_cast<double>(entry.position);  // the float widened, as every file writes it
    // The first push_back turns the new null value into an array, so a gradient without stops gets
    // no "entries" key.
    element["entries"].push_back(std::move(item));
  }
  return element;
}

// Reads into locals and assigns at the end, so a refusal or a thrown JSON error leaves name and
// gradient as they were. Success replaces texture_row too, so the gradient needs baking again.
bool gradientFromJson(const nlohmann::json& element, std::string& name, GradientData& gradient) {
  try {
    GradientData read;
    // This stop stays only when "entries" is absent; an empty array clears it and leaves no stops.
    read.entries.push_back({1.0f, 1.0f, 1.0f, 1.0f, 0.0f});
    std::string read_name = element.at("name").get<std::string>();
    const nlohmann::json& interpolation = element.at("interpolation");
    if (!interpolation.is_number_integer()) {
      LOG_ERROR("Invalid gradient resource %s: \"interpolation\" is not an integer", read_name.c_str());
      return false;
    }
    // Refused rather than wrapped into a 32-bit integer.
    const bool fits = interpolation.is_number_unsigned()
                          ? interpolation.get<uint64_t>() <= static_cast<uint64_t>(INT32_MAX)
                          : interpolation.get<int64_t>() >= INT32_MIN && interpolation.get<int64_t>() <= INT32_MAX;
    // 3000000000 is refused here. Unsigned numbers were compared as 64-bit unsigned, since one
    // above INT64_MAX would turn negative in the signed comparison.
    if (!fits) {
      LOG_ERROR("Invalid gradient resource %s: \"interpolation\" %s is out of range", read_name.c_str(),
                interpolation.dump().c_str());
      return false;
    }
    read.interpolation = static_cast<int32_t>(interpolation.get<int64_t>());
    if (element.contains("entries")) {
      const nlohmann::json& items = element.at("entries");
      if (!items.is_array()) {
        LOG_ERROR("Invalid gradient resource %s: \"entries\" is not an array", read_name.c_str());
        return false;
      }
      read.entries.clear();
      for (const nlohmann::json& item : items) {
        GradientEntry entry;
        const std::string color = item.at("color").get<std::string>();
        if (!gradientColorFromHex(color, entry)) {
          LOG_ERROR("Invalid gradient resource %s: \"color\" \"%s\" is not eight hexadecimal digits",
                    read_name.c_str(), color.c_str());
          return false;
        }
        const double position = item.at("pos").get<double>();
        // The negated test also catches NaN, which would break the ordering the sort needs, and a
        // value such as 1e300 that no float can hold.
        if (!(std::fabs(position) <= std::numeric_limits<float>::max())) {
          LOG_ERROR("Invalid gradient resource %s: \"pos\" %g is out of range", read_name.c_str(), position);
          return false;
        }
        entry.position = static_cast<float>(position);
        read.entries.push_back(entry);
      }
    }
    // Stable, so stops sharing a position, as at a hard edge, keep their order from the file.
    std::stable_sort(read.entries.begin(), read.entries.end(),
                     [](const GradientEntry& a, const GradientEntry& b) { return a.position < b.position; });
    name = std::move(read_name);
    gradient = std::move(read);
    return true;
  } catch (const nlohmann::json::exception& e) {
    LOG_ERROR("Invalid gradient resource: %s", e.what());
    return false;
  }
}
