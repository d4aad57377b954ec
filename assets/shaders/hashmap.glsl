// GPU hash map: a table of 8-byte keys (and, for a map, 4-byte values) that compute
// shaders fill and query.
// - Key buffer: a 16-byte header, then one 8-byte key per slot. Header words: the
//   capacity (slots), the probe limit, two zero words; the setup entry fills it.
// - A key with every bit set marks an empty slot: it can never be inserted.
// - Value buffer (maps only): one uint per slot, at the index of the slot of its key.
// - Probing is linear from the key's hash and bounded by the probe limit: a full table
//   or an exhausted probe makes an insert fail and return, it never waits for a slot.
//   An insert reads a slot before it claims it: a taken slot keeps its key until the
//   next clear, so only empty slots cost an atomic.
//
// Setup entry: defined GPU_HASHMAP_MAIN_SETUP as main builds it; it binds the key buffer
// as "GPUHashMapHeaderBuffer" and its parameters (capacity in the first word) as
// "GPUHashMapSetupParamsBuffer".
//
// Including it: the including shader names the blocks its map is bound under with
//   GPU_HASHMAP_KEYS_BLOCK   (default HashMapKeysBuffer)
//   GPU_HASHMAP_VALUES_BLOCK (default HashMapValuesBuffer)
// and defines GPU_HASHMAP_KEYS_ONLY for a set (no value block, no value functions).
// Functions:
//   uint gpu_hashmap_insert_key(uint64_t key, out uint slot)  GPU_HASHMAP_FAILED /
//        GPU_HASHMAP_INSERTED (the key was new) / GPU_HASHMAP_FOUND (it was there)
//   bool gpu_hashmap_find(uint64_t key, out uint slot)
//   bool gpu_hashmap_insert(uint64_t key, uint value)        maps: sets the key's value
//   bool gpu_hashmap_lookup(uint64_t key, out uint value)    maps
// GPU_HASHMAP_START(key, capacity) (optional): the probe's first slot, see below.
// Reads made by lookups see inserts of earlier dispatches (after a barrier); inserts of
// the same dispatch may or may not be seen.
#ifndef GPU_HASHMAP_GLSL
#define GPU_HASHMAP_GLSL

#extension GL_EXT_shader_atomic_int64 : require

#define GPU_HASHMAP_EMPTY_KEY 0xFFFFFFFFFFFFFFFFul
#define GPU_HASHMAP_MAX_PROBES 128u

#define GPU_HASHMAP_FAILED 0u
#define GPU_HASHMAP_INSERTED 1u
#define GPU_HASHMAP_FOUND 2u

#ifdef GPU_HASHMAP_MAIN_SETUP

layout (local_size_x = 1) in;

layout (std140) uniform GPUHashMapSetupParamsBuffer
{
	uvec4 gpu_hashmap_setup_params;  // x: capacity
};

layout (std430) buffer GPUHashMapHeaderBuffer
{
	uint gpu_hashmap_setup_header[4];
};

void GPU_HASHMAP_MAIN_SETUP()
{
	const uint capacity = gpu_hashmap_setup_params.x;
	gpu_hashmap_setup_header[0] = capacity;
	gpu_hashmap_setup_header[1] = min(capacity, GPU_HASHMAP_MAX_PROBES);
	gpu_hashmap_setup_header[2] = 0u;
	gpu_hashmap_setup_header[3] = 0u;
}

#else

#ifndef GPU_HASHMAP_KEYS_BLOCK
#define GPU_HASHMAP_KEYS_BLOCK HashMapKeysBuffer
#endif
#ifndef GPU_HASHMAP_VALUES_BLOCK
#define GPU_HASHMAP_VALUES_BLOCK HashMapValuesBuffer
#endif

layout (std430) coherent buffer GPU_HASHMAP_KEYS_BLOCK
{
	uint gpu_hashmap_header[4];
	uint64_t gpu_hashmap_keys[];
};

#ifndef GPU_HASHMAP_KEYS_ONLY
layout (std430) coherent buffer GPU_HASHMAP_VALUES_BLOCK
{
	uint gpu_hashmap_values[];
};
#endif

// 64-bit finaliser: every key bit moves the slot.
uint64_t gpu_hashmap_hash(uint64_t key)
{
	key ^= key >> 33;
	key *= 0xff51afd7ed558ccdul;
	key ^= key >> 33;
	key *= 0xc4ceb9fe1a85ec53ul;
	key ^= key >> 33;
	return key;
}

// The slot a key's probe starts at; an including shader whose keys have an order that
// neighbouring work shares may define GPU_HASHMAP_START(key, capacity) to keep such keys
// in neighbouring slots (any start is correct; only the probe lengths change).
#ifndef GPU_HASHMAP_START
#define GPU_HASHMAP_START(key, capacity) uint(gpu_hashmap_hash(key) % uint64_t(capacity))
#endif

// Where a key's probe starts, how many slots it may visit and the table's capacity (read
// once per probe: kernels never change the header); false for the empty key or a table
// without slots.
bool gpu_hashmap_probe_range(uint64_t key, out uint start, out uint probes, out uint capacity)
{
	capacity = gpu_hashmap_header[0];
	start = 0u;
	probes = min(gpu_hashmap_header[1], capacity);
	if (key == GPU_HASHMAP_EMPTY_KEY || capacity == 0u)
		return false;
	start = GPU_HASHMAP_START(key, capacity);
	return true;
}

// The i-th slot of a probe, wrapping at the end of the table.
uint gpu_hashmap_probe_slot(uint start, uint i, uint capacity)
{
	const uint candidate = start + i;
	return candidate >= capacity ? candidate - capacity : candidate;
}

uint gpu_hashmap_insert_key(uint64_t key, out uint slot)
{
	slot = 0u;
	uint start, probes, capacity;
	if (!gpu_hashmap_probe_range(key, start, probes, capacity))
		return GPU_HASHMAP_FAILED;
	for (uint i = 0u; i < probes; i++)
	{
		const uint candidate = gpu_hashmap_probe_slot(start, i, capacity);
		// A slot once taken keeps its key until the next clear, so a plain read that
		// sees a key settles the slot without an atomic; only an empty one is claimed.
		uint64_t previous = gpu_hashmap_keys[candidate];
		if (previous == GPU_HASHMAP_EMPTY_KEY)
			previous = atomicCompSwap(gpu_hashmap_keys[candidate], GPU_HASHMAP_EMPTY_KEY, key);
		if (previous == GPU_HASHMAP_EMPTY_KEY || previous == key)
		{
			slot = candidate;
			return previous == key ? GPU_HASHMAP_FOUND : GPU_HASHMAP_INSERTED;
		}
	}
	return GPU_HASHMAP_FAILED;
}

bool gpu_hashmap_find(uint64_t key, out uint slot)
{
	slot = 0u;
	uint start, probes, capacity;
	if (!gpu_hashmap_probe_range(key, start, probes, capacity))
		return false;
	for (uint i = 0u; i < probes; i++)
	{
		const uint candidate = gpu_hashmap_probe_slot(start, i, capacity);
		const uint64_t stored = gpu_hashmap_keys[candidate];
		if (stored == key)
		{
			slot = candidate;
			return true;
		}
		if (stored == GPU_HASHMAP_EMPTY_KEY)
			return false;
	}
	return false;
}

#ifndef GPU_HASHMAP_KEYS_ONLY
bool gpu_hashmap_insert(uint64_t key, uint value)
{
	uint slot;
	if (gpu_hashmap_insert_key(key, slot) == GPU_HASHMAP_FAILED)
		return false;
	gpu_hashmap_values[slot] = value;
	return true;
}

bool gpu_hashmap_lookup(uint64_t key, out uint value)
{
	uint slot;
	value = 0u;
	if (!gpu_hashmap_find(key, slot))
		return false;
	value = gpu_hashmap_values[slot];
	return true;
}
#endif

#endif  // GPU_HASHMAP_MAIN_SETUP

#endif  // GPU_HASHMAP_GLSL
