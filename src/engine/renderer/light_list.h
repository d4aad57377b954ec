#pragma once
// The frame's light list and material table as the renderer's shared bindings read
// them: the lights of the frame, and the two ranges of the current frame's constant ring
// that hold their GPU tables.
// - Until the first upload of a run both ranges are the empty binding (no buffer, size
//   0, offset with all bits set), which deferredBuildPrograms sets.
// - A range points into the constant ring of the frame it was made in and is valid until
//   that ring slot comes round again, three frames later.
// - Main thread only.
#include <cstdint>
#include <vector>

#include "engine/api/gpu_buffer.h"

struct Light;

inline constexpr GpuTransientRange kEmptyTransientRange{nullptr, 0, 0xFFFFFFFFu};

// The lights of the frame's light list, in list order.
extern std::vector<Light*> FrameLightList;
// "LightPropertiesBuffer" and "MaterialPropertiesDataBuffer" of the current frame.
extern GpuTransientRange LightListRange;
extern GpuTransientRange MaterialTableRange;

// Empties the light list and sets both ranges to the empty binding.
void deferredResetFrameTables();
