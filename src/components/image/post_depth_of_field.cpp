/*
 * Draws depth of field with one autofocus dispatch and two full-screen draws. ApplyPost picks the
 * colour image, depth and camera, has FillParams turn the settings into a single block, and
 * records the three steps in separate command contexts. Two GPU resources tie the steps together:
 * the component's small state buffer, which autofocus updates for both draws, and a pooled
 * two-channel image, which the CoC draw fills and the main draw samples. Their order is therefore
 * fixed. If an input is missing or the main draw is refused, src's image is copied on instead.
 */
#include "components/image/post_depth_of_field.h"

#include <algorithm>
#include <cmath>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/entity.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/frame/fullscreen_quad.h"
#include "engine/renderer/frame/render_targets.h"

namespace {

constexpr const char* kCocTemplate = "single_pass_depth_of_field_coc.fsh";
constexpr const char* kMainTemplate = "single_pass_depth_of_field_main.fsh";
constexpr const char* kAutofocusTemplate = "shaders/post/single_pass_depth_of_field_autofocus.comp";

// These strings key the binding maps, so they have to match the names the shaders declare.
constexpr const char* kParamsBlock = "PostDepthOfFieldParamsBuffer";
constexpr const char* kDynamicBlock = "PostDepthOfFieldDynamicParamsBuffer";
constexpr const char* kDepth = "sDepth";
constexpr const char* kColor = "sColor";
constexpr const char* kCocDepth = "sCoCDepth";

constexpr uint64_t kDynamicStateBytes = 16;
constexpr GFXAPI::ImageType kCocType = GFXAPI::IMG_RG16F;

// Shared by every depth-of-field component; released with the device, since the
// pipelines they key go with it.
struct SharedPrograms {
  ShaderProgram* coc;
  ShaderProgram* main;
  ShaderProgram* autofocus;
};

// The set is looked up once and kept in a function-local static, but the programs are requested
// from it at each call. Take the pointers anew for each apply rather than storing them in a
// component, because the set's programs go away with the device.
SharedPrograms shared() {
  static ComponentProgramSet& set = component_program_set("postdepthoffieldfx");
  return {set.VertexFragment(kPostVertexTemplate, std::string("shaders/post/") + kCocTemplate),
          set.VertexFragment(kPostVertexTemplate, std::string("shaders/post/") + kMainTemplate),
          set.Compute(kAutofocusTemplate)};
}

GFXAPI::Texture* colour_of(GFXAPI::Framebuffer* fb) {
  return fb ? fb->attachments[GFXAPI::FB_SLOT_COLOR0].texture : nullptr;
}

// The debug label of a step inside an open context.
class StepLabel {
 public:
  // The command buffer is remembered so that the label ends in the buffer it began in. With a null
  // buffer both the begin and the end are skipped.
  StepLabel(GFXAPI::CommandContext& ctx, const char* name) : buffer_(ctx.CommandBuffer()) {
    if (buffer_) GFXAPI::DebugLabelBegin(buffer_, name);
  }
  ~StepLabel() {
    if (buffer_) GFXAPI::DebugLabelEnd(buffer_);
  }
  // A copy would end the same label a second time.
  StepLabel(const StepLabel&) = delete;
  StepLabel& operator=(const StepLabel&) = delete;

 private:
  VkCommandBuffer buffer_;
};

}  // namespace

EngineComponent* postdepthoffieldfx::Create(const std::string& name) { return new postdepthoffieldfx(name); }

postdepthoffieldfx::postdepthoffieldfx(const std::string& name)
    : PostEffect(kTypeIndex, name, "postdepthoffieldfx") {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterFloat(&focus_point, "Focus Point", 1.0f, 0.0f, 3.0f);
    CvarTreeRegisterFloat(&focus_scale, "Focus Scale", 0.01f, 0.0f, 0.2f);
    CvarTreeRegisterFloat(&adaptation_speed, "Auto Focus Adaptation Speed", 0.1f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&focus_area, "Auto Focus Area", 0.5f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&focus_bias, "Auto Focus Bias", 0.5f, 0.0f, 1.0f);
    CvarTreeRegisterInt(&focus_points, "Auto Focus Points", 3);
    CvarTreeRegisterBool(&tracking, "Auto Focus Tracking", 0.0f);
    CvarTreeRegisterBool(&debug_blur_size, "Debug Blur Size", 0.0f);
  }
  // The autofocus point count and the debug switch are not marked here.
  for (Cvar* v : {&focus_point, &focus_scale, &adaptation_speed, &focus_area, &focus_bias, &tracking}) {
    v->keyframeable = true;
  }
  shared();  // built with the first instance, for prewarming
  coc_fb_ = fbCreate("DOF:TempCOC");
  // One state buffer per component keeps the focus of two instances apart. It lives across frames,
  // which lets autofocus continue from its previous result.
  dynamic_params_ = gpubufferCreateGpuOnly("DepthOfFieldDynamicParams", kDynamicStateBytes);
}

// The buffer is a raw pointer and has to be released by hand; the framebuffer goes with its
// unique_ptr.
postdepthoffieldfx::~postdepthoffieldfx() { gpubufferRelease(dynamic_params_); }

PostDepthOfFieldParams postdepthoffieldfx::FillParams(const Camera& camera, float width, float height,
                                                      const Timestep& ts) const {
  PostDepthOfFieldParams p;
  p.size.width = width;
  p.size.height = height;
  // Width and height must be non-zero because of these divisions. ApplyPost turns an empty dst
  // away before it calls this.
  p.size.inverse_width = 1.0f / width;
  p.size.inverse_height = 1.0f / height;
  // fov is in degrees, and fov / 180 * (pi / 2) is half of it in radians. A fov of 90 gives tan(pi
  // / 4) = 1, so t = 2; at 1920 x 1080 the frustum width is then about 3.56.
  const float t = 2.0f * std::tan(camera.fov / 180.0f * 1.5707963267948966f);
  const float aspect = width / height;
  p.frustum_width = t * aspect;
  p.frustum_height = t;
  // With projection elements 2 and 6 at zero the centre is exactly half the frustum size; other
  // values shift it.
  p.centre_x = t * aspect * 0.5f + camera.projection[2];
  p.centre_y = t * 0.5f + camera.projection[6];
  const float near = camera.near_plane;
  const float far = camera.far_plane;
  p.near_far[0] = 0.0f;
  p.near_far[1] = far;
  p.near_far[2] = near * far;
  p.near_far[3] = far - near;
  p.far_plane = far;
  p.debug_blur_size = debug_blur_size.IsOn() ? 1.0f : 0.0f;
  // Both focus settings are fractions of the far distance. With far = 100, a Focus Point of 0.5
  // becomes 50 and a Focus Scale of 0.01 becomes 1, so changing the camera's far plane moves the
  // focus too.
  p.focus_point = focus_point.value[0] * far;
  p.focus_scale = focus_scale.value[0] * far;
  // The speed reaches the shader as a switch: on above 0.5.
  p.adaptation = adaptation_speed.IsOn() ? 1.0f : 0.0f;
  p.tracking = tracking.IsOn() ? 1 : 0;
  p.focus_area = focus_area.value[0];
  // The variable is registered without a range, so the limit is applied here: 0 becomes 1 and 40
  // becomes 16.
  p.focus_points = std::clamp(static_cast<int32_t>(focus_points.value[0]), 1, 16);
  p.focus_bias = focus_bias.value[0];
  p.time_delta = ts.delta;
  return p;
}

void postdepthoffieldfx::ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst,
                                   Renderer::Pass, Timestep ts) {
  PostLabel label(*this);
  // Cleared first, so that an early return doesn't leave last_coc_image() pointing at a pooled
  // image from an earlier frame.
  last_coc_ = nullptr;
  GFXAPI::Texture* source = colour_of(src);
  GFXAPI::Texture* depth = CurrentRenderTargets ? CurrentRenderTargets->Current(RT_DEPTH0) : nullptr;
  // The chain hands no camera when its input image has none: the layer camera of the
  // targets whose depth is read anyway stands in.
  if (!camera && CurrentRenderTargets) camera = &CurrentRenderTargets->camera;
  // Past this test src is known to be non-null, since source was read from it, and the divisions
  // in FillParams have a non-zero size.
  if (!camera || !depth || !source || !dst || dst->GetWidth() == 0 || dst->GetHeight() == 0) {
    PassImageOn(src, dst);
    return;
  }

  // The CoC image takes src's size while the parameter block below carries dst's, so the two can
  // differ.
  GFXAPI::Texture* coc = txtGetCached(src->GetWidth(), src->GetHeight(), kCocType);
  last_coc_ = coc;
  const PostDepthOfFieldParams params = FillParams(*camera, static_cast<float>(dst->GetWidth()),
                                                   static_cast<float>(dst->GetHeight()), ts);
  BufferBindingMap buffers;
  buffers[kParamsBlock] = BufferBinding::CpuData(&params, sizeof(params));
  // The same binding serves as the compute step's output and as the draws' input.
  buffers[kDynamicBlock] = BufferBinding::Whole(dynamic_params_);
  TextureBindingMap textures;
  textures[kDepth] = TextureBinding::SampledMip0(depth, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  textures[kColor] = TextureBinding::SampledMip0(source, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  const SharedPrograms programs = shared();

  {
    GFXAPI::CommandContext ctx;
    // A refused autofocus step doesn't stop the draws: they read the state as it was last left.
    if (ctx.BeginRenderCompute(programs.autofocus)) {
      StepLabel step(ctx, "Update Dynamic Parameters");
      ctx.BindBuffers(buffers);
      ctx.BindTextures(textures);
      // The state written here is read by both draws, which wait for it at their binds.
      ctx.Dispatch(1, 1, 1);
    }
    ctx.EndRender();
  }

  if (coc) {
    fbAttach(coc_fb_.get(), GFXAPI::FB_SLOT_COLOR0, coc);
    fbUpdate(coc_fb_.get());
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderGfx(programs.coc, coc_fb_.get(), kPostEffectRenderState)) {
      // The label is declared inside the if block, so it ends before EndRender closes the context.
      // The query scope is ended by hand for the same reason.
      StepLabel step(ctx, "Precompute CoC And Depth");
      GpuQueryScope scope;
      scope.Begin(&ctx, PassName() + ":CoC", false);
      ctx.BindBuffers(buffers);
      ctx.BindTextures(textures);
      DrawFullscreenQuad(ctx, nullptr);
      scope.End();
    }
    ctx.EndRender();
  }

  bool drew = false;
  {
    GFXAPI::CommandContext ctx;
    // Without a CoC image the begin isn't tried at all, drew stays false and src's image is passed
    // on.
    if (coc && ctx.BeginRenderGfx(programs.main, dst, kPostEffectRenderState)) {
      StepLabel step(ctx, "Main DoF");
      GpuQueryScope scope;
      scope.Begin(&ctx, PassName() + ":Main", false);
      // Added only now, because during the previous draw this image was the render target and
      // could not be sampled as well.
      textures[kCocDepth] = TextureBinding::SampledMip0(coc, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
      ctx.BindBuffers(buffers);
      ctx.BindTextures(textures);
      DrawFullscreenQuad(ctx, nullptr);
      scope.End();
      drew = true;
    }
    ctx.EndRender();
  }
  // Without the main draw the chain would carry a stale pooled image on.
  if (!drew) PassImageOn(src, dst);
}
