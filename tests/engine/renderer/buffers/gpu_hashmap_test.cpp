// GPU hash maps and sets on lavapipe with validation on: buffer sizes and the pool, the
// header the setup program writes and what a clear leaves, one shared setup program,
// and a test shader that inserts and looks up keys under names of its own, compared
// with a CPU map, including a table too small for its keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/cached_buffers.h"
#include "engine/renderer/buffers/gpu_hashmap.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "system/event_log.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;
using testsupport::words_of;

// Tables are created through the engine, read back as raw words and, for the insert and lookup
// tests, driven by a compute shader whose results are checked against a map built on the CPU. The
// fixture's Probe runs one dispatch and returns two words per key; the same table goes through it
// first to insert and then to look up. Tests clear a table before probing it, which fills the key
// slots with this all-ones marker. That is why the marker itself can't be stored as a key.
constexpr uint64_t kEmptyKey = ~uint64_t{0};

// Inserts every key of the input under the "Edge" names (value: the key's low word
// times 3 plus 1) and writes the insert's status per key; then, in a second dispatch,
// looks every key up and writes found and value per key.
constexpr const char* kProbe = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform ProbeParams
{
	uvec4 probe_params;  // x: key count, y: 0 insert, 1 look up
};
layout (std430) readonly buffer ProbeKeys
{
	uint64_t probe_keys[];
};
layout (std430) buffer ProbeResults
{
	uvec2 probe_results[];
};
#define GPU_HASHMAP_KEYS_BLOCK EdgeHashMapKeysBuffer
#define GPU_HASHMAP_VALUES_BLOCK EdgeHashMapValuesBuffer
#include <shaders/hashmap.glsl>
void main()
{
	const uint i = gl_GlobalInvocationID.x;
	if (i >= probe_params.x)
		return;
	const uint64_t key = probe_keys[i];
	if (probe_params.y == 0u)
	{
		uint slot;
		const uint status = gpu_hashmap_insert_key(key, slot);
		if (status != GPU_HASHMAP_FAILED)
			gpu_hashmap_values[slot] = uint(key) * 3u + 1u;
		probe_results[i] = uvec2(status, slot);
	}
	else
	{
		uint value;
		const bool found = gpu_hashmap_lookup(key, value);
		probe_results[i] = uvec2(found ? 1u : 0u, value);
	}
}
)";

// Must stay in step with the formula in the shader. Only the low word counts and the product wraps
// at 32 bits: key 11 gives 34, and key 0x100000002 gives 7.
uint32_t value_of(uint64_t key) { return static_cast<uint32_t>(key) * 3u + 1u; }

class GpuHashMaps : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    // The probe includes shaders/hashmap.glsl, so the engine's shaders have to be reachable from
    // the scratch directory before a program is built.
    testsupport::link_source_shaders(dir_);
  }
  void TearDown() override {
    // Holds the maps' buffers and the probes' inputs and results. Keys of cached sets are left out
    // because they belong to the cached-buffer pool.
    for (GpuBuffer* buffer : buffers_) gpubufferRelease(buffer);
    ShaderScratchVulkanTest::TearDown();
  }

  // The returned copy shares its buffers with the fixture, which releases them at teardown; a test
  // must not release them itself.
  GpuHashMap Map(const std::string& name) {
    GpuHashMap map;
    gpuhashmapCreate(map, name);
    buffers_.push_back(map.keys);
    buffers_.push_back(map.values);
    return map;
  }

  // The 16-byte header as four words.
  static std::vector<uint32_t> Header(const GpuHashMap& map) { return words_of(read_gpu_buffer(map.keys, 0, 16)); }

  // One probe dispatch over the keys (mode 0 insert, 1 look up); per key two words.
  std::vector<uint32_t> Probe(ShaderProgram* program, const GpuHashMap& map, const std::vector<uint64_t>& keys,
                              uint32_t mode) {
    // Keys take 8 bytes each, and so do results, as two 32-bit words. The answer for key i is
    // therefore at words 2 * i and 2 * i + 1 of the returned vector.
    const uint64_t key_bytes = keys.size() * sizeof(uint64_t);
    GpuBuffer* input = gpubufferCreate("ProbeKeys", key_bytes);
    GpuBuffer* results = gpubufferCreate("ProbeResults", keys.size() * 8);
    buffers_.push_back(input);
    buffers_.push_back(results);
    gpubufferUploadNow(input, 0, key_bytes, keys.data());
    // Four words match the shader's single uvec4; the last two are padding it does not read.
    const uint32_t params[4] = {static_cast<uint32_t>(keys.size()), mode, 0, 0};
    BufferBindingMap bindings;
    // The prefix has to agree with the block names the shader defines, EdgeHashMapKeysBuffer and
    // EdgeHashMapValuesBuffer.
    buffer_bindings_add_hashmap(bindings, &map, "Edge");
    bindings["ProbeParams"] = BufferBinding::CpuData(params, sizeof(params));
    bindings["ProbeKeys"] = BufferBinding::Whole(input);
    bindings["ProbeResults"] = BufferBinding::Whole(results);
    GFXAPI::CommandContext ctx;
    EXPECT_TRUE(ctx.BeginRenderCompute(program));
    ctx.BindBuffers(bindings);
    // Rounds up to whole groups of 64: 65 keys need 2 groups, which start 128 invocations, and the
    // shader returns early for the 63 beyond the key count.
    ctx.Dispatch((static_cast<uint32_t>(keys.size()) + 63) / 64, 1, 1);
    // The readback below and a later lookup dispatch both read what this dispatch wrote, so the
    // barrier comes after it and before the pass ends.
    ctx.BarrierBoundResources();
    ctx.EndRender();
    return words_of(read_gpu_buffer(results));
  }

  // The file is written under assets, while the build call takes the path relative to that
  // directory. The caller owns the program and must keep it alive for its probes.
  std::unique_ptr<ShaderProgram> ProbeProgram() {
    testsupport::write_file(dir_ / "assets" / "probes" / "hashmap_probe.comp", kProbe);
    std::unique_ptr<ShaderProgram> program = shaderBuildCompute("probes/hashmap_probe.comp", {});
    EXPECT_EQ(program->failed, 0u) << EventLog::Text();
    return program;
  }

  std::vector<GpuBuffer*> buffers_;
};

TEST_F(GpuHashMaps, MapAndSetBuffersAndTheirSetup) {
  const GpuHashMap map = Map("MeshSubdivideEdgeHashMap");
  GpuHashMap set;
  gpuhashsetCreateCached(set);

  struct Row {
    const char* what;
    const GpuHashMap* table;
    int32_t kind;
    uint32_t capacity;
    uint64_t key_bytes;
    // A key buffer is 16 header bytes plus 8 per slot: 4194304 * 8 + 16 = 33554448. Map values add
    // 4 bytes per slot, 16777216 in all.
    uint64_t value_bytes;  // 0: no value buffer
  } rows[] = {
      {"map", &map, kGpuHashMapKindMap, 4194304, 33554448, 16777216},
      {"set", &set, kGpuHashMapKindSet, 2097152, 16777232, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NE(row.table->keys, nullptr);
    EXPECT_EQ(row.table->kind, row.kind);
    EXPECT_EQ(row.table->capacity, row.capacity);
    EXPECT_EQ(row.table->keys->size, row.key_bytes);
    if (row.value_bytes) {
      ASSERT_NE(row.table->values, nullptr);
      EXPECT_EQ(row.table->values->size, row.value_bytes);
    } else {
      EXPECT_EQ(row.table->values, nullptr);
    }
    EXPECT_EQ(Header(*row.table), (std::vector<uint32_t>{row.capacity, 128, 0, 0}));
  }
  EXPECT_EQ(gpubufferFindAllocation(map.keys->id)->name, "MeshSubdivideEdgeHashMap");
  EXPECT_EQ(gpubufferFindAllocation(map.values->id)->name, "MeshSubdivideEdgeHashMap");
  const CachedBufferEntry* pooled = gpubufferFindCached(set.keys);
  ASSERT_NE(pooled, nullptr) << "the set's keys come from the cached-buffer pool";
  EXPECT_TRUE(pooled->in_use);
  EXPECT_EQ(gpubufferFindCached(map.keys), nullptr);
}

TEST_F(GpuHashMaps, ClearEmptiesEveryKeySlotAndKeepsTheHeader) {
  GpuHashMap set;
  gpuhashsetCreateCached(set);
  GpuHashMap map = Map("ClearedMap");
  // A known pattern in the values lets the end of the test tell whether the clear wrote to them.
  testsupport::fill_gpu_buffer(map.values, 0x12345678u);
  for (GpuHashMap* table : {&set, &map}) {
    SCOPED_TRACE(table->kind == kGpuHashMapKindMap ? "map" : "set");
    const std::vector<uint32_t> header = Header(*table);
    gpuhashmapClear(*table);
    const std::vector<uint8_t> bytes = read_gpu_buffer(table->keys);
    ASSERT_EQ(bytes.size(), table->keys->size);
    EXPECT_EQ(words_of(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16)), header);
    // Starts at the buffer's size, meaning nothing found, so one comparison reports the first
    // wrong byte instead of one failure for each of millions of bytes.
    size_t first_other = bytes.size();
    for (size_t i = 16; i < bytes.size(); ++i)
      if (bytes[i] != 0xFF) {
        first_other = i;
        break;
      }
    EXPECT_EQ(first_other, bytes.size()) << "first byte that is not 0xFF";
  }
  const std::vector<uint32_t> values = testsupport::read_gpu_words(map.values);
  EXPECT_EQ(std::count(values.begin(), values.end(), 0x12345678u), static_cast<long>(values.size()))
      << "values are not touched";
}

TEST_F(GpuHashMaps, MapsShareOneSetupProgramBuiltOnce) {
  // Taken before any map exists in this test; later checks use the difference, so builds counted
  // earlier do not matter.
  const uint32_t builds = gpuhashmapSetupProgramBuilds();
  const GpuHashMap first = Map("FirstMap");
  ShaderProgram* program = gpuhashmapSetupProgram();
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->failed, 0u) << EventLog::Text();
  EXPECT_EQ(gpuhashmapSetupProgramBuilds(), builds + 1) << "built on the first creation";
  const GpuHashMap second = Map("SecondMap");
  GpuHashMap set;
  gpuhashsetCreateCached(set);
  EXPECT_EQ(gpuhashmapSetupProgram(), program);
  EXPECT_EQ(gpuhashmapSetupProgramBuilds(), builds + 1) << "never built again";
  EXPECT_EQ(Header(first)[0], kGpuHashMapCapacity) << "the program set the first map up";
  EXPECT_EQ(Header(second)[0], kGpuHashMapCapacity) << "the shared program set the second map up";
}

TEST_F(GpuHashMaps, InsertsAndLookupsAgreeWithACpuMap) {
  std::unique_ptr<ShaderProgram> program = ProbeProgram();
  GpuHashMap map = Map("ProbedMap");
  gpuhashmapClear(map);

  // Keys spread over both words, each distinct key inserted one to three times, and the
  // empty marker, which is refused.
  std::vector<uint64_t> keys;
  // A fixed nonzero seed makes the key sequence the same on every run; the shift-and-xor steps
  // would stay at zero if started there.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 3000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const uint64_t key = x % 5 == 0 ? (x >> 40) : x;  // some keys with a zero high word
    // With i = 5, i % 3 is 2 and the key is pushed three times, so equal keys meet within one
    // dispatch.
    for (int copies = 0; copies <= i % 3; ++copies) keys.push_back(key);
  }
  keys.push_back(kEmptyKey);
  // Zero is an ordinary key, unlike the marker, and has to be stored and found.
  keys.push_back(0);
  std::unordered_map<uint64_t, uint32_t> reference;
  // Expected counts come from this map's size and not from the loop count, because shifted keys
  // keep only 24 bits and could coincide.
  for (uint64_t key : keys)
    if (key != kEmptyKey) reference[key] = value_of(key);

  const std::vector<uint32_t> inserted = Probe(program.get(), map, keys, 0);
  ASSERT_EQ(inserted.size(), keys.size() * 2);
  std::unordered_map<uint64_t, int> new_per_key;
  std::set<uint32_t> slots;
  for (size_t i = 0; i < keys.size(); ++i) {
    const uint32_t status = inserted[2 * i];
    if (keys[i] == kEmptyKey) {
      EXPECT_EQ(status, 0u) << "the empty marker is refused";
      continue;
    }
    ASSERT_NE(status, 0u) << "insert of key " << i << " failed";
    // Status 1 means this insert created the key; another nonzero status means it was already
    // there. Copies may race, yet exactly one may report 1.
    if (status == 1u) ++new_per_key[keys[i]];
    // Every accepted copy reports its slot, so a key stored twice would make this set larger than
    // the reference.
    slots.insert(inserted[2 * i + 1]);
  }
  EXPECT_EQ(new_per_key.size(), reference.size()) << "every distinct key was new exactly once";
  for (const auto& [key, count] : new_per_key) EXPECT_EQ(count, 1) << "key " << key;
  EXPECT_EQ(slots.size(), reference.size()) << "one slot per distinct key";

  // Looked up: the stored keys with their values, plus keys never inserted.
  std::vector<uint64_t> queries = keys;
  // k lands in both words: k = 1 gives 0x100ABCDF0. Should one match a stored key, the reference
  // lookup below still expects the right answer.
  for (uint64_t k = 1; k <= 500; ++k) queries.push_back(k * 0x100000001ull + 0xABCDEFull);
  const std::vector<uint32_t> found = Probe(program.get(), map, queries, 1);
  ASSERT_EQ(found.size(), queries.size() * 2);
  for (size_t i = 0; i < queries.size(); ++i) {
    auto expected = reference.find(queries[i]);
    SCOPED_TRACE("query " + std::to_string(i));
    EXPECT_EQ(found[2 * i], expected != reference.end() ? 1u : 0u);
    // The value is compared only for stored keys; for a miss, just the found flag is checked.
    if (expected != reference.end()) { EXPECT_EQ(found[2 * i + 1], expected->second); }
  }
}

TEST_F(GpuHashMaps, ATableTooSmallRefusesTheOverflowAndReturns) {
  std::unique_ptr<ShaderProgram> program = ProbeProgram();
  GpuHashMap map = Map("SmallMap");
  // Shrinks the usable table to 64 slots; clearing afterwards starts the probe with empty slots.
  gpuhashmapSetup(map, 64);
  gpuhashmapClear(map);
  EXPECT_EQ(map.capacity, 64u);
  EXPECT_EQ(Header(map), (std::vector<uint32_t>{64, 64, 0, 0}));

  std::vector<uint64_t> keys;
  // All 300 keys differ, so an accepted insert can only be a new one, with status 1.
  for (uint64_t k = 0; k < 300; ++k) keys.push_back(k * 7919 + 11);
  const std::vector<uint32_t> inserted = Probe(program.get(), map, keys, 0);
  ASSERT_EQ(inserted.size(), keys.size() * 2);
  std::unordered_map<uint64_t, uint32_t> reference;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (inserted[2 * i] == 0u) continue;
    EXPECT_EQ(inserted[2 * i], 1u);
    EXPECT_LT(inserted[2 * i + 1], 64u) << "slots stay inside the capacity";
    // Which keys get a slot depends on how the invocations interleave, so the reference is built
    // from the reported results and not predicted.
    reference[keys[i]] = value_of(keys[i]);
  }
  EXPECT_EQ(reference.size(), 64u) << "the table takes exactly its capacity; the rest is refused";

  const std::vector<uint32_t> found = Probe(program.get(), map, keys, 1);
  for (size_t i = 0; i < keys.size(); ++i) {
    const bool stored = reference.count(keys[i]) != 0;
    // A refused key must also be reported as not found, which shows that a failed insert left no
    // trace of it.
    EXPECT_EQ(found[2 * i], stored ? 1u : 0u) << "key " << i;
    if (stored) { EXPECT_EQ(found[2 * i + 1], value_of(keys[i])) << "key " << i; }
  }
  // Nothing was written past the 64 slots.
  const std::vector<uint8_t> beyond = read_gpu_buffer(map.keys, 16 + 64 * 8, 4096);
  // The range read starts at byte 16 + 64 * 8 = 528, just after the last usable slot, and must
  // still hold the cleared pattern.
  EXPECT_EQ(beyond, std::vector<uint8_t>(4096, 0xFF));
}

}  // namespace
