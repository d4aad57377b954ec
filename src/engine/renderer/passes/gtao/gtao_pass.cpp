#include "engine/renderer/passes/gtao/gtao_pass.h"

#include <algorithm>
#include <memory>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/timestep.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/deferred.h"
#include "engine/renderer/deferred_frame.h"
#include "engine/renderer/render_targets.h"
#include "system/app_state.h"

namespace {

// The pyramid pass, by the names its shader declares.
constexpr const char* kDepth = "sTextureDepth";
constexpr const char* kPyramidMips[] = {"imOutputDepthMip0", "imOutputDepthMip1", "imOutputDepthMip2",
                                        "imOutputDepthMip3", "imOutputDepthMip4"};
constexpr const char* kMipsParams = "GTAOGenerateDepthMipsParamsBuffer";
// The occlusion pass.
constexpr const char* kPyramid = "sTextureDepthPyramid";
constexpr const char* kTarget = "imTarget";
constexpr const char* kNormalMaterial = "sNormalMaterial";
constexpr const char* kParams = "GTAOParamsBuffer";

constexpr const char* kPyramidProgram = "shaders/deferred/gtao_depth_mip_chain.comp";
constexpr const char* kMainProgram = "shaders/deferred/gtao.comp";

struct GtaoState {
  std::unique_ptr<ShaderProgram> pyramid_program;
  std::unique_ptr<ShaderProgram> main_program;
  GFXAPI::Texture* pyramid = nullptr;
};

GtaoState& state() {
  static GtaoState s;
  return s;
}

void pyramid_pass(RenderTargets& layer, GFXAPI::Texture* pyramid, uint32_t width, uint32_t height) {
  GtaoState& s = state();
  GFXAPI::Texture* depth = layer.Current(RT_DEPTH0);
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(s.pyramid_program.get()) && depth) {
    GpuQueryScope timing;
    timing.Begin(&ctx, "Render GTAO: Depth Pyramid");
    TextureBindingMap textures;
    textures[kDepth] = TextureBinding::SampledMip0(depth, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    // A chain shorter than five levels (a render size under 16 pixels) repeats its last.
    for (int32_t mip = 0; mip < 5; ++mip)
      textures[kPyramidMips[mip]] = TextureBinding::StorageImage(pyramid, std::min(mip, pyramid->mips - 1));
    const GTAOGenerateDepthMipsParams params;
    BufferBindingMap storage;
    BufferBindingMap buffers = buffer_bindings_build(buffer_bindings_create(storage));
    buffers[kMipsParams] = BufferBinding::CpuData(&params, sizeof(params));
    const GtaoGroupCounts groups = gtaoGroupCounts(width, height);
    deferredDispatch(ctx, width, height, groups.pyramid[0], groups.pyramid[1], &layer.camera, textures, buffers);
    timing.End();
  }
  ctx.EndRender();
}

void main_pass(RenderTargets& layer, GFXAPI::Texture* pyramid, GFXAPI::Texture* target, float radius,
               uint32_t width, uint32_t height) {
  GtaoState& s = state();
  GFXAPI::Texture* normals = layer.Texture(RT_NORMAL_ATTRIBUTE);
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(s.main_program.get()) && target && normals) {
    GpuQueryScope timing;
    timing.Begin(&ctx, "Render GTAO: Main");
    TextureBindingMap textures;
    textures[kPyramid] = TextureBinding::SampledAllMips(pyramid, GFXAPI::SAMPLER_NEAREST_BORDER);
    textures[kTarget] = TextureBinding::StorageImage(target, 0);
    textures[kNormalMaterial] = TextureBinding::SampledMip0(normals, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    GTAOParams params;
    params.radius = radius;
    // The global variables come with every deferred pass. RenderGTAO is not handed the
    // frame's timestep, so their time is 0; the frame counter and application time are
    // the frame's own.
    BufferBindingMap storage;
    BufferBindingMap buffers =
        buffer_bindings_build(buffer_bindings_add_global_variables(buffer_bindings_create(storage), Timestep{}));
    buffers[kParams] = BufferBinding::CpuData(&params, sizeof(params));
    const GtaoGroupCounts groups = gtaoGroupCounts(width, height);
    deferredDispatch(ctx, width, height, groups.main[0], groups.main[1], &layer.camera, textures, buffers);
    timing.End();
  }
  ctx.EndRender();
}

}  // namespace

GtaoGroupCounts gtaoGroupCounts(uint32_t width, uint32_t height) {
  GtaoGroupCounts out;
  out.pyramid[0] = (width + 15) >> 4;
  out.pyramid[1] = (height + 15) >> 4;
  out.main[0] = (width + 7) >> 3;
  out.main[1] = (height + 7) >> 3;
  return out;
}

void gtaoSetup() {
  GtaoState& s = state();
  if (!s.pyramid_program) s.pyramid_program = shaderBuildCompute(kPyramidProgram, {});
  if (!s.main_program) s.main_program = shaderBuildCompute(kMainProgram, {});
  GFXAPI::AddDeviceResetHook(gtaoRelease);
}

void gtaoInitPrograms() { gtaoSetup(); }

void gtaoAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  shaderAppendComputeRequest(requests, kPyramidProgram, {});
  shaderAppendComputeRequest(requests, kMainProgram, {});
}

GFXAPI::Texture* gtaoDepthPyramid() { return state().pyramid; }

void gtaoRelease() {
  GtaoState& s = state();
  s.pyramid_program.reset();
  s.main_program.reset();
  txtRelease(s.pyramid);
  s.pyramid = nullptr;
}

void RenderGTAO(GFXAPI::Texture* target, float radius) {
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  gtaoRecord(ctx, {target, radius});
  ctx.EndRender();
}

void gtaoRecord(GFXAPI::CommandContext& frame, const GtaoInputs& in) {
  RenderTargets* layer = CurrentRenderTargets;
  GtaoState& s = state();
  if (!s.pyramid_program || !s.main_program) gtaoSetup();
  const uint32_t width = static_cast<uint32_t>(RenderSize.width);
  const uint32_t height = static_cast<uint32_t>(RenderSize.height);

  GFXAPI::ScopedDebugLabel label(frame.CommandBuffer(), "RenderGTAO");
  if (!s.pyramid && width > 0 && height > 0) {
    s.pyramid = txtCreateWithMips(kGtaoPyramidName, GFXAPI::TEXTURE_KIND_2D, width, height, GFXAPI::IMG_R32F);
    if (s.pyramid) GFXAPI::AddDeviceResetHook(gtaoRelease);
  }
  if (layer && s.pyramid) {
    pyramid_pass(*layer, s.pyramid, width, height);
    main_pass(*layer, s.pyramid, in.target, in.radius, width, height);
  }
}
