#pragma once
// The depth of field ("PostDepthOfField", row 62): blurs the chain's image by each
// pixel's distance from a focus plane, which autofocus can move over the frames.
// - Three programs shared by every depth-of-field component in the class's program
//   set, built by the first component's constructor and kept until the device goes away
//   (the next use after that builds them again): autofocus (compute), CoC and main.
// - Per component: the framebuffer "DOF:TempCOC" and the GPU-only 16-byte autofocus
//   state "DepthOfFieldDynamicParams", zero when made and never written by the CPU;
//   its layout is documented in shaders/post/single_pass_depth_of_field_common.glsl.
// - Apply: autofocus updates the state, the draws' binds wait for that write, the CoC
//   draw fills a pooled rg16f image at src's size, and the main draw writes dst. The
//   scene depth comes from the current render targets, not from src.
// - Without a camera from the chain the layer camera of the current render targets is
//   used; without render targets (no depth to read) src is copied into dst. A main
//   pass that cannot draw also leaves src's image in dst.
// Main thread only, inside the output buffer's frame task.
#include <cstdint>
#include <memory>
#include <string>

#include "components/image/post_effect.h"
#include "engine/core/cvar/cvar.h"

struct GpuBuffer;

// "PostDepthOfFieldParamsBuffer": the block of all three passes.
struct PostDepthOfFieldParams {
  PostTargetSize size;  // of dst
  float frustum_width = 0.0f;   // t * (w / h), t = 2 tan(fov / 2)
  float frustum_height = 0.0f;  // t
  float centre_x = 0.0f;        // t * (w / h) * 0.5 + projection element 2
  float centre_y = 0.0f;        // t * 0.5 + projection element 6
  float near_far[4] = {};       // 0, far, near * far, far - near
  float far_plane = 0.0f;
  float debug_blur_size = 0.0f;
  float focus_point = 0.0f;  // "Focus Point" * far
  float focus_scale = 0.0f;  // "Focus Scale" * far
  float adaptation = 0.0f;   // "Auto Focus Adaptation Speed" as a 0/1 switch
  int32_t tracking = 0;
  float focus_area = 0.0f;
  int32_t focus_points = 1;  // 1..16
  float focus_bias = 0.0f;
  float time_delta = 0.0f;
  uint32_t unused[2] = {};
};
static_assert(sizeof(PostDepthOfFieldParams) == 96);

class postdepthoffieldfx : public PostEffect {
 public:
  static constexpr int32_t kTypeIndex = 62;
  static EngineComponent* Create(const std::string& name);

  explicit postdepthoffieldfx(const std::string& name);
  ~postdepthoffieldfx() override;

  void ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                 Timestep ts) override;

  // The block for a dst of width x height seen through camera.
  PostDepthOfFieldParams FillParams(const Camera& camera, float width, float height, const Timestep& ts) const;

  GpuBuffer* dynamic_params() const { return dynamic_params_; }
  GFXAPI::Framebuffer* coc_framebuffer() const { return coc_fb_.get(); }
  // The pooled CoC image of the last apply (valid for that frame).
  GFXAPI::Texture* last_coc_image() const { return last_coc_; }

  Cvar focus_point, focus_scale, adaptation_speed, focus_area, focus_bias, focus_points, tracking, debug_blur_size;

 private:
  std::unique_ptr<GFXAPI::Framebuffer> coc_fb_;
  GpuBuffer* dynamic_params_ = nullptr;
  GFXAPI::Texture* last_coc_ = nullptr;
};
