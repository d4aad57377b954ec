#pragma once
// GPU hash maps and sets: tables that live in GPU buffers, filled and queried by compute
// shaders through "shaders/hashmap.glsl"; the CPU side makes the buffers, runs the
// setup program, clears the keys and binds the buffers.
// - A map holds 4,194,304 slots: a key buffer of a 16-byte header and 8-byte keys
//   (33,554,448 bytes) and a value buffer of 4-byte values (16,777,216 bytes). A set
//   holds 2,097,152 slots and keys only (16,777,232 bytes), taken from the cached-buffer
//   pool; its owner gives the buffer back to the pool.
// - The header belongs to the setup program, which fills it from the capacity; a clear
//   sets every key slot empty (all bits set) and leaves header and values alone.
// - One setup program serves every map and set: built at the first creation, dropped
//   when the device goes away.
// - The owner clears a map before each frame's use; setup and clear each record in a
//   command context of their own, with a barrier after the dispatch or fill.
// Main thread only.
#include <cstdint>
#include <string>

struct GpuBuffer;
struct ShaderProgram;

inline constexpr int32_t kGpuHashMapKindMap = 0;
inline constexpr int32_t kGpuHashMapKindSet = 1;
inline constexpr uint32_t kGpuHashMapCapacity = 4194304;
inline constexpr uint32_t kGpuHashSetCapacity = 2097152;
inline constexpr uint32_t kGpuHashMapHeaderBytes = 16;
inline constexpr uint32_t kGpuHashMapKeyBytes = 8;
inline constexpr uint32_t kGpuHashMapValueBytes = 4;

inline constexpr const char* kGpuHashMapProgramPath = "shaders/hashmap.glsl";
// The names the setup entry binds.
inline constexpr const char* kGpuHashMapSetupParamsBinding = "GPUHashMapSetupParamsBuffer";
inline constexpr const char* kGpuHashMapHeaderBinding = "GPUHashMapHeaderBuffer";

struct GpuHashMap {
  int32_t kind = kGpuHashMapKindMap;
  GpuBuffer* keys = nullptr;
  GpuBuffer* values = nullptr;  // null for a set
  uint32_t capacity = 0;
};

// A map of GPU-only buffers named `name`, set up. A buffer that cannot be made stays
// null (its creation logs why) and nothing is set up.
void gpuhashmapCreate(GpuHashMap& map, const std::string& name);
// A set whose key buffer comes from the cached-buffer pool, set up.
void gpuhashsetCreateCached(GpuHashMap& map);
// Fills the header of the map's key buffer for `capacity` slots with one dispatch of
// the setup program (built first when missing).
void gpuhashmapSetup(GpuHashMap& map, uint32_t capacity);
// Marks every key slot empty: the key buffer from byte 16 to its end set to 0xFF bytes.
void gpuhashmapClear(GpuHashMap& map);

// The shared setup program (null before the first creation or when it failed), and how
// many times it has been built in this run.
ShaderProgram* gpuhashmapSetupProgram();
uint32_t gpuhashmapSetupProgramBuilds();
