/*
 * Answers a pixel query with a compute dispatch and a buffer round trip. One parameter buffer
 * carries the position in and the result out, and a staging copy makes that result readable by the
 * CPU. Both live with the program in one static state that setup fills, record uses and release
 * empties. Record runs setup itself, then reads the staging copy without waiting for the commands
 * it has just recorded.
 */
#include "engine/renderer/passes/material_picking/material_picking_pass.h"

#include <cstring>
#include <memory>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/app_state.h"

namespace {

struct PickingState {
  std::unique_ptr<ShaderProgram> program;
  // Set before the build, so a failed compile is not attempted again on every record; release
  // clears it.
  bool tried = false;
  GpuBuffer* params = nullptr;    // "FetchMaterialForPositionParams"
  GpuBuffer* readback = nullptr;  // "FetchMaterialForPositionParamsReadback"
};
PickingState& state() {
  static PickingState s;
  return s;
}

// Yields -1 when the buffer has no mapped allocation, the same value as nothing found.
int32_t read_result(const GpuBuffer* readback) {
  const GpuBufferAllocation* allocation = readback ? gpubufferFindAllocation(readback->id) : nullptr;
  if (!allocation || !allocation->mapped) return -1;
  FetchMaterialParams copied;
  std::memcpy(&copied, allocation->mapped, sizeof(copied));
  return copied.result;
}

}  // namespace

bool materialPickingSetup() {
  PickingState& s = state();
  GFXAPI::AddDeviceResetHook(materialPickingRelease);
  if (!s.tried) {
    s.tried = true;
    s.program = shaderBuildCompute(kMaterialPickingProgramPath, {});
  }
  if (!s.params) s.params = gpubufferCreate("FetchMaterialForPositionParams", sizeof(FetchMaterialParams));
  if (!s.readback) {
    s.readback = gpubufferCreateStaging("FetchMaterialForPositionParamsReadback", sizeof(FetchMaterialParams));
    // Nothing fetched yet reads as nothing found.
    const GpuBufferAllocation* allocation = s.readback ? gpubufferFindAllocation(s.readback->id) : nullptr;
    if (allocation && allocation->mapped) {
      const FetchMaterialParams none;
      std::memcpy(allocation->mapped, &none, sizeof(none));
    }
  }
  return s.program && !s.program->failed && s.params && s.readback;
}

void materialPickingRelease() {
  PickingState& s = state();
  s.program.reset();
  s.tried = false;
  // Nulling both pointers afterwards lets the next setup create new buffers.
  gpubufferRelease(s.params);
  gpubufferRelease(s.readback);
  s.params = s.readback = nullptr;
}

void materialPickingRecord(GFXAPI::CommandContext& ctx, const MaterialPickingInputs& in) {
  const int32_t x = in.x;
  const int32_t y = in.y;
  materialPickingSetup();
  PickingState& s = state();
  if (!s.params || !s.readback) {
    if (in.result) *in.result = -1;
    return;
  }
  // The default result of -1 goes up with the position, replacing the previous answer.
  FetchMaterialParams params;
  params.x = x;
  params.y = y;
  gpubufferUploadNow(s.params, 0, sizeof(params), &params);

  RenderTargets* targets = CurrentRenderTargets;
  GFXAPI::Texture* tags = targets ? targets->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS) : nullptr;
  ShaderProgram* program = s.program.get();
  // The fetch program's own compute context, nested in ctx: a context runs one program.
  GFXAPI::CommandContext pass;
  pass.InitFromParent(ctx);
  if (program && !program->failed && tags && pass.BeginRenderCompute(program)) {
    GFXAPI::ScopedDebugLabel label(pass.CommandBuffer(), "FetchMaterialForPosition");
    BufferBindingMap storage;
    BufferBindingMap buffers = buffer_bindings_build(buffer_bindings_create(storage));
    buffers[kFetchMaterialParamsBlock] = BufferBinding(s.params, sizeof(FetchMaterialParams), 0);
    TextureBindingMap textures;
    textures[kMaterialPickingMaterialTags] = TextureBinding::StorageImage(tags, 0);
    pass.BindBuffers(buffers);
    pass.BindTextures(textures);
    // At width 1920, x = 1919 dispatches and x = 1920 does not; the copy below still runs then and
    // carries the uploaded -1.
    if (x >= 0 && x < RenderSize.width && y >= 0 && y < RenderSize.height) pass.Dispatch(1, 1, 1);
    gpubufferCopyInContext(pass, s.params, sizeof(FetchMaterialParams), s.readback);
  }
  pass.EndRender();
  // Runs even when the pass could not begin, so the caller then gets the last copied result.
  if (in.result) *in.result = read_result(s.readback);
}
