#pragma once
// The sub-pixel camera jitter of temporal anti-aliasing: eight points of the Halton
// sequence in bases 2 and 3, scaled to a fraction of a pixel and cycled by a frame
// index. Pure functions; any thread.
#include <cstdint>

// The radical inverse of index in base: the index's digits mirrored behind the point
// (1, 2, 3, 4 in base 2: 0.5, 0.25, 0.75, 0.125). 0 for an index of 0 or less.
float halton_radical_inverse(int32_t index, int32_t base);

// The jitter of the frame with index k, in projection units: point n = (k mod 8) + 1
// (the remainder takes k's sign), ((2 h2(n) - 1) / width * range, (2 h3(n) - 1) /
// width * range). The vertical component is divided by the width as well, not by the
// height: projects are tuned with that.
void camera_jitter_for_frame(int32_t k, float range, float width, float out[2]);
