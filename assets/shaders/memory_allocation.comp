#version 460
// The GPU-only memory allocator's reservation: one invocation reads the counts a compute
// pass wrote into a GPU-allocated geometry's header, reserves the geometry's attribute
// and index storage in the data pool and writes where it lies back into the header.
// - Space per builtin attribute k: stride k x vertex count x max(card count, 1) words,
//   in the order of the builtin entries (an attribute's cards one after the other);
//   then the indices of every surface, 3 words per triangle, surface after surface.
//   Builtin entry k's offset and index_offset receive the word positions (absent
//   attributes keep 0).
// - Info buffer: word 0 is the next free pool word (reservations start on 64-word,
//   256-byte boundaries), word 1 counts refused reservations. A reservation that does
//   not fit before GPU_MEMORY_POOL_SIZE bytes is refused: nothing is taken, the header
//   gets zero vertex and triangle counts (it draws nothing) and word 1 is incremented.
// GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE: defined as main to build this entry.
// GPU_MEMORY_POOL_SIZE: the pool's size in bytes.
#include <shaders/materials/commons.glsl>

#ifndef GPU_MEMORY_POOL_SIZE
#define GPU_MEMORY_POOL_SIZE 512000000
#endif
#define GPU_MEMORY_ALIGNMENT_WORDS 64ul
// Bounded retries: a compare-and-swap loop that could spin forever would hang the queue.
#define GPU_MEMORY_MAX_ATTEMPTS 64

layout (local_size_x = 1) in;

layout (std430) coherent buffer GPUOnlyMemoryAllocatorInfoBuffer
{
	uint next_free_word;
	uint refused_allocations;
	uint _info_reserved0;
	uint _info_reserved1;
};

// The reservation's first word, or false when it does not fit.
bool gpu_memory_reserve(uint64_t words, out uint first)
{
	const uint64_t pool_words = uint64_t(GPU_MEMORY_POOL_SIZE) / 4ul;
	const uint64_t reserved = (words + GPU_MEMORY_ALIGNMENT_WORDS - 1ul) & ~(GPU_MEMORY_ALIGNMENT_WORDS - 1ul);
	first = 0u;
	uint expected = atomicAdd(next_free_word, 0u);
	for (int attempt = 0; attempt < GPU_MEMORY_MAX_ATTEMPTS; attempt++)
	{
		if (uint64_t(expected) + reserved > pool_words)
			return false;
		uint previous = atomicCompSwap(next_free_word, expected, expected + uint(reserved));
		if (previous == expected)
		{
			first = expected;
			return true;
		}
		expected = previous;
	}
	return false;
}

#ifdef GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE
void GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE()
{
	const uint64_t cards = uint64_t(max(geometry_information.card_count, 1));
	const uint64_t vertices = uint64_t(geometry_information.vertex_count) * cards;
	const uint surfaces = min(geometry_information.surface_count, uint(GEOMETRY_MAX_SURFACES));

	uint64_t attribute_start[GEOMETRY_BUILTIN_ENTRIES];
	uint64_t words = 0ul;
	for (int k = 0; k < GEOMETRY_BUILTIN_ENTRIES; k++)
	{
		attribute_start[k] = words;
		words += uint64_t(geometry_information.builtin_attributes[k].stride) * vertices;
	}
	const uint64_t index_start = words;
	for (uint i = 0u; i < surfaces; i++)
		words += 3ul * uint64_t(geometry_information.surface_triangle_count[i]);

	uint first = 0u;
	if (!gpu_memory_reserve(words, first))
	{
		atomicAdd(refused_allocations, 1u);
		geometry_information.vertex_count = 0u;
		for (int i = 0; i < GEOMETRY_MAX_SURFACES; i++)
			geometry_information.surface_triangle_count[i] = 0u;
		for (int k = 0; k < GEOMETRY_BUILTIN_ENTRIES; k++)
			geometry_information.builtin_attributes[k].offset = 0u;
		geometry_information.index_offset = 0u;
		return;
	}

	for (int k = 0; k < GEOMETRY_BUILTIN_ENTRIES; k++)
	{
		bool present = geometry_information.builtin_attributes[k].stride != 0u;
		geometry_information.builtin_attributes[k].offset = present ? first + uint(attribute_start[k]) : 0u;
	}
	geometry_information.index_offset = first + uint(index_start);
}
#endif
