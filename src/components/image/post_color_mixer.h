#pragma once
// Colour mixer ("PostColorMixer"): one full-screen pass from src's colour into dst that
// mixes the colour channels through a 3 x 3 matrix (one row per output channel, the
// sub-branches "Red", "Green" and "Blue" holding the weights of the source channels;
// identity by default), then shifts the hue by "Hue Shift" turns.
// - The block "ColorMixerParamsBuffer" is filled by Params for the target dst.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "components/image/post_effect.h"
#include "engine/core/cvar/cvar.h"

struct ShaderProgram;

// The 68-byte block of the pass; the fourth float of each row is not written.
struct ColorMixerParams {
  PostTargetSize size;
  float rows[3][4];
  float hue_shift;
};
static_assert(sizeof(ColorMixerParams) == 68);

class postcolormixerfx : public PostEffect {
 public:
  static constexpr int32_t kTypeIndex = 64;
  static EngineComponent* Create(const std::string& name);

  explicit postcolormixerfx(const std::string& name);
  ~postcolormixerfx() override;

  void ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                 Timestep ts) override;

  // The block for a pass into dst (the unwritten floats are left as they were in out).
  void Params(const GFXAPI::Framebuffer* dst, ColorMixerParams& out) const;

  // weights[row][source channel]: row 0 the branch "Red", 1 "Green", 2 "Blue".
  Cvar weights[3][3];
  Cvar hue_shift;
  std::unique_ptr<ShaderProgram> program;
};
