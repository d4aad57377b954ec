/*
 * Creates the key and value buffers of GPU tables and records the setup dispatch and the key fill
 * that prepare them. Both creation paths store kind, capacity and buffers, make sure the one
 * shared program exists, then run setup, which may lower the stored capacity to what the key
 * buffer holds. Neither path clears the keys, so a clear has to follow before shaders rely on
 * empty slots.
 */
#include "engine/renderer/buffers/gpu_hashmap.h"

#include <algorithm>
#include <memory>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/renderer/buffers/cached_buffers.h"

namespace {

// The setup entry's parameters: the capacity, then three zero words.
struct SetupParams {
  uint32_t capacity = 0;
  uint32_t reserved[3] = {0, 0, 0};
};
static_assert(sizeof(SetupParams) == 16);

struct HashMapState {
  std::unique_ptr<ShaderProgram> setup;
  uint32_t builds = 0;
};

HashMapState& state() {
  static HashMapState s;
  return s;
}

// Only the program goes; the build count stays, so it keeps adding up over device resets.
void release_setup_program() { state().setup.reset(); }

void build_setup_program() {
  HashMapState& s = state();
  if (s.setup) return;
  s.setup = shaderBuildCompute(kGpuHashMapProgramPath, {{"GPU_HASHMAP_MAIN_SETUP", "main"}});
  ++s.builds;
  GFXAPI::AddDeviceResetHook(release_setup_program);
}

uint64_t key_buffer_bytes(uint32_t capacity) {
  return kGpuHashMapHeaderBytes + uint64_t{capacity} * kGpuHashMapKeyBytes;
}

}  // namespace

void gpuhashmapCreate(GpuHashMap& map, const std::string& name) {
  map.kind = kGpuHashMapKindMap;
  map.capacity = kGpuHashMapCapacity;
  map.keys = gpubufferCreateGpuOnly(name, key_buffer_bytes(kGpuHashMapCapacity));
  map.values = gpubufferCreateGpuOnly(name, uint64_t{kGpuHashMapCapacity} * kGpuHashMapValueBytes);
  build_setup_program();
  gpuhashmapSetup(map, kGpuHashMapCapacity);
}

void gpuhashsetCreateCached(GpuHashMap& map) {
  map.kind = kGpuHashMapKindSet;
  map.capacity = kGpuHashSetCapacity;
  map.keys = gpubufferGetCached(static_cast<uint32_t>(key_buffer_bytes(kGpuHashSetCapacity)));
  map.values = nullptr;
  build_setup_program();
  gpuhashmapSetup(map, kGpuHashSetCapacity);
}

void gpuhashmapSetup(GpuHashMap& map, uint32_t capacity) {
  if (!map.keys) return;
  build_setup_program();
  // Never more slots than the key buffer holds: shaders index keys by the header.
  const uint64_t slots = (map.keys->size - std::min<uint64_t>(map.keys->size, kGpuHashMapHeaderBytes)) /
                         kGpuHashMapKeyBytes;
  // Taking at most the buffer's own size off keeps the subtraction from wrapping: a 10-byte buffer
  // gives 0 slots. A 1,016-byte buffer gives (1,016 - 16) / 8 = 125, so a request for 200 is
  // stored as 125.
  SetupParams params;
  params.capacity = static_cast<uint32_t>(std::min<uint64_t>(capacity, slots));
  map.capacity = params.capacity;

  BufferBindingMap bindings;
  // The binding points at the local params, which therefore has to live until BindBuffers has run.
  bindings[kGpuHashMapSetupParamsBinding] = BufferBinding::CpuData(&params, sizeof(params));
  bindings[kGpuHashMapHeaderBinding] = BufferBinding::Whole(map.keys);
  GFXAPI::CommandContext ctx;
  if (!ctx.BeginRenderCompute(state().setup.get())) return;
  ctx.BindBuffers(bindings);
  ctx.Dispatch(1, 1, 1);
  ctx.EndRender();
}

void gpuhashmapClear(GpuHashMap& map) {
  // A buffer no longer than the header has no keys, and a shorter one would make the fill length
  // below wrap.
  if (!map.keys || map.keys->size <= kGpuHashMapHeaderBytes) return;
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  gpubufferFillRange(ctx, map.keys, kGpuHashMapHeaderBytes, map.keys->size - kGpuHashMapHeaderBytes, 0xFFFFFFFFu,
                     false);
  ctx.EndRender();
}

ShaderProgram* gpuhashmapSetupProgram() { return state().setup.get(); }
uint32_t gpuhashmapSetupProgramBuilds() { return state().builds; }
