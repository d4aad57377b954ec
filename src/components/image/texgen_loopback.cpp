#include "components/image/texgen_loopback.h"

#include <algorithm>
#include <cstring>

#include "engine/api/texture.h"
#include "engine/api/texture_upload.h"
#include "system/audio_loopback.h"
#include "system/audio_analyser.h"

namespace {

constexpr const char* kTypes[] = {"R8", "R16F", nullptr};

// imgFloatToHalf's rounding (to nearest, ties away from zero) with NaN as the one quiet
// NaN whatever its sign, in integer arithmetic without branches so that a row converts
// as vectors.
[[gnu::always_inline]] inline uint16_t to_half(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const uint32_t abs = bits & 0x7fffffffu;
  // A normal half: drop 13 mantissa bits rounding on the highest dropped one (a carry
  // moves into the exponent), and rebias the exponent from 127 to 15.
  const uint32_t normal = ((abs + 0x1000u) >> 13) - (112u << 10);
  // A subnormal half (magnitude below 2^-14) counts units of 2^-24: the mantissa with
  // its leading 1, shifted right by 14 or more and rounded half up. The shift is clamped
  // to 1 .. 25, where 25 gives 0 (magnitudes below 2^-25) and the values of larger
  // magnitudes, discarded below, stay defined.
  const int32_t shift = std::clamp(126 - static_cast<int32_t>(abs >> 23), 1, 25);
  const uint32_t mantissa = (abs & 0x7fffffu) | 0x800000u;
  const uint32_t subnormal = (mantissa + (1u << (shift - 1))) >> shift;
  uint32_t half = abs < 0x38800000u ? subnormal : normal;
  half = abs >= 0x477ff000u ? 0x7c00u : half;  // from 65520 (the midpoint to 65536) up, infinity
  half |= sign;
  return static_cast<uint16_t>(abs > 0x7f800000u ? 0x7e00u : half);
}

// A row of spectrum values to halves; built for AVX2 as well as the baseline, the
// processor's choice made once at load.
[[gnu::target_clones("avx2", "default")]] void to_half_row(const float* values, uint16_t* row, uint32_t count) {
  for (uint32_t x = 0; x < count; ++x) row[x] = to_half(values[x]);
}

}  // namespace

GFXAPI::ImageType texgen_loopback_format(float type) {
  if (type < 1.0f) return GFXAPI::IMG_R8;
  if (type < 2.0f) return GFXAPI::IMG_R16F;
  return GFXAPI::IMG_R8;
}

uint32_t texgen_loopback_extent(float value) {
  if (!(value > 1.0f)) return 1;  // also NaN
  if (value >= 2147483648.0f) return 2147483647u;
  return static_cast<uint32_t>(value);
}

void texgen_loopback_push_row(GFXAPI::Image& image, const float* spectrum) {
  if (image.type != GFXAPI::IMG_R16F || !image.pixels || image.height == 0) return;
  const size_t row_bytes = image.RowBytes();
  std::memmove(image.pixels + row_bytes, image.pixels, row_bytes * (image.height - 1));
  auto* row = reinterpret_cast<uint16_t*>(image.pixels);
  const uint32_t count = std::min(image.width, kSpectrumBins);
  to_half_row(spectrum, row, count);
}

EngineComponent* texgenloopbackfx::Create(const std::string& name) { return new texgenloopbackfx(name); }

texgenloopbackfx::texgenloopbackfx(const std::string& name)
    : TextureGenerator(kTypeIndex, name, "texgenloopbackfx") {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterChoice(&type, "Type", kTypes, 1);
    CvarTreeRegisterInt(&width, "Width", 512);
    CvarTreeRegisterInt(&height, "Height", 512);
  }
  Publish("txt color", 512, 512, GFXAPI::IMG_R16F, OutputPinFlagPreview, false);
}

void texgenloopbackfx::ApplyVariables() { RebuildSpectrumImage(); }

void texgenloopbackfx::VariableChanged(Cvar* variable) {
  if (variable == &type || variable == &width || variable == &height) RebuildSpectrumImage();
}

void texgenloopbackfx::RebuildSpectrumImage() {
  if (width.value[0] <= 1.0f) width.value[0] = 1.0f;
  if (height.value[0] <= 1.0f) height.value[0] = 1.0f;
  const uint32_t w = texgen_loopback_extent(width.value[0]);
  const uint32_t h = texgen_loopback_extent(height.value[0]);
  const GFXAPI::ImageType format = texgen_loopback_format(type.value[0]);
  cpu_image_.reset();
  if (!RebuildImage(w, h, format)) return;  // txtCreate said why
  cpu_image_ = imgCreate(w, h, format);
  if (cpu_image_) txtUpload(image(), cpu_image_.get(), 0);
}

void texgenloopbackfx::Generate(Timestep) { UpdateSpectrumTexture(); }

void texgenloopbackfx::UpdateSpectrumTexture() {
  if (!image()) return;
  GenerateLabel label(*this);
  UpdateSpectrumImage(audioLoopbackStart());
  if (cpu_image_) txtUpload(image(), cpu_image_.get(), 0);
}

void texgenloopbackfx::UpdateSpectrumImage(const AudioSpectrumAnalyser* ring) {
  if (!ring || !cpu_image_) return;
  float spectrum[kSpectrumBins];
  ring->ComputeSpectrum(spectrum);
  texgen_loopback_push_row(*cpu_image_, spectrum);
}
