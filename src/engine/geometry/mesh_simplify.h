#pragma once
// Simplified copies of CPU geometries for levels of detail, made with meshoptimizer's
// simplifier on positions only.
// - Each surface keeps its own triangle list, reduced towards ratio x its index count
//   (never above it); with more than one surface the borders between them are locked so
//   the surfaces still meet.
// - The copy holds only the vertices its triangles use: numbered by first use within
//   each surface, the surfaces' ranges one after the other. A vertex several surfaces
//   use ends in the range of the last of them; the places the earlier ones reserved for
//   it stay, zero-filled.
// - Null, silently, when the reduced total exceeds the requested share by more than
//   10 %: the simplifier could not get close enough, and a further level would not either.
// - The source is not changed. The copy is uploaded and belongs to the caller. Main
//   thread only.
#include "engine/geometry/geometry.h"

// A new geometry with the source's attribute list and surface count (surfaces named
// anew), or null as above, or when the source has no CPU positions ("VTXCoords") or
// names a vertex past its vertex count.
GeometryInformation* geomSimplify(const GeometryInformation* source, float ratio, float target_error);
