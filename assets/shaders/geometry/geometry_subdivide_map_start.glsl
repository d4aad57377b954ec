// Where the subdivision kernels start a key's probe in their edge map; included by the
// kernels and by the benchmark floors that must touch the map as the kernels do. Needs
// SUBDIVIDE_SEGMENTS (2 or 4) defined; declares gpu_hashmap_hash, which hashmap.glsl
// defines. No version line: the including file sets it.
#ifndef GEOMETRY_SUBDIVIDE_MAP_START_GLSL
#define GEOMETRY_SUBDIVIDE_MAP_START_GLSL

// Where a key's probe starts (any start is correct; only the probe lengths and the
// cache lines the passes touch change), in 32-bit arithmetic:
// - an edge in a window of 8 slots of its lower vertex, from the bottom of the table,
//   so that the edges of neighbouring triangles (which share vertices, mostly with near
//   indices) share cache lines;
// - the cluster keys and the dense lattice's triangle keys from the top of the table
//   down, in triangle order (a cluster's key, then its 8 triangles'), so that the runs
//   of neighbouring subgroups read neighbouring slots, not one scattered line per key;
//   a surface past the first starts its run elsewhere;
// - a surface's cursor where the upper half of the map's own hash, scaled to the
//   capacity, puts it.
uint64_t gpu_hashmap_hash(uint64_t key);
uint subdivide_map_start(uint64_t key, uint capacity)
{
	const uint low = uint(key);
	const uint high = uint(key >> 32);
	if (high < 0x80000000u)
	{
		const uint lane = (high * 0x9E3779B1u) >> 29;
		if (low < (capacity >> 3))
			return low * 8u + lane;
		return uint((uint64_t(low) * 8ul + uint64_t(lane)) % uint64_t(capacity));
	}
	if (high == 0xFFFFFFFFu)
	{
		uint top, bottom;
		umulExtended(uint(gpu_hashmap_hash(key) >> 32), capacity, top, bottom);
		return top;
	}
#if SUBDIVIDE_SEGMENTS > 2
	const uint run = (high & 0x40000000u) != 0u ? 9u * low : 9u * (low >> 3u) + 1u + (low & 7u);
#else
	const uint run = low;  // cluster keys alone
#endif
	return capacity - 1u - (run + (high & 0x3FFFFFFFu) * 0x9E3779B1u) % capacity;
}
#endif
