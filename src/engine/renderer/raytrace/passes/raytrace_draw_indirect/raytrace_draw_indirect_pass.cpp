/*
 * Records one compute dispatch that writes indirect draws for a ray-traced scene, and owns the
 * program it runs. Setup, record and release share a single function-local state, so setup has to
 * come first: until then the program pointer handed to the compute context is null. Record takes
 * its parameter block from the helper at the end, which depends only on its arguments.
 */
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"

#include <memory>

#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/raytrace/raytrace_scene.h"

namespace {

struct PassState {
  bool built = false;
  std::unique_ptr<ShaderProgram> program;
};

PassState& state() {
  static PassState s;
  return s;
}

}  // namespace

void raytraceDrawIndirectRecord(GFXAPI::CommandContext& ctx, const RaytraceDrawIndirectInputs& in) {
  if (!in.scene) return;
  const RaytraceScene& scene = *in.scene;
  const BufferBinding& draws = in.draws;
  const bool raytrace = in.raytrace;
  const bool voxelize = in.voxelize;
  const char* label = in.label;
  // The generation program's own compute context, nested in ctx: a context runs one
  // program.
  GFXAPI::CommandContext pass;
  pass.InitFromParent(ctx);
  if (!pass.BeginRenderCompute(state().program.get())) return;
  {
    // The inner block ends the label before EndRender closes the context.
    GFXAPI::ScopedDebugLabel debug_label(pass.CommandBuffer(), label);
    const RaytraceDrawIndirectParams params = raytrace_draw_indirect_params(scene, raytrace, voxelize);
    BufferBindingMap bindings;
    buffer_bindings_add_raytrace_scene_lit(buffer_bindings_create(bindings), &scene);
    bindings[kRaytraceDrawIndirectParams] = BufferBinding::CpuData(&params, sizeof(params));
    bindings[kRaytraceDrawIndirectDraws] = draws;
    pass.BindBuffers(bindings);
    pass.Dispatch(1, 1, 1);
  }
  pass.EndRender();
}

bool raytraceDrawIndirectSetup() {
  PassState& s = state();
  // The flag marks an attempt, not a success: after an unreadable file, later calls return false
  // without trying again until release clears it.
  if (!s.built) {
    s.built = true;
    s.program = shaderBuildCompute(kRaytraceDrawIndirectProgramPath, {{kRaytraceDrawIndirectEntry, "main"}});
    GFXAPI::AddDeviceResetHook(raytraceDrawIndirectRelease);
  }
  // A stage that failed to compile still exists (hot reload may mend it); a file that
  // could not be read gives none.
  return s.program && s.program->compute && s.program->compute->id != -1;
}

ShaderProgram* raytrace_draw_indirect_program() { return state().program.get(); }

void raytraceDrawIndirectRelease() {
  PassState& s = state();
  // Both fields are reset together; with the flag left set, setup would never rebuild.
  s.program.reset();
  s.built = false;
}

// Reserved words stay zero from their initializers. Five entries, traced only, give 5 at byte 32,
// 0 at byte 40 and 1 at byte 44.
RaytraceDrawIndirectParams raytrace_draw_indirect_params(const RaytraceScene& scene, bool raytrace, bool voxelize) {
  RaytraceDrawIndirectParams params;
  params.entry_count = scene.entry_count;
  params.voxelize = voxelize ? 1u : 0u;
  params.raytrace = raytrace ? 1u : 0u;
  return params;
}
