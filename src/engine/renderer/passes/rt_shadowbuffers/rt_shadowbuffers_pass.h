#pragma once
// Ray-traced shadow buffers: for every listed light (not disabled, shadow casting, with
// ray-traced shadows) the light's r8 shadow target of this frame filled by tracing rays
// from the G-buffer towards the light. The scene player's RTShadowbuffer stage calls it.
// Until the ray tracer's shadow passes exist it records nothing: the targets keep the
// 0 (lit) the frame's clear gave them.
// Main thread only, inside the frame's stages.
#include <vector>

struct Light;

void deferredRenderRTShadowbuffers(const std::vector<Light*>& lights);
