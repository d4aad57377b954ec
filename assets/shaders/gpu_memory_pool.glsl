// Taking space out of the GPU-only allocator's data pool: the reservation itself and the
// placing of a GPU-allocated geometry whose counts are in its header. Shared by the
// allocation program (memory_allocation.comp) and the kernels that take pool space for
// their output themselves.
// - Info buffer: word 0 is the next free pool word (reservations start on 64-word,
//   256-byte boundaries), word 1 counts refused reservations. A reservation that does
//   not fit before GPU_MEMORY_POOL_SIZE bytes is refused: nothing is taken.
// - Placing a geometry: space per builtin attribute k is stride k x vertex count x
//   max(card count, 1) words, in the order of the builtin entries (an attribute's cards
//   one after the other); then the indices of every surface, 3 words per triangle,
//   surface after surface. Entry k's offset and index_offset receive the word
//   positions (absent attributes keep 0); mesh_bytes the bytes reserved, total_bytes
//   the pool's bytes in use after the reservation, refused_words 0. Refused: zero
//   vertex and triangle counts and offsets (the geometry draws nothing), refused_words
//   the words it asked for (so the operator that made it can say its output was cut),
//   mesh_bytes 0, total_bytes the pool's bytes in use as they are.
// GPU_MEMORY_POOL_SIZE: the pool's size in bytes. No version line. Needs commons.glsl.
#ifndef GPU_MEMORY_POOL_GLSL
#define GPU_MEMORY_POOL_GLSL

#ifndef GPU_MEMORY_POOL_SIZE
#define GPU_MEMORY_POOL_SIZE 512000000
#endif
#define GPU_MEMORY_ALIGNMENT_WORDS 64ul
// Bounded retries: a compare-and-swap loop that could spin forever would hang the queue.
#define GPU_MEMORY_MAX_ATTEMPTS 64

layout (std430) coherent buffer GPUOnlyMemoryAllocatorInfoBuffer
{
	uint next_free_word;
	uint refused_allocations;
	uint _info_reserved0;
	uint _info_reserved1;
};

// The reservation's first word and its size in words (rounded up to the alignment), or
// false when it does not fit.
bool gpu_memory_reserve(uint64_t words, out uint first, out uint reserved_words)
{
	const uint64_t pool_words = uint64_t(GPU_MEMORY_POOL_SIZE) / 4ul;
	const uint64_t reserved = (words + GPU_MEMORY_ALIGNMENT_WORDS - 1ul) & ~(GPU_MEMORY_ALIGNMENT_WORDS - 1ul);
	first = 0u;
	reserved_words = 0u;
	uint expected = atomicAdd(next_free_word, 0u);
	for (int attempt = 0; attempt < GPU_MEMORY_MAX_ATTEMPTS; attempt++)
	{
		if (uint64_t(expected) + reserved > pool_words)
			return false;
		uint previous = atomicCompSwap(next_free_word, expected, expected + uint(reserved));
		if (previous == expected)
		{
			first = expected;
			reserved_words = uint(reserved);
			return true;
		}
		expected = previous;
	}
	return false;
}

// Places the geometry the header describes (see above); false when refused.
bool gpu_memory_place_geometry(inout GeometryInformation g)
{
	const uint64_t cards = uint64_t(max(g.card_count, 1));
	const uint64_t vertices = uint64_t(g.vertex_count) * cards;
	const uint surfaces = min(g.surface_count, uint(GEOMETRY_MAX_SURFACES));

	uint64_t attribute_start[GEOMETRY_BUILTIN_ENTRIES];
	uint64_t words = 0ul;
	for (int k = 0; k < GEOMETRY_BUILTIN_ENTRIES; k++)
	{
		attribute_start[k] = words;
		words += uint64_t(g.builtin_attributes[k].stride) * vertices;
	}
	const uint64_t index_start = words;
	for (uint i = 0u; i < surfaces; i++)
		words += 3ul * uint64_t(g.surface_triangle_count[i]);

	uint first = 0u;
	uint reserved = 0u;
	if (!gpu_memory_reserve(words, first, reserved))
	{
		atomicAdd(refused_allocations, 1u);
		g.vertex_count = 0u;
		for (int i = 0; i < GEOMETRY_MAX_SURFACES; i++)
			g.surface_triangle_count[i] = 0u;
		for (int k = 0; k < GEOMETRY_BUILTIN_ENTRIES; k++)
			g.builtin_attributes[k].offset = 0u;
		g.index_offset = 0u;
		g.refused_words = uint(min(words, 0xFFFFFFFFul));
		g.mesh_bytes = 0u;
		g.total_bytes = atomicAdd(next_free_word, 0u) * 4u;
		return false;
	}

	g.refused_words = 0u;
	for (int k = 0; k < GEOMETRY_BUILTIN_ENTRIES; k++)
	{
		bool present = g.builtin_attributes[k].stride != 0u;
		g.builtin_attributes[k].offset = present ? first + uint(attribute_start[k]) : 0u;
	}
	g.index_offset = first + uint(index_start);
	g.mesh_bytes = reserved * 4u;
	g.total_bytes = (first + reserved) * 4u;
	return true;
}

#endif
