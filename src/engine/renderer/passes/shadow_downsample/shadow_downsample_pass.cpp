#include "engine/renderer/passes/shadow_downsample/shadow_downsample_pass.h"

#include <memory>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transition.h"
#include "engine/core/entity.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/deferred.h"
#include "engine/renderer/deferred_params.h"
#include "engine/renderer/fullscreen_quad.h"

namespace {

// What the shader reads, by the names it declares.
constexpr const char* kSource = "sDepth";
constexpr const char* kParams = "DownscaleDepthParamsBuffer";
constexpr const char* kBasicParams = "BasicDeferredParamsBuffer";
constexpr const char* kFramebufferName = "temp_fb";

std::unique_ptr<GFXAPI::Framebuffer>& framebuffer() {
  static std::unique_ptr<GFXAPI::Framebuffer> fb;
  return fb;
}

// Depth written wherever the quad lands, whatever was there: the whole map is replaced.
GFXAPI::RenderState depth_copy_state() {
  GFXAPI::RenderState state;
  state.cull_mode = GFXAPI::CullMode::None;
  state.depth_test = true;
  state.depth_compare = GFXAPI::CompareOp::Always;
  state.depth_write = true;
  state.blend_op = GFXAPI::BlendOp::None;
  state.src_blend = GFXAPI::BlendFactor::One;
  state.dst_blend = GFXAPI::BlendFactor::One;
  state.stencil_test = false;
  state.stencil_compare = GFXAPI::CompareOp::Always;
  state.stencil_mask = -1;
  state.color_write = true;
  return state;
}

void downsample(GFXAPI::Framebuffer* fb, GFXAPI::Texture* source, GFXAPI::Texture* reduced) {
  fbAttach(fb, GFXAPI::FB_SLOT_DEPTH, reduced);
  fbUpdate(fb);
  const DownscaleDepthParams params = downscaleDepthParams(source);
  BasicDeferredParams basic;
  deferredFillBasicParams(basic, nullptr);
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderGfx(DeferredPrograms.downsample_depth.get(), fb, depth_copy_state())) {
    BufferBindingMap storage;
    BufferBindingMap buffers = buffer_bindings_build(buffer_bindings_create(storage));
    buffers[kBasicParams] = BufferBinding::CpuData(&basic, sizeof(basic));
    buffers[kParams] = BufferBinding::CpuData(&params, sizeof(params));
    ctx.BindBuffers(buffers);
    TextureBindingMap textures;
    textures[kSource] = TextureBinding::SampledMip0(source, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    ctx.BindTextures(textures);
    DrawFullscreenQuad(ctx, nullptr);
  }
  ctx.EndRender();
}

}  // namespace

DownscaleDepthParams downscaleDepthParams(const GFXAPI::Texture* source) {
  DownscaleDepthParams out;
  if (source && source->width > 0 && source->height > 0) {
    out.inverse_size[0] = 1.0f / static_cast<float>(source->width);
    out.inverse_size[1] = 1.0f / static_cast<float>(source->height);
  }
  return out;
}

void shadowDownsampleRelease() { framebuffer().reset(); }

void GenerateDownsampledDept(const std::vector<Light*>& lights) {
  std::unique_ptr<GFXAPI::Framebuffer>& fb = framebuffer();
  if (!fb) {
    fb = fbCreate(kFramebufferName);
    GFXAPI::AddDeviceResetHook(shadowDownsampleRelease);
  }
  GFXAPI::CommandContext frame;
  frame.BeginRender();
  GFXAPI::DebugLabelBegin(frame.CommandBuffer(), "GenerateDownsampledDept");
  std::vector<int32_t> reduced;
  for (Light* light : lights) {
    // Both maps are handed out by the scene player each frame; a light it gave none
    // has nothing to reduce or nowhere to put it.
    if (!light || !light->shadow_maps[0] || !light->second_maps[0]) continue;
    downsample(fb.get(), light->shadow_maps[0], light->second_maps[0]);
    reduced.push_back(light->second_maps[0]->id);
  }
  // The lighting samples the reduced maps as light textures, which it takes readable.
  TransitionTexturesToShaderRead(frame, reduced.data(), static_cast<uint32_t>(reduced.size()));
  GFXAPI::DebugLabelEnd(frame.CommandBuffer());
  frame.EndRender();
}
