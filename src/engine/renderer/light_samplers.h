#pragma once
// The renderer's light textures bound through a GFXAPI::CommandContext: projectors and
// shadow maps into the light sampler arrays of the current program.
// - Main thread only, on the context's own recording thread.
#include <vector>

#include "engine/renderer/gpu_light.h"

struct Light;

namespace GFXAPI {
class CommandContext;
}

// The lights' projectors and shadow maps into "LightProjectorSamplers",
// "LightShadowmapCmpSamplers" and "LightShadowmapSamplers" at the elements their
// records name (records[i] belongs to lights[i], as FrameLightRecords belongs to
// FrameLightList); no transitions: the renderer has made
// them readable. An element outside a slot's count is reported and left out; declared
// names count as bound also for an empty list. Nothing on a context that is not open.
void BindLightSamplers(GFXAPI::CommandContext& ctx, const std::vector<Light*>& lights, const GpuLight* records);
