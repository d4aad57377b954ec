/*
 * Drives the renderer's passes as one set through two constant tables of function pointers. Setup
 * and shader requests walk the same table, so the stages are requested in the order the setups
 * run. Release walks a second, longer table that also covers passes not set up here; every pass in
 * the first table has its release in the second.
 */
#include "engine/renderer/render_passes.h"

#include "engine/renderer/passes/apply_skinning/apply_skinning_pass.h"
#include "engine/renderer/passes/background/background_pass.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/passes/gtao/gtao_pass.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/passes/lighting/lighting_pass.h"
#include "engine/renderer/passes/material_picking/material_picking_pass.h"
#include "engine/renderer/passes/mip_downsample/mip_downsample_pass.h"
#include "engine/renderer/raytrace/passes/raytrace/raytrace_passes.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/raytrace/passes/rt_partition/rt_partition_pass.h"
#include "engine/renderer/raytrace/passes/rt_shadowbuffers/rt_shadowbuffers_pass.h"
#include "engine/renderer/raytrace/passes/rt_stencil/rt_stencil_pass.h"
#include "engine/renderer/passes/shadow_downsample/shadow_downsample_pass.h"
#include "engine/renderer/passes/taa/taa_pass.h"
#include "engine/renderer/passes/volumetric_fog/volumetric_fog_pass.h"
#include "engine/renderer/passes/voxel_lighting/voxel_lighting_pass.h"
#include "engine/renderer/passes/voxelization/voxelization_pass.h"

namespace {

// The passes start-up sets up, in build order, with the stages each builds.
// The other passes build their programs at their first record, as they always have.
struct InitPass {
  // Both pointers are called without a null check, so each row must fill both.
  bool (*setup)();
  void (*requests)(std::vector<ShaderStageRequest>& requests);
};
constexpr InitPass kInitPasses[] = {
    {lightingSetup, lightingAppendShaderRequests},
    {shadowDownsampleSetup, shadowDownsampleAppendShaderRequests},
    {compositeSetup, compositeAppendShaderRequests},
    {taaSetup, taaAppendShaderRequests},
    {rtStencilSetup, rtStencilAppendShaderRequests},
    {gtaoSetup, gtaoAppendShaderRequests},
    {volumetricFogSetup, volumetricFogAppendShaderRequests},
    {voxelLightingSetup, voxelLightingAppendShaderRequests},
};

// Every pass's release, for the device going away (each also registers its own reset
// when it sets up; releasing twice does nothing more).
constexpr void (*kPassReleases[])() = {
    applySkinningRelease,  backgroundRelease,          compositeRelease,    gtaoRelease,
    indirectBuildersRelease, lightingRelease,          materialPickingRelease, mipDownsampleRelease,
    raytraceRelease,       raytraceDrawIndirectRelease, rtPartitionRelease, rtShadowbuffersRelease,
    rtStencilRelease,      shadowDownsampleRelease,    taaRelease,          volumetricFogRelease,
    voxelLightingRelease,  voxelizationRelease,
};

}  // namespace

void renderPassesSetup() {
  // The results are dropped, so a setup that returns false does not stop the ones after it.
  for (const InitPass& pass : kInitPasses) pass.setup();
}

void renderPassesRelease() {
  // Runs in table order whether or not a pass was ever set up, so each release has to cope with
  // having nothing to free.
  for (void (*release)() : kPassReleases) release();
}

void renderPassesAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  // The passes append to one shared vector, and what the caller already put in it is kept.
  for (const InitPass& pass : kInitPasses) pass.requests(requests);
}
