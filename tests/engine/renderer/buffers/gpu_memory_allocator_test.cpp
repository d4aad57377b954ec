// The GPU-only memory allocator on lavapipe with validation on: reservations made by the
// allocation shader read back from the headers and the info buffer and compared with a
// CPU reference of the layout; numbering per frame; refusals at the pool's end; what a
// missing program and a device going away leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/hooks.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "support/gpu_buffer_readback.h"
#include "support/hook_scope.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"

namespace {

namespace fs = std::filesystem;
namespace Allocator = GPUOnlyMemoryAllocator;
using testsupport::read_gpu_buffer;
using testsupport::words_of;

constexpr uint64_t kAlignmentWords = 64;

// Where the shader must put a geometry whose header the CPU wrote, starting at `start`:
// attributes in builtin order (stride x vertices x cards words each), then the surfaces'
// indices; the reservation rounded up to 64 words.
struct ExpectedLayout {
  GeometryHeader header;  // with the offsets filled in
  uint64_t words = 0;     // reserved, rounded up
};

ExpectedLayout reference_layout(const GeometryInformation& geometry, uint32_t start) {
  ExpectedLayout out;
  out.header = geomBuildHeader(geometry);
  const uint64_t vertices = uint64_t{out.header.vertex_count} * std::max(out.header.card_count, 1);
  uint64_t words = 0;
  for (GeometryHeaderAttribute& entry : out.header.builtin_attributes) {
    entry.offset = entry.stride ? start + static_cast<uint32_t>(words) : 0;
    words += uint64_t{entry.stride} * vertices;
  }
  out.header.index_offset = start + static_cast<uint32_t>(words);
  for (uint32_t i = 0; i < std::min(out.header.surface_count, kGeometryMaxSurfaces); ++i)
    words += 3ull * out.header.surface_triangle_count[i];
  out.words = (words + kAlignmentWords - 1) / kAlignmentWords * kAlignmentWords;
  // The bytes this geometry took and the pool's bytes in use after it.
  out.header.mesh_bytes = static_cast<uint32_t>(out.words * 4);
  out.header.total_bytes = static_cast<uint32_t>((start + out.words) * 4);
  return out;
}

GeometryHeader read_header(const GeometryInformation& geometry) {
  GeometryHeader header;
  const std::vector<uint8_t> bytes = read_gpu_buffer(geometry.header);
  if (bytes.size() == sizeof(header)) std::memcpy(&header, bytes.data(), sizeof(header));
  return header;
}

std::vector<uint8_t> bytes_of(const GeometryHeader& header) {
  std::vector<uint8_t> bytes(sizeof(header));
  std::memcpy(bytes.data(), &header, sizeof(header));
  return bytes;
}

class GpuMemory : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    if (with_shaders_)
      testsupport::link_source_shaders(dir_);
    Allocator::Install();
    geometry_hooks_.set(&GeometryHookTable::gpu_pool, Allocator::PoolForGeometry);
  }
  void TearDown() override {
    for (GeometryInformation* geometry : geometries_) geomDestroy(geometry);
    ShaderScratchVulkanTest::TearDown();
  }

  static void NextFrame() {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    GFXAPI::GetDeviceContext()->BeginFrame();
  }

  // A GPU-allocated geometry whose counts the CPU writes into its header, as a compute
  // pass of a geometry component would.
  GeometryInformation* Geometry(const AttributeList& attributes, uint32_t vertices,
                                const std::vector<uint32_t>& triangles, int32_t cards = 1) {
    GeometryInformation* geometry = geomCreateGPUAllocated(static_cast<uint32_t>(triangles.size()), attributes);
    geometries_.push_back(geometry);
    geometry->vertex_count = vertices;
    geometry->card_count = cards;
    for (size_t i = 0; i < triangles.size(); ++i) geometry->surfaces[i]->Resize(triangles[i]);
    geomUpload(geometry, 0, vertices);
    return geometry;
  }

  static uint32_t Allocate(const GeometryInformation* geometry) {
    return Allocator::Allocate(BufferBinding::Whole(geometry->header));
  }

  static std::vector<uint32_t> InfoWords() { return words_of(read_gpu_buffer(Allocator::Info())); }

  bool with_shaders_ = true;
  std::vector<GeometryInformation*> geometries_;
  testsupport::HookScope<GeometryHookTable> geometry_hooks_{GeometryHooks()};
};

const VertexAttribute& builtin(int32_t id) { return BuiltinVertexAttributes[id]; }

TEST_F(GpuMemory, PoolInfoAndProgramAreMadeOnce) {
  NextFrame();
  GpuBuffer* pool = Allocator::Pool();
  ASSERT_NE(pool, nullptr);
  ASSERT_NE(Allocator::Info(), nullptr);
  ASSERT_NE(Allocator::Program(), nullptr);
  EXPECT_EQ(Allocator::Program()->failed, 0u);
  // lavapipe binds at most 128 MiB of storage buffer: the pool is that large.
  EXPECT_EQ(pool->size, 134217728u);
  EXPECT_EQ(pool->cpu_data, nullptr);
  EXPECT_EQ(gpubufferFindAllocation(pool->id)->name, "GPUOnlyMemoryAllocator::Data");
  EXPECT_EQ(gpubufferFindAllocation(Allocator::Info()->id)->name, "GPUOnlyMemoryAllocator::Info");
  EXPECT_EQ(Allocator::Info()->size, 16u);
  EXPECT_EQ(Allocator::Program()->defines.at("GPU_MEMORY_POOL_SIZE"), "134217728");
  EXPECT_EQ(Allocator::Program()->defines.at("GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE"), "main");
  NextFrame();
  Allocator::Init();
  EXPECT_EQ(Allocator::Pool(), pool);
  EXPECT_EQ(Count(Log(), "Pool GPUOnlyMemoryAllocator::Data: 134217728 bytes"), 1);

  const auto [name, binding] = Allocator::InfoBinding();
  EXPECT_EQ(name, "GPUOnlyMemoryAllocatorInfoBuffer");
  EXPECT_EQ(binding.source, Allocator::Info());
  EXPECT_EQ(binding.size, 16u);
  EXPECT_EQ(binding.offset, 0);

  // GPU-allocated geometries bind the pool as every attribute and index buffer.
  GeometryInformation* geometry = Geometry({builtin(VTX_COORDS), builtin(VTX_UV0)}, 0, {0, 0});
  EXPECT_EQ(geometry->attribute_buffers, (std::vector<GpuBuffer*>{pool, pool}));
  EXPECT_EQ(geometry->surfaces[1]->index_buffer, pool);
  EXPECT_EQ(gpubufferFindAllocation(geometry->header->id)->name, "GeometryInformation (GPUAllocated)");
}

TEST_F(GpuMemory, AllocationsAreNumberedPerFrame) {
  NextFrame();
  GeometryInformation* geometry = Geometry({builtin(VTX_COORDS)}, 10, {4});
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Allocate(geometry), i);
  EXPECT_EQ(Allocator::AllocationCount(), 3u);
  EXPECT_NE(InfoWords()[0], 0u) << "three reservations advanced the state";
  NextFrame();
  EXPECT_EQ(Allocator::AllocationCount(), 0u);
  EXPECT_EQ(InfoWords(), (std::vector<uint32_t>{0, 0, 0, 0})) << "the frame start zeroes the state";
  EXPECT_EQ(Allocate(geometry), 0u);
  EXPECT_EQ(Allocate(geometry), 1u);
}

// Each header gets exactly the reference layout, reservations follow each other, and
// nothing of any geometry overlaps anything else or lies past the pool.
TEST_F(GpuMemory, ReservationsAreDisjointAndInsideThePool) {
  NextFrame();
  struct Row {
    const char* name;
    AttributeList attributes;
    uint32_t vertices;
    std::vector<uint32_t> triangles;
    int32_t cards;
  } rows[] = {
      {"mesh", {builtin(VTX_COORDS), builtin(VTX_NORMALS), builtin(VTX_UV0)}, 100, {10, 0, 7}, 1},
      {"one vertex", {builtin(VTX_COORDS)}, 1, {1}, 1},
      {"cards", {builtin(VTX_COORDS), builtin(VTX_BONES_WEIGHTS)}, 33, {5}, 4},
      {"empty", {builtin(VTX_COORDS)}, 0, {0}, 1},
      {"custom and 8-bit attributes take no space", {{8, 0, 4, "Extra"}, {VTX_ALBEDO, 3, 3, "VTXAlbedo"},
                                                     builtin(VTX_UV1)}, 64, {64}, 1},
  };
  struct Span {
    uint64_t begin, end;
    std::string what;
  };
  std::vector<Span> spans;
  uint32_t start = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GeometryInformation* geometry = Geometry(row.attributes, row.vertices, row.triangles, row.cards);
    const ExpectedLayout expected = reference_layout(*geometry, start);
    Allocate(geometry);
    const GeometryHeader header = read_header(*geometry);
    EXPECT_EQ(bytes_of(header), bytes_of(expected.header));
    for (uint32_t k = 0; k < kGeometryBuiltinEntries; ++k) {
      const GeometryHeaderAttribute& entry = header.builtin_attributes[k];
      const uint64_t words = uint64_t{entry.stride} * header.vertex_count * row.cards;
      if (words) spans.push_back({entry.offset, entry.offset + words, std::string(row.name) + " attribute " +
                                                                          std::to_string(k)});
    }
    uint64_t indices = 0;
    for (uint32_t i = 0; i < header.surface_count; ++i) indices += 3ull * header.surface_triangle_count[i];
    if (indices) spans.push_back({header.index_offset, header.index_offset + indices, std::string(row.name) + " indices"});
    start += static_cast<uint32_t>(expected.words);
    EXPECT_EQ(InfoWords()[0], start);
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  const uint64_t pool_words = Allocator::Pool()->size / 4;
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_LE(spans[i].end, pool_words) << spans[i].what;
    if (i > 0) {
      EXPECT_LE(spans[i - 1].end, spans[i].begin) << spans[i - 1].what << " overlaps " << spans[i].what;
    }
  }
  EXPECT_EQ(InfoWords()[1], 0u);
}

// The shader never hands out space past the pool: what does not fit is refused with
// zero counts and counted, and the next reservation that fits is served.
TEST_F(GpuMemory, WhatDoesNotFitIsRefusedAndTheNextIsServed) {
  NextFrame();
  const uint32_t pool_words = static_cast<uint32_t>(Allocator::Pool()->size / 4);
  GeometryInformation* small = Geometry({builtin(VTX_COORDS)}, 10, {2});
  GeometryInformation* oversized = Geometry({builtin(VTX_COORDS), builtin(VTX_NORMALS)}, pool_words / 4, {3, 1});

  Allocate(small);  // 30 + 6 words, reserved as 64
  const GeometryHeader before = geomBuildHeader(*oversized);
  Allocate(oversized);
  GeometryHeader refused = read_header(*oversized);
  EXPECT_EQ(refused.vertex_count, 0u);
  EXPECT_EQ(refused.surface_triangle_count[0], 0u);
  EXPECT_EQ(refused.surface_triangle_count[1], 0u);
  EXPECT_EQ(refused.builtin_attributes[VTX_COORDS].offset, 0u);
  EXPECT_EQ(refused.index_offset, 0u);
  EXPECT_EQ(refused.mesh_bytes, 0u);
  EXPECT_EQ(refused.total_bytes, 64u * 4) << "the pool as it is";
  EXPECT_EQ(refused.builtin_attributes[VTX_NORMALS].stride, before.builtin_attributes[VTX_NORMALS].stride);
  EXPECT_EQ(InfoWords(), (std::vector<uint32_t>{64, 1, 0, 0}));

  GeometryInformation* next = Geometry({builtin(VTX_COORDS)}, 1, {1});
  Allocate(next);
  EXPECT_EQ(read_header(*next).builtin_attributes[VTX_COORDS].offset, 64u);
  EXPECT_EQ(read_header(*next).index_offset, 67u);

  // Fill the pool to its last word exactly (two words per vertex), then refuse even
  // three words; an empty reservation still fits.
  GeometryInformation* rest = Geometry({builtin(VTX_UV0)}, (pool_words - 128) / 2, {});
  Allocate(rest);
  EXPECT_EQ(read_header(*rest).builtin_attributes[VTX_UV0].offset, 128u);
  EXPECT_EQ(InfoWords()[0], pool_words);
  GeometryInformation* one_more = Geometry({}, 0, {1});
  Allocate(one_more);
  EXPECT_EQ(read_header(*one_more).surface_triangle_count[0], 0u);
  GeometryInformation* empty = Geometry({builtin(VTX_COORDS)}, 0, {0});
  Allocate(empty);
  EXPECT_EQ(read_header(*empty).index_offset, pool_words);
  EXPECT_EQ(InfoWords(), (std::vector<uint32_t>{pool_words, 2, 0, 0}));

  // The next frame starts from the beginning of the pool again.
  NextFrame();
  Allocate(small);
  EXPECT_EQ(read_header(*small).builtin_attributes[VTX_COORDS].offset, 0u);
}

// A program that cannot be built skips the dispatch: the header stays, the count runs on.
class GpuMemoryWithoutShaders : public GpuMemory {
 protected:
  void SetUp() override {
    with_shaders_ = false;
    GpuMemory::SetUp();
  }
};

TEST_F(GpuMemoryWithoutShaders, TheCounterStillAdvancesAndTheHeaderStays) {
  NextFrame();
  ASSERT_NE(Allocator::Program(), nullptr);
  EXPECT_NE(Allocator::Program()->failed, 0u);
  GeometryInformation* geometry = Geometry({builtin(VTX_COORDS)}, 10, {4});
  const std::vector<uint8_t> before = read_gpu_buffer(geometry->header);
  EXPECT_EQ(Allocate(geometry), 0u);
  EXPECT_EQ(Allocate(geometry), 1u);
  EXPECT_EQ(read_gpu_buffer(geometry->header), before);
}

// The device going away takes the allocator's, the geometry layer's and the cached
// pool's objects with it; the next device makes them anew.
TEST_F(GpuMemory, DeviceResetDropsTheGlobals) {
  NextFrame();
  GeometryInformation* geometry = Geometry({builtin(VTX_COORDS)}, 4, {1});
  geomDestroy(geometry);
  geometries_.clear();
  ASSERT_NE(Allocator::Pool(), nullptr);
  ASSERT_NE(geomGetDummyAttributeBuffer(), nullptr);
  vk.destroy();
  EXPECT_EQ(Allocator::Pool(), nullptr);
  EXPECT_EQ(Allocator::Info(), nullptr);
  EXPECT_EQ(Allocator::Program(), nullptr);
  EXPECT_EQ(geomGetDummyAttributeBuffer(), nullptr);
  ASSERT_TRUE(vk.create().empty());
  NextFrame();
  ASSERT_NE(Allocator::Pool(), nullptr);
  EXPECT_EQ(Allocate(Geometry({builtin(VTX_COORDS)}, 4, {1})), 0u);
}

}  // namespace
