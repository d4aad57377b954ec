#include "engine/api/gpu_buffer.h"

// Stand in for the buffer table and the transient rings until they exist: no buffer
// and no ring is ever made, so there is nothing to destroy or rewind.
void gpubufferDestroyNow(int32_t) {}
void gpubufferAdvanceRings() {}
