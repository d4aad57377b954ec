/*
 * Ignores the light list and records no GPU work.
 */
#include "engine/renderer/passes/rt_shadowbuffers/rt_shadowbuffers_pass.h"

void deferredRenderRTShadowbuffers(const std::vector<Light*>&) {}
