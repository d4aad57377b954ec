#pragma once
// Tone mapping ("PostTonemap"): one full-screen pass from src's colour into dst with a
// choice of five tone curves, a lift/gamma/gain grade, contrast, exposure, saturation
// and a blend with the source.
// - The grade's per-channel lift L, gain G and exponent E are computed on the CPU
//   (tonemap_grade) from the three grading colours: each colour's red, green and blue
//   count relative to their mean, its alpha is a master value added to all three.
//   Inputs are not clamped, so E may be infinite or NaN; the shader then leaves that
//   channel ungraded, so the frame stays finite.
// - The block "TonemapParamsBuffer" is filled by Params for the target dst.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "components/image/post_effect.h"
#include "engine/core/cvar/cvar.h"

struct ShaderProgram;

// The 96-byte block of the pass.
struct TonemapParams {
  PostTargetSize size;
  float lift[3];
  float lift_w = 0.0f;  // 0
  float exponent[3];
  float exponent_w = 1.0f;  // 1
  float gain[3];
  float gain_w = 0.0f;  // 0
  float contrast[4];
  float saturation = 1.0f;
  float exposure = 1.0f;
  float blend = 1.0f;
  int32_t type = 0;
};
static_assert(sizeof(TonemapParams) == 96);

struct TonemapGrade {
  float lift[3];
  float gain[3];
  float exponent[3];
};
// L, G and E for red, green and blue from the "Lift", "Gamma" and "Gain" colours (four
// components each): the logarithms in single precision, the reciprocal in double.
TonemapGrade tonemap_grade(const float lift[4], const float gamma[4], const float gain[4]);

class posttonemapfx : public PostEffect {
 public:
  static constexpr int32_t kTypeIndex = 57;
  static EngineComponent* Create(const std::string& name);

  explicit posttonemapfx(const std::string& name);
  ~posttonemapfx() override;

  void ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                 Timestep ts) override;

  // The block for a pass into dst.
  TonemapParams Params(const GFXAPI::Framebuffer* dst) const;

  Cvar type, lift, gamma, gain, contrast, exposure, blend, saturation;
  std::unique_ptr<ShaderProgram> program;
};
