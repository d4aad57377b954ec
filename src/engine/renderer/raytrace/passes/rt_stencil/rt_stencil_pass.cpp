/*
 * Draws one full-screen quad that turns a material-flag mask into stencil bit 0 of the current
 * layer's depth image. The program, the framebuffer and the built flag share one function-local
 * state, which rtStencilRelease replaces as a whole. rtStencilSetup has to run before
 * rtStencilRecord, because the record takes the program as it finds it and does not build it; the
 * framebuffer is made by the first record instead. Each record attaches the current depth image,
 * then binds, clears and draws in a nested context.
 */
#include "engine/renderer/raytrace/passes/rt_stencil/rt_stencil_pass.h"

#include <memory>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_params.h"
#include "engine/renderer/frame/fullscreen_quad.h"
#include "engine/renderer/pass_program.h"
#include "engine/renderer/frame/render_targets.h"

namespace {

// What the shader reads, by the names it declares.
constexpr const char* kMaterialTags = "imMetalnessRoughnessMaterialTags";
constexpr const char* kParams = kCopyRTMaterialPropertyToStencilParamsBlock;
constexpr const char* kBasicParams = "BasicDeferredParamsBuffer";
constexpr const char* kFramebufferName = "temp_fb";
constexpr const char* kLabel = "CopyRTMaterialPropertyToStencil::FullRes";

const PassProgramRow kProgramRow = {"shaders/basic_composite.vsh", "shaders/deferred/copy_rt_to_stencil.fsh", {}};

struct RtStencilState {
  std::unique_ptr<ShaderProgram> program;
  std::unique_ptr<GFXAPI::Framebuffer> fb;
  // Set once a build was tried, not once it succeeded: a failed build is not repeated at every
  // setup call, and the program stays null until rtStencilRelease resets the flag.
  bool built = false;
};

RtStencilState& state() {
  static RtStencilState s;
  return s;
}

std::unique_ptr<GFXAPI::Framebuffer>& framebuffer() { return state().fb; }

// Stencil 1 wherever the shader keeps the pixel; depth neither tested nor written.
GFXAPI::RenderState stencil_mark_state() {
  GFXAPI::RenderState state = GFXAPI::CurrentRenderState();
  state.cull_mode = GFXAPI::CullMode::None;
  state.depth_test = false;
  state.depth_write = false;
  state.stencil_test = true;
  state.stencil_write = true;
  // Fail and pass both replace, so a pixel the shader keeps gets 1 whichever way the inherited
  // stencil comparison turns out.
  state.stencil_fail_op = GFXAPI::StencilOp::Replace;
  state.stencil_depth_fail_op = GFXAPI::StencilOp::Replace;
  state.stencil_pass_op = GFXAPI::StencilOp::Replace;
  state.stencil_ref = 1;
  state.stencil_mask = 1;
  return state;
}

}  // namespace

bool rtStencilSetup() {
  RtStencilState& s = state();
  if (!s.built) {
    s.built = true;
    GFXAPI::AddDeviceResetHook(rtStencilRelease);
    s.program = passBuildProgram(kProgramRow);
  }
  return s.program != nullptr;
}

// The assignment destroys the program and framebuffer through their owning pointers and clears
// built, so the next setup builds again.
void rtStencilRelease() { state() = RtStencilState{}; }

ShaderProgram* rtStencilProgram() { return state().program.get(); }

void rtStencilAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  passAppendShaderRequests(requests, kProgramRow);
}

void rtStencilRecord(GFXAPI::CommandContext& ctx, const RtStencilInputs& in) {
  GFXAPI::Texture* material_tags = in.material_tags;
  const int32_t mask = in.mask;
  std::unique_ptr<GFXAPI::Framebuffer>& fb = framebuffer();
  if (!fb) {
    fb = fbCreate(kFramebufferName);
    GFXAPI::AddDeviceResetHook(rtStencilRelease);
  }
  const GFXAPI::RenderState state = stencil_mark_state();
  RenderTargets* layer = CurrentRenderTargets;
  GFXAPI::Texture* depth = layer ? layer->Current(RT_DEPTH0) : nullptr;
  // Leaves before the nested context is opened, so the stencil is not even cleared in this case.
  if (!depth || !material_tags) return;

  // Both blocks stay alive past EndRender, since the bindings below are given their addresses.
  BasicDeferredParams basic;
  deferredFillBasicParams(basic, nullptr);
  CopyRTMaterialPropertyToStencilParams params;
  params.mask = mask;

  // One image fills both slots because it carries depth and stencil together. It is attached on
  // each call, as the current layer's depth image may have changed since the last one.
  fbAttach(fb.get(), GFXAPI::FB_SLOT_DEPTH, depth);
  fbAttach(fb.get(), GFXAPI::FB_SLOT_STENCIL, depth);
  fbUpdate(fb.get());

  // The program's own graphics pass on "temp_fb", nested in ctx: a context runs one
  // program and draws into one framebuffer's attachments.
  GFXAPI::CommandContext pass;
  pass.InitFromParent(ctx);
  if (pass.BeginRenderGfx(rtStencilProgram(), fb.get(), state)) {
    GFXAPI::ScopedDebugLabel label(pass.CommandBuffer(), kLabel);
    BufferBindingMap storage;
    BufferBindingMap buffers = buffer_bindings_build(buffer_bindings_create(storage));
    buffers[kBasicParams] = BufferBinding::CpuData(&basic, sizeof(basic));
    buffers[kParams] = BufferBinding::CpuData(&params, sizeof(params));
    pass.BindBuffers(buffers);
    TextureBindingMap textures;
    textures[kMaterialTags] = TextureBinding::SampledMip0(material_tags, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    pass.BindTextures(textures);
    // Everything the shader discards must read 0 afterwards, whatever an earlier call
    // with another mask left there.
    txtClearPassStencil(pass);
    DrawFullscreenQuad(pass, nullptr);
  }
  pass.EndRender();
}
