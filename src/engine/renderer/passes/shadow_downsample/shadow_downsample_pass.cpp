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
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_params.h"
#include "engine/renderer/frame/fullscreen_quad.h"
#include "engine/renderer/pass_program.h"

namespace {

constexpr const char* kFramebufferName = "temp_fb";

const PassProgramRow kProgramRow = {"shaders/basic_composite.vsh", "shaders/deferred/downsample_depth.fsh", {}};

struct ShadowDownsampleState {
  std::unique_ptr<ShaderProgram> program;
  std::unique_ptr<GFXAPI::Framebuffer> fb;
  bool built = false;
};

ShadowDownsampleState& state() {
  static ShadowDownsampleState s;
  return s;
}

std::unique_ptr<GFXAPI::Framebuffer>& framebuffer() { return state().fb; }

// Depth written wherever the quad lands, whatever was there: the whole map is replaced.
GFXAPI::RenderState depth_copy_state() {
  GFXAPI::RenderState state;
  state.cull_mode = GFXAPI::CullMode::None;
  state.depth_compare = GFXAPI::CompareOp::Always;
  return state;
}

// One light's reduction: a graphics pass of its own nested in ctx (a context runs one
// program, and a graphics pass draws into one framebuffer's attachments).
void downsample(GFXAPI::CommandContext& ctx, GFXAPI::Framebuffer* fb, GFXAPI::Texture* source,
                GFXAPI::Texture* reduced) {
  fbAttach(fb, GFXAPI::FB_SLOT_DEPTH, reduced);
  fbUpdate(fb);
  const DownscaleDepthParams params = downscaleDepthParams(source);
  BasicDeferredParams basic;
  deferredFillBasicParams(basic, nullptr);
  GFXAPI::CommandContext pass;
  pass.InitFromParent(ctx);
  if (pass.BeginRenderGfx(shadowDownsampleProgram(), fb, depth_copy_state())) {
    BufferBindingMap storage;
    BufferBindingMap buffers = buffer_bindings_build(buffer_bindings_create(storage));
    buffers[kShadowDownsampleBasicParams] = BufferBinding::CpuData(&basic, sizeof(basic));
    buffers[kShadowDownsampleParams] = BufferBinding::CpuData(&params, sizeof(params));
    pass.BindBuffers(buffers);
    TextureBindingMap textures;
    textures[kShadowDownsampleSource] = TextureBinding::SampledMip0(source, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    pass.BindTextures(textures);
    DrawFullscreenQuad(pass, nullptr);
  }
  pass.EndRender();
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

bool shadowDownsampleSetup() {
  ShadowDownsampleState& s = state();
  if (!s.built) {
    s.built = true;
    GFXAPI::AddDeviceResetHook(shadowDownsampleRelease);
    s.program = passBuildProgram(kProgramRow);
  }
  return s.program != nullptr;
}

void shadowDownsampleRelease() { state() = ShadowDownsampleState{}; }

ShaderProgram* shadowDownsampleProgram() { return state().program.get(); }

void shadowDownsampleAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  passAppendShaderRequests(requests, kProgramRow);
}

void shadowDownsampleRecord(GFXAPI::CommandContext& ctx, const ShadowDownsampleInputs& in) {
  std::unique_ptr<GFXAPI::Framebuffer>& fb = framebuffer();
  if (!fb) {
    fb = fbCreate(kFramebufferName);
    GFXAPI::AddDeviceResetHook(shadowDownsampleRelease);
  }
  if (!in.lights) return;
  GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "GenerateDownsampledDept");
  std::vector<int32_t> reduced;
  for (Light* light : *in.lights) {
    // Both maps are handed out by the scene player each frame; a light it gave none
    // has nothing to reduce or nowhere to put it.
    if (!light || !light->shadow_maps[0] || !light->second_maps[0]) continue;
    downsample(ctx, fb.get(), light->shadow_maps[0], light->second_maps[0]);
    reduced.push_back(light->second_maps[0]->id);
  }
  // The lighting samples the reduced maps as light textures, which it takes readable.
  TransitionTexturesToShaderRead(ctx, reduced.data(), static_cast<uint32_t>(reduced.size()));
}
