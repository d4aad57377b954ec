/*
 * Computes screen-space ambient occlusion for the current layer in two compute passes. gtaoRecord
 * makes sure the programs and the depth pyramid exist, then pyramid_pass reduces the layer's depth
 * into the pyramid's levels and main_pass reads those levels with the normals to write the
 * caller's target. Programs, pyramid and tile shape share one static state, which gtaoRelease
 * empties of its device objects; they are rebuilt on demand at a later record. The tile shape has
 * to stay the one the pyramid program was compiled with, since it sets the dispatch size.
 */
#include "engine/renderer/passes/gtao/gtao_pass.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/timestep.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/app_state.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// Work groups of a pass for a width x height image when each covers group_width x
// group_height pixels.
struct GroupCounts {
  uint32_t x = 0;
  uint32_t y = 0;
};
// Rounds up so a partial group at the edge is still covered: 1366 pixels in groups of 8 give 1373
// / 8 = 171. The group sides must not be 0.
GroupCounts group_counts(uint32_t width, uint32_t height, uint32_t group_width, uint32_t group_height) {
  return {(width + group_width - 1) / group_width, (height + group_height - 1) / group_height};
}
// The occlusion program's groups are 8 x 8 invocations, one pixel each.
constexpr uint32_t kMainGroupSide = 8;
// Five levels halve 16 pixels as 16, 8, 4, 2, 1, so one tile is a single texel at the last level.
constexpr uint32_t kPyramidTileSide = 16;

struct GtaoState {
  std::unique_ptr<ShaderProgram> pyramid_program;
  std::unique_ptr<ShaderProgram> main_program;
  GFXAPI::Texture* pyramid = nullptr;
  GtaoPyramidTiles pyramid_tiles;  // the shape the pyramid program was built with
};

GtaoState& state() {
  static GtaoState s;
  return s;
}

// Each pass runs its program in a compute context of its own nested in the caller's ctx:
// a context runs one program.
void pyramid_pass(GFXAPI::CommandContext& frame, RenderTargets& layer, GFXAPI::Texture* pyramid, uint32_t width,
                  uint32_t height) {
  GtaoState& s = state();
  GFXAPI::Texture* depth = layer.Current(RT_DEPTH0);
  GFXAPI::CommandContext ctx;
  ctx.InitFromParent(frame);
  // The context is begun before depth is tested, so a missing depth image leaves a begun context
  // without a dispatch; EndRender below closes it either way.
  if (ctx.BeginRenderCompute(s.pyramid_program.get()) && depth) {
    GpuQueryScope timing;
    timing.Begin(&ctx, "Render GTAO: Depth Pyramid");
    TextureBindingMap textures;
    textures[kGtaoDepth] = TextureBinding::SampledMip0(depth, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    // A chain shorter than five levels (a render size under 16 pixels) repeats its last.
    for (int32_t mip = 0; mip < 5; ++mip)
      textures[kGtaoPyramidMips[mip]] = TextureBinding::StorageImage(pyramid, std::min(mip, pyramid->mips - 1));
    const GTAOGenerateDepthMipsParams params;
    BufferBindingMap storage;
    BufferBindingMap buffers = buffer_bindings_build(buffer_bindings_create(storage));
    buffers[kGtaoMipsParams] = BufferBinding::CpuData(&params, sizeof(params));
    // One group spans several tiles. With 8 x 2 tiles it covers 128 x 32 pixels, so 1920 x 1080
    // needs 15 x 34 groups.
    const GroupCounts groups = group_counts(width, height, kPyramidTileSide * s.pyramid_tiles.x,
                                            kPyramidTileSide * s.pyramid_tiles.y);
    deferredDispatch(ctx, width, height, groups.x, groups.y, &layer.camera, textures, buffers);
    timing.End();
  }
  ctx.EndRender();
}

void main_pass(GFXAPI::CommandContext& frame, RenderTargets& layer, GFXAPI::Texture* pyramid,
               GFXAPI::Texture* target, float radius, uint32_t width, uint32_t height) {
  GtaoState& s = state();
  GFXAPI::Texture* normals = layer.Texture(RT_NORMAL_ATTRIBUTE);
  GFXAPI::CommandContext ctx;
  ctx.InitFromParent(frame);
  if (ctx.BeginRenderCompute(s.main_program.get()) && target && normals) {
    GpuQueryScope timing;
    timing.Begin(&ctx, "Render GTAO: Main");
    TextureBindingMap textures;
    // Binds the whole mip chain, which pyramid_pass must have written earlier in the same frame.
    textures[kGtaoPyramid] = TextureBinding::SampledAllMips(pyramid, GFXAPI::SAMPLER_NEAREST_BORDER);
    textures[kGtaoTarget] = TextureBinding::StorageImage(target, 0);
    textures[kGtaoNormalMaterial] = TextureBinding::SampledMip0(normals, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    GTAOParams params;
    params.radius = radius;
    // The global variables come with every deferred pass. The pass is not handed the
    // frame's timestep, so their time is 0; the frame counter and application time are
    // the frame's own.
    BufferBindingMap storage;
    BufferBindingMap buffers =
        buffer_bindings_build(buffer_bindings_add_global_variables(buffer_bindings_create(storage), Timestep{}));
    buffers[kGtaoParams] = BufferBinding::CpuData(&params, sizeof(params));
    const GroupCounts groups = group_counts(width, height, kMainGroupSide, kMainGroupSide);
    deferredDispatch(ctx, width, height, groups.x, groups.y, &layer.camera, textures, buffers);
    timing.End();
  }
  ctx.EndRender();
}

}  // namespace

// Arranges the tiles a group can hold in two rows. If deviceGroupInvocations returns 128, 128 / 8
// = 16 tiles become 8 x 2; a result under 16 gives 1 x 1. With an odd count the halving drops one
// tile: 5 becomes 2 x 2.
GtaoPyramidTiles gtaoPyramidTiles(const DeviceTraits& traits) {
  const uint32_t tiles = deviceGroupInvocations(traits, 8) / 8;
  if (tiles <= 1) return {1, 1};
  return {tiles / 2, 2};
}

ShaderDefines gtaoPyramidDefines(const DeviceTraits& traits) {
  const GtaoPyramidTiles tiles = gtaoPyramidTiles(traits);
  return {{"GTAO_PYRAMID_TILES_X", std::to_string(tiles.x)}, {"GTAO_PYRAMID_TILES_Y", std::to_string(tiles.y)}};
}

bool gtaoSetup() {
  GtaoState& s = state();
  if (!s.pyramid_program) {
    // Shape and program are set together, so a rebuild after a device change cannot leave the
    // dispatch using an old shape.
    s.pyramid_tiles = gtaoPyramidTiles(vulkanState().traits);
    s.pyramid_program = shaderBuildCompute(kGtaoPyramidProgram, gtaoPyramidDefines(vulkanState().traits));
  }
  if (!s.main_program) s.main_program = shaderBuildCompute(kGtaoMainProgram, {});
  GFXAPI::AddDeviceResetHook(gtaoRelease);
  return s.pyramid_program && !s.pyramid_program->failed && s.main_program && !s.main_program->failed;
}

void gtaoAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  // Must list the same defines as gtaoSetup, or the stages compiled ahead would not be the ones it
  // builds.
  shaderAppendComputeRequest(requests, kGtaoPyramidProgram, gtaoPyramidDefines(vulkanState().traits));
  shaderAppendComputeRequest(requests, kGtaoMainProgram, {});
}

// Null until a record with a non-zero render size has created it, and again after gtaoRelease.
GFXAPI::Texture* gtaoDepthPyramid() { return state().pyramid; }

void gtaoRelease() {
  GtaoState& s = state();
  s.pyramid_program.reset();
  s.main_program.reset();
  txtRelease(s.pyramid);
  s.pyramid = nullptr;
}

void gtaoRecord(GFXAPI::CommandContext& ctx, const GtaoInputs& in) {
  RenderTargets* layer = CurrentRenderTargets;
  GtaoState& s = state();
  if (!s.pyramid_program || !s.main_program) gtaoSetup();
  const uint32_t width = static_cast<uint32_t>(RenderSize.width);
  const uint32_t height = static_cast<uint32_t>(RenderSize.height);

  GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "RenderGTAO");
  if (!s.pyramid && width > 0 && height > 0) {
    s.pyramid = txtCreateWithMips(kGtaoPyramidName, GFXAPI::TEXTURE_KIND_2D, width, height, GFXAPI::IMG_R32F);
    if (s.pyramid) GFXAPI::AddDeviceResetHook(gtaoRelease);
  }
  if (layer && s.pyramid) {
    pyramid_pass(ctx, *layer, s.pyramid, width, height);
    main_pass(ctx, *layer, s.pyramid, in.target, in.radius, width, height);
  }
}
