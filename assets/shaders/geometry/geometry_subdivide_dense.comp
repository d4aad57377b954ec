#version 460
// The subdivision operator's dense kernels ("Dense Tesselation"): two midpoint splits in
// a row, each triangle the factors allow becomes 16; every edge carries 3 shared points
// (quarters) and every split triangle 3 points of its own. The header they leave is the
// standard template's finalize's to complete. What each entry does:
// geometry_subdivide_kernels.glsl.
// MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS / MAIN_SUBDIVIDE_GEOMETRY: defined as main.
// GPU_THREADS_COUNT: 131072.
#define SUBDIVIDE_SEGMENTS 4
#include <shaders/geometry/geometry_subdivide_kernels.glsl>
