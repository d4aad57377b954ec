#pragma once
// The value an instancing output publishes (pin type 12): a Resource whose payload is
// the generator's instance buffers. The publisher owns the buffers; a reader uses them
// within the frame it found them. Main thread only.
#include "engine/core/resource.h"
#include "engine/renderer/buffers/instancing_buffers.h"

inline constexpr int32_t kInstancesResourceType = 12;

struct InstancingResource : Resource {
  InstancingResource() : Resource(kInstancesResourceType, std::string()) {}
  InstancingBuffers* buffers = nullptr;
};
