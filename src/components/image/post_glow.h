#pragma once
// Glow ("PostGlow"): what lies above a colour threshold in src is taken at half
// resolution, blurred in 1 to 32 passes that ping-pong between two half-size images,
// and the tinted result is added to src in a merge pass into dst.
// - Pass k (k counting the blur passes drawn so far) reads glow_blur_source(k) and
//   writes glow_blur_target(k): src -> Temp1 -> Temp2 -> Temp1 ... A pass that cannot
//   draw leaves the roles where they were.
// - Only the first pass applies "Threshold"; every pass carries the tint ("Color"
//   times "Intensity") and its index. The merge pass sees the last drawn blur pass's
//   block with the size of dst in front.
// - The half-size images "PostGlowTemp1" and "PostGlowTemp2" are the component's,
//   made by the first apply and remade (both) only when Temp1's size differs from
//   glow_half_size of src; they are at least 1 x 1.
// - The passes bind their images by name ("s_texture0", "s_texture1") with a bilinear
//   clamp-to-edge sampler: the shader's blur is filtered reads, one per image.
// - Without a blur program nothing is blurred and src is passed on into dst, as is
//   the case when the merge cannot draw.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "components/image/post_effect.h"
#include "engine/core/cvar/cvar.h"

struct ShaderProgram;

// The 52-byte block of every glow pass; the fourth float of the threshold and of the
// tint is not written.
struct GlowParams {
  PostTargetSize size;
  float threshold[4];
  float color[4];
  float pass_index;
};
static_assert(sizeof(GlowParams) == 52);

enum class GlowImage { Source, Temp1, Temp2 };
// The image blur pass k reads and the one it writes.
GlowImage glow_blur_source(int32_t k);
GlowImage glow_blur_target(int32_t k);
// The number of blur passes for a "Passes" value: trunc(clamp(value, 1, 32)).
int32_t glow_pass_count(float passes);
// Half of a source size, rounded down, at least 1.
uint32_t glow_half_size(uint32_t size);

class postglowfx : public PostEffect {
 public:
  static constexpr int32_t kTypeIndex = 60;
  static constexpr int32_t kMaxPasses = 32;
  static EngineComponent* Create(const std::string& name);

  explicit postglowfx(const std::string& name);
  ~postglowfx() override;

  void ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                 Timestep ts) override;

  // The block of blur pass i into target (the unwritten floats are left as they were).
  void BlurParams(int32_t i, const GFXAPI::Framebuffer* target, GlowParams& out) const;
  // The merge block: the last drawn blur block with dst's size in front.
  static GlowParams MergeParams(const GlowParams& last_blur, const GFXAPI::Framebuffer* dst);

  Cvar intensity, passes, color, threshold;
  std::unique_ptr<ShaderProgram> blur_program, merge_program;
  GFXAPI::Texture* temp1 = nullptr;
  GFXAPI::Texture* temp2 = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> temp_fb;  // "{name}/temp/framebuffer"

 private:
  // Makes both half-size images when Temp1 is missing or not half of src's size.
  void EnsureHalfSizeImages(const GFXAPI::Framebuffer* src);
  void ReleaseHalfSizeImages();
};
