#pragma once
// GPU buffers and the per-frame transient rings.
#include <cstdint>

// Destroys a released buffer's Vulkan side; run when its frame slot comes round again.
void gpubufferDestroyNow(int32_t id);
// Rewinds every transient ring and moves it to the next frame slot.
void gpubufferAdvanceRings();
