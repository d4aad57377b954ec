/*
 * Fills the undrawn pixels of the current layer's colour target from an environment map with one
 * compute dispatch. backgroundRecord asks backgroundSetup for the program, resolves the map's name
 * to a texture, binds it with the layer's G-buffer images and the fog record, and dispatches in a
 * context nested in the caller's. The program lives in one function-local static shared by setup,
 * record and release, so a release between frames leads to a rebuild at the next record.
 */
#include "engine/renderer/passes/background/background_pass.h"

#include <memory>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/engine_component.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/passes/lighting/lighting_pass.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/app_state.h"

namespace {

constexpr uint32_t kGroupSize = 8;

struct BackgroundState {
  std::unique_ptr<ShaderProgram> program;
  // Set before the first build, so a program that failed is not compiled again on every frame;
  // backgroundRelease clears it.
  bool tried = false;
};
BackgroundState& state() {
  static BackgroundState s;
  return s;
}

// A null lookup or a resource of another class makes the cast null; that, a missing cube and a
// cube with id 0 all end at the fallback.
GFXAPI::Texture* environment_map(const std::string& name) {
  auto* envmap = dynamic_cast<EnvmapResource*>(get_by_name_type(name, PinTypeEnvironmentMap));
  if (envmap && envmap->cube && envmap->cube->id) return envmap->cube;
  return deferredEnvMapFallback();
}

}  // namespace

bool backgroundSetup() {
  BackgroundState& s = state();
  if (!s.tried) {
    s.tried = true;
    s.program = shaderBuildCompute(kBackgroundProgramPath, {});
    GFXAPI::AddDeviceResetHook(backgroundRelease);
  }
  return s.program && !s.program->failed;
}

void backgroundRelease() {
  BackgroundState& s = state();
  s.program.reset();
  s.tried = false;
}

void backgroundRecord(GFXAPI::CommandContext& ctx, const BackgroundInputs& in) {
  const std::string& envmap = in.envmap;
  const RenderBackgroundParams& params = in.params;
  RenderTargets* targets = CurrentRenderTargets;
  if (!targets) return;
  // The result can be ignored: the program is tested again below, before the context begins.
  backgroundSetup();
  GFXAPI::Texture* environment = environment_map(envmap);
  GFXAPI::Texture* target = targets->Current(RT_COLOR0);
  GFXAPI::Framebuffer* gbuffer = targets->Framebuffer(RT_FB_DEEP);

  BufferBindingMap storage;
  BufferBindingMap buffers = buffer_bindings_build(buffer_bindings_create(storage));
  buffers[kRenderBackgroundParamsBlock] = BufferBinding::CpuData(&params, sizeof(params));
  TextureBindingMap textures;
  if (environment) textures[kBackgroundEnvironment] = TextureBinding::SampledMip0(environment, GFXAPI::SAMPLER_LINEAR_CLAMP);
  textures[kBackgroundNormalMaterial] = TextureBinding::StorageImage(targets->Texture(RT_NORMAL_ATTRIBUTE), 0);
  textures[kBackgroundMaterialTags] = TextureBinding::StorageImage(targets->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS), 0);
  textures[kBackgroundDepth] = TextureBinding::SampledMip0(targets->Current(RT_DEPTH0), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  textures[kBackgroundTarget] = TextureBinding::StorageImage(target, 0);

  // The program's compute pass, nested in ctx: a context runs one program.
  GFXAPI::CommandContext pass;
  pass.InitFromParent(ctx);
  ShaderProgram* program = state().program.get();
  if (program && !program->failed && gbuffer && pass.BeginRenderCompute(program)) {
    GFXAPI::ScopedDebugLabel label(pass.CommandBuffer(), "RenderBackground::EnvMap");
    const uint32_t width = gbuffer->GetWidth();
    const uint32_t height = gbuffer->GetHeight();
    // The group counts truncate: a render width of 1366 gives 1366 / 8 = 170 groups.
    deferredDispatch(pass, width, height, RenderSize.width / kGroupSize, RenderSize.height / kGroupSize, nullptr,
                     textures, buffers);
  }
  pass.EndRender();
}
