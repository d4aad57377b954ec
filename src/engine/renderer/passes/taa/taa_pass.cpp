/*
 * Keeps a small set of compiled variants of one compute shader and records a temporal resolve with
 * the variant the caller names. The variants live in a function-local static that taaSetup fills
 * and the device-reset hook empties, so setup has to run again before resolves record anything.
 * taaRecord looks its program up on each call, merges the parameter block into a copy of the
 * caller's buffers and dispatches in a nested context.
 */
#include "engine/renderer/passes/taa/taa_pass.h"

#include <memory>

#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture_transition.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred_frame.h"

namespace {

constexpr int32_t kProgramCount = 3;

struct TaaState {
  std::unique_ptr<ShaderProgram> programs[kProgramCount];
  bool built = false;
};

TaaState& state() {
  static TaaState s;
  return s;
}

// In build order: the luminance-weighted one, then the two without a define.
ShaderDefines program_defines(int32_t index) {
  if (index == static_cast<int32_t>(TaaProgram::LuminanceWeighted)) return {{kTaaLuminanceDefine, "1"}};
  return {};
}

}  // namespace

bool taaSetup() {
  TaaState& s = state();
  if (!s.built) {
    // Raised before the results are known: later calls do not recompile a failed program until
    // taaRelease clears the flag.
    s.built = true;
    GFXAPI::AddDeviceResetHook(taaRelease);
    for (int32_t i = 0; i < kProgramCount; ++i) {
      std::unique_ptr<ShaderProgram> program = shaderBuildCompute(kTaaProgramPath, program_defines(i));
      // A failed program is null: its resolve skips rather than beginning a broken pipeline.
      if (program && program->failed) program.reset();
      s.programs[i] = std::move(program);
    }
  }
  for (const std::unique_ptr<ShaderProgram>& program : s.programs)
    if (!program) return false;
  return true;
}

void taaRelease() { state() = TaaState{}; }

ShaderProgram* taaProgram(TaaProgram program) { return state().programs[static_cast<int32_t>(program)].get(); }

void taaAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  for (int32_t i = 0; i < kProgramCount; ++i) shaderAppendComputeRequest(requests, kTaaProgramPath, program_defines(i));
}

void taaRecord(GFXAPI::CommandContext& ctx, const TaaInputs& in) {
  ShaderProgram* program = taaProgram(in.program);
  // The resolve program's own compute context, nested in ctx: a context runs one program.
  GFXAPI::CommandContext pass;
  pass.InitFromParent(ctx);
  if (program && in.textures && pass.BeginRenderCompute(program)) {
    std::unique_ptr<GFXAPI::ScopedDebugLabel> label;
    if (in.label) label = std::make_unique<GFXAPI::ScopedDebugLabel>(pass.CommandBuffer(), in.label);
    GpuQueryScope scope;
    if (in.timing) scope.Begin(&pass, in.timing, false);
    BufferBindingMap chain;
    BufferBindingMap buffers = in.buffers ? *in.buffers : buffer_bindings_build(buffer_bindings_create(chain));
    // Goes into the local copy, so the caller's map stays as it was and an entry of this name is
    // replaced.
    buffers[kTAAResolveParamsBlock] = BufferBinding::CpuData(&in.params, sizeof(in.params));
    // For 1920 x 1080 this dispatches 240 x 135 groups; a height of 1081 would take 136.
    deferredDispatch(pass, in.width, in.height, taaGroups(in.width), taaGroups(in.height), in.camera, *in.textures,
                     buffers);
    scope.End();
  }
  pass.EndRender();
}
