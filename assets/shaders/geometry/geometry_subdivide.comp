#version 460
// The subdivision operator's standard kernels: one midpoint split, each triangle the
// factors allow becomes 4 (edge midpoints shared through the edge map). The finalize
// entry, shared by every subdivision component whatever its template, is built from
// here. What each entry does: geometry_subdivide_kernels.glsl.
// MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS / MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS_FINALIZE /
// MAIN_SUBDIVIDE_GEOMETRY: defined as main. GPU_THREADS_COUNT: 131072.
#define SUBDIVIDE_SEGMENTS 2
#include <shaders/geometry/geometry_subdivide_kernels.glsl>
