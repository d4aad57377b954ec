#version 460
// The GPU-only memory allocator's reservation: one invocation reads the counts a compute
// pass wrote into a GPU-allocated geometry's header, reserves the geometry's attribute
// and index storage in the data pool and writes where it lies back into the header.
// - The layout, the byte figures and the refusal are gpu_memory_pool.glsl's, which
//   kernels that take pool space themselves share.
// GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE: defined as main to build this entry.
// GPU_MEMORY_POOL_SIZE: the pool's size in bytes.
#include <shaders/materials/commons.glsl>

#include <shaders/gpu_memory_pool.glsl>

layout (local_size_x = 1) in;

#ifdef GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE
void GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE()
{
	GeometryInformation g = geometry_information;
	gpu_memory_place_geometry(g);
	geometry_information = g;
}
#endif
