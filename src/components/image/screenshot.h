#pragma once
// The screenshot effect ("PostScreenshot"): passes the chain's image on unchanged and,
// on the side, accumulates every frame it sees into "{name}/supersampled", an rgba32f
// image four times the internal render size in each direction. The frames differ by
// the camera's sub-pixel jitter, so the accumulation is a supersampled picture.
// - "Screenshot" (held above 0.5) reads the image back after this frame's pass and
//   writes it as "temp.png" in the working folder: 8-bit RGB, first row first, values
//   clamped to 0..1. The file is written whole or not at all; a failure is logged and
//   the next apply with the button held tries again. The name is fixed: nothing from
//   the project reaches the path.
// - "Reset" asks for a restart: the next accumulation pass of any screenshot component
//   starts afresh (the flag is process-wide), so a frame that presses both buttons
//   still writes the accumulation including itself.
// - The image is made cleared (weight 0) with the component and kept for its lifetime.
// - Without a usable program or image nothing is accumulated and no file is written;
//   src's image is still passed on into dst.
// - The pass-through copy is clamped to the smaller of src and dst, so a size mismatch
//   cannot write outside dst.
// Main thread only, inside the output buffer's frame task.
#include <cstdint>
#include <memory>
#include <string>

#include "components/image/post_effect.h"
#include "engine/core/cvar/cvar.h"

struct ShaderProgram;
namespace GFXAPI {
class CommandContext;
}

// "PostScreenshotAccumulateParamsBuffer"; twin of the block in
// shaders/post/screenshot_accumulate.comp.
struct ScreenshotAccumulateParams {
  int32_t reset = 0;  // 1: the pass starts afresh
};
static_assert(sizeof(ScreenshotAccumulateParams) == 4);

class postscreenshotfx : public PostEffect {
 public:
  static constexpr int32_t kTypeIndex = 63;
  // Supersampled pixels per frame pixel, in each direction.
  static constexpr uint32_t kScale = 4;
  static constexpr const char* kProgramPath = "shaders/post/screenshot_accumulate.comp";
  static constexpr const char* kFileName = "temp.png";

  static EngineComponent* Create(const std::string& name);

  explicit postscreenshotfx(const std::string& name);
  ~postscreenshotfx() override;

  void ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                 Timestep ts) override;

  // The two halves of an apply, each recorded into an open context (also for measuring
  // them alone): the blit of from's mip 0 onto to's over the part both cover,
  static void RecordPassThrough(GFXAPI::CommandContext& ctx, const GFXAPI::Texture* from,
                                const GFXAPI::Texture* to);
  // and the accumulation of frame into the supersampled image, afresh when restart is
  // set; ctx must be begun with the program. Nothing without an image or a frame.
  void RecordAccumulation(GFXAPI::CommandContext& ctx, const Camera* camera, GFXAPI::Texture* frame,
                          bool restart) const;

  // The process-wide restart request: set by a "Reset" press at the end of an apply,
  // consumed by the next accumulation pass of any screenshot component.
  static inline bool reset_requested = false;

  Cvar screenshot, reset;
  std::unique_ptr<ShaderProgram> program;       // null when the file could not be loaded
  GFXAPI::Texture* supersampled = nullptr;      // null when the image could not be made

 private:
  // Reads the supersampled image back and writes the file; false when nothing was written.
  bool WriteScreenshot() const;
};
