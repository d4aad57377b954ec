#pragma once
// The two area-light tables of the linearly transformed cosines method for the GGX
// lobe the lighting uses, 64 x 64 texels of four floats, row r = view angle, column c =
// roughness (the axes are stated in shaders/materials/lookup_tables.glsl). Fitted by
// tools/lookup_tables and compiled in (ltc_tables.cpp is generated; do not edit it).
// - kLtcInverseMatrixTable ("LTC1"): the inverse transform of the fitted cosine, as
//   (m00, m02, m20, m22) of a 3 x 3 matrix whose m11 is 1 and other entries 0.
// - kLtcMagnitudeFresnelTable ("LTC2"): (magnitude, Fresnel part, 0, 0): the lobe's
//   integral with a Fresnel of one, and the part of it that the Schlick term's
//   (1 - cos)^5 weights.
#include <cstdint>

inline constexpr uint32_t kLtcTableSize = 64;
inline constexpr uint32_t kLtcTableFloats = kLtcTableSize * kLtcTableSize * 4;
inline constexpr uint32_t kLtcTableBytes = kLtcTableFloats * sizeof(float);

extern const float kLtcInverseMatrixTable[kLtcTableFloats];
extern const float kLtcMagnitudeFresnelTable[kLtcTableFloats];
