// GPU buffers on lavapipe with validation on: every kind, every upload path read back,
// copies and fills, the rings, deferred destruction, the memory report, binding limits.
#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "support/test_dirs.h"
#include "support/vulkan_fixture.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

using testsupport::VulkanTest;

// The log of the block, in a scratch folder of its own.
struct LogCapture {
  std::filesystem::path dir = testsupport::fresh_dir();
  testsupport::ScopedCwd cwd{dir};
  LogCapture() { log_reset_for_tests(); }
  ~LogCapture() { log_reset_for_tests(); }
  std::string text() const { return testsupport::read_file(dir / "app_log.txt"); }
  size_t count(const std::string& needle) const {
    const std::string log = text();
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
};

// Reads bytes of any buffer back after the device is idle: host-visible ones through
// their mapping, the others through a copy into a host buffer made here (not through
// the code under test).
std::vector<uint8_t> read_back(const GpuBuffer* buffer, uint64_t offset, uint64_t size) {
  vkDeviceWaitIdle(vulkanDevice());
  const GpuBufferAllocation* record = gpubufferFindAllocation(buffer->id);
  std::vector<uint8_t> bytes(size);
  if (record->mapped) {
    std::memcpy(bytes.data(), static_cast<const uint8_t*>(record->mapped) + offset, size);
    return bytes;
  }
  VmaAllocator allocator = vulkanState().allocator;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo alloc{};
  alloc.usage = VMA_MEMORY_USAGE_AUTO;
  alloc.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VkBuffer host = VK_NULL_HANDLE;
  VmaAllocation host_memory = nullptr;
  VmaAllocationInfo details{};
  EXPECT_EQ(vmaCreateBuffer(allocator, &info, &alloc, &host, &host_memory, &details), VK_SUCCESS);
  VulkanDevice* dev = vulkanState().device;
  VkCommandBuffer command_buffer = dev->BeginOneShotCommands(dev->command_pool);
  const VkBufferCopy region{offset, 0, size};
  vkCmdCopyBuffer(command_buffer, record->buffer, host, 1, &region);
  dev->SubmitAndWait(command_buffer, vulkanState().graphics_queue, dev->command_pool);
  vmaInvalidateAllocation(allocator, host_memory, 0, VK_WHOLE_SIZE);
  std::memcpy(bytes.data(), details.pMappedData, size);
  vmaDestroyBuffer(allocator, host, host_memory);
  return bytes;
}

std::vector<uint8_t> pattern(uint64_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// A new frame whose rings start empty; waits first, as the frame loop's fences do.
void next_frame() {
  vkDeviceWaitIdle(vulkanDevice());
  GFXAPI::GetDeviceContext()->BeginFrame();
}

bool all_zero(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

TEST_F(VulkanTest, BuffersOfEveryKindHaveTheirUsageMemoryAndContents) {
  constexpr VkBufferUsageFlags general = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                         VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
  struct Row {
    const char* name;
    std::function<GpuBuffer*()> create;
    uint64_t size;
    uint32_t usage;
    bool cpu_copy, cpu_zeroed, mapped, gpu_zeroed, device_address;
  } rows[] = {
      {"General", [] { return gpubufferCreate("General", 1001); }, 1001, general, true, true, false, true, true},
      {"GpuOnly", [] { return gpubufferCreateGpuOnly("GpuOnly", 432); }, 432, general, false, false, false, true,
       true},
      {"Staging", [] { return gpubufferCreateStaging("Staging", 70000); }, 70000,
       VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, true, false, true, false, false},
      {"Index", [] { return gpubufferCreateIndex("Index", 96); }, 96,
       VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
           VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
       true,
       false, false, false, false},
      // A hand-made handle given an index allocation, then named.
      {"Named indices",
       [] {
         auto* handle = new GpuBuffer;
         handle->size = 96;
         GpuBufferAllocation* record = nullptr;
         EXPECT_TRUE(gpubufferCreateIndexAllocation(record, *handle));
         EXPECT_EQ(record, gpubufferFindAllocation(handle->id));
         gpubufferSetDebugName(handle->id, "Named indices");
         return handle;
       },
       96, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
       false, false, false, false, false},
      // The pool is as large as one storage binding can be: 128 MiB on lavapipe.
      {"Pool", [] { return gpubufferCreatePool("Pool"); }, 134217728,
       VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
           VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
       false, false, false, true, false},
  };
  LogCapture log;
  int32_t previous_id = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GpuBuffer* buffer = row.create();
    ASSERT_NE(buffer, nullptr);
    if (previous_id) {
      EXPECT_EQ(buffer->id, previous_id + 1);  // one counter, one step per buffer
    }
    previous_id = buffer->id;
    EXPECT_GE(buffer->id, 32768);
    EXPECT_EQ(buffer->size, row.size);
    EXPECT_TRUE(buffer->dirty);
    EXPECT_EQ(buffer->cpu_data != nullptr, row.cpu_copy);
    if (row.cpu_zeroed) {
      EXPECT_TRUE(all_zero(std::vector<uint8_t>(buffer->cpu_data.get(), buffer->cpu_data.get() + buffer->size)));
    }
    const GpuBufferAllocation* record = gpubufferFindAllocation(buffer->id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->id, buffer->id);
    EXPECT_EQ(record->name, row.name);
    EXPECT_EQ(record->size, row.size);
    EXPECT_EQ(record->usage, row.usage);
    EXPECT_NE(record->buffer, VK_NULL_HANDLE);
    EXPECT_EQ(record->mapped != nullptr, row.mapped);
    if (row.gpu_zeroed) {
      // Sample the ends and the middle of the pool; small buffers whole.
      const uint64_t probe = std::min<uint64_t>(row.size, 4096);
      EXPECT_TRUE(all_zero(read_back(buffer, 0, probe)));
      EXPECT_TRUE(all_zero(read_back(buffer, row.size - probe, probe)));
    }
    EXPECT_EQ(gpubufferGetDeviceAddress(buffer) != 0, row.device_address);
    gpubufferRelease(buffer);
  }
  EXPECT_EQ(log.count("has no device address"), 4u);
  EXPECT_EQ(log.count("Pool Pool: 134217728 bytes, the most the device binds as one storage buffer (512000000 asked)"),
            1u);
  EXPECT_EQ(gpubufferPoolSize(), 134217728u);

  // Sizes the table cannot hold, and the null handle everywhere.
  EXPECT_EQ(gpubufferCreate("Empty", 0), nullptr);
  EXPECT_EQ(gpubufferCreateGpuOnly("Huge", 0x100000000ull), nullptr);
  EXPECT_EQ(log.count("is outside 1 to 4294967295"), 2u);
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  uint32_t word = 7;
  gpubufferUpdateRange(ctx, nullptr, 0, 4, &word);
  gpubufferUploadNow(nullptr, 0, 4, &word);
  EXPECT_TRUE(gpubufferCopy(nullptr, nullptr));
  gpubufferCopyInContext(ctx, nullptr, 4, nullptr);
  gpubufferZero(nullptr);
  gpubufferFill(ctx, nullptr, true);
  gpubufferFillRange(ctx, nullptr, 0, 4, 1, true);
  EXPECT_EQ(gpubufferGetDeviceAddress(nullptr), 0u);
  gpubufferRelease(nullptr);
  ctx.EndRender();
}

TEST_F(VulkanTest, UploadPathIsChosenBySizeAndTheDataReadsBackEqual) {
  enum Path { Inline, Ring, Chunked };
  struct Row {
    uint64_t offset, size;
    Path path;
  } rows[] = {
      {0, 4, Inline},          {16, 2048, Inline},     {0, 2049, Ring},        {1, 6, Ring},  // unaligned: no inline
      {0, 4000000, Ring},      {4, 4000001, Chunked},
  };
  GpuBuffer* target = gpubufferCreateGpuOnly("UploadTarget", 4000008);
  ASSERT_NE(target, nullptr);
  uint32_t seed = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "offset " << row.offset << " size " << row.size);
    next_frame();
    LogCapture log;
    const std::vector<uint8_t> data = pattern(row.size, seed++);
    const uint32_t ring_before = gpuringGet(GpuRingKind::Staging).offset;
    {
      GFXAPI::CommandContext ctx;
      ASSERT_TRUE(ctx.BeginRender());
      gpubufferUpdateRange(ctx, target, row.offset, row.size, data.data());
      ctx.EndRender();
    }
    EXPECT_EQ(read_back(target, row.offset, row.size), data);
    const uint32_t ring_used = gpuringGet(GpuRingKind::Staging).offset - ring_before;
    EXPECT_EQ(ring_used, row.path == Ring ? (row.size + 255) / 256 * 256 : 0u);
    EXPECT_EQ(log.count("Big buffer upload (UploadTarget). Pipeline stalled."), row.path == Chunked ? 1u : 0u);
    EXPECT_EQ(log.count("GPUFlushAndWaitIdle!"), row.path == Chunked ? 1u : 0u);  // one chunk
  }

  // A staging ring more than half full sends even a small-medium upload the chunked way.
  next_frame();
  {
    LogCapture log;
    std::vector<uint8_t> filler(24000001, 0x5A);
    gpuringAllocStaging(filler.data(), static_cast<uint32_t>(filler.size()));
    const std::vector<uint8_t> data = pattern(4096, 99);
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferUpdateRange(ctx, target, 0, data.size(), data.data());
    ctx.EndRender();
    EXPECT_EQ(read_back(target, 0, data.size()), data);
    EXPECT_NE(log.text().find("Pipeline stalled. 0.004MB (50.001% used)"), std::string::npos) << log.text();
  }

  // Host-visible buffers are written through the mapping: no context, no commands.
  GpuBuffer* staging = gpubufferCreateStaging("UploadStaging", 8192);
  const std::vector<uint8_t> data = pattern(3000, 7);
  GFXAPI::CommandContext closed;
  const uint32_t ring_before = gpuringGet(GpuRingKind::Staging).offset;
  gpubufferUpdateRange(closed, staging, 100, data.size(), data.data());
  EXPECT_EQ(read_back(staging, 100, data.size()), data);
  gpubufferUploadNow(staging, 5000, data.size(), data.data());
  EXPECT_EQ(read_back(staging, 5000, data.size()), data);
  // Large mapped writes stream past the cache: an odd offset and length keep head and tail.
  GpuBuffer* large_staging = gpubufferCreateStaging("UploadStagingLarge", 200000);
  const std::vector<uint8_t> large = pattern(100003, 9);
  gpubufferUploadNow(large_staging, 3, large.size(), large.data());
  EXPECT_EQ(read_back(large_staging, 3, large.size()), large);
  gpubufferRelease(large_staging);
  EXPECT_EQ(gpuringGet(GpuRingKind::Staging).offset, ring_before);

  // gpubufferUploadNow on a device-local buffer: a context of its own, submitted at once.
  const std::vector<uint8_t> now = pattern(5000, 8);
  gpubufferUploadNow(target, 64, now.size(), now.data());
  EXPECT_EQ(read_back(target, 64, now.size()), now);

  // Out of range: reported, nothing written anywhere.
  {
    LogCapture log;
    const std::vector<uint8_t> before = read_back(staging, 0, 8192);
    gpubufferUploadNow(staging, 8000, 200, data.data());
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferUpdateRange(ctx, target, 4000000, 16, data.data());
    ctx.EndRender();
    EXPECT_EQ(read_back(staging, 0, 8192), before);
    EXPECT_EQ(log.count("out of range"), 2u);
  }
  gpubufferRelease(staging);
  gpubufferRelease(target);
}

TEST_F(VulkanTest, UploadOf300MBGoesInThreeChunks) {
  constexpr uint64_t size = 300000000;
  GpuBuffer* target = gpubufferCreateGpuOnly("Big", size);
  ASSERT_NE(target, nullptr);
  std::vector<uint32_t> words(size / 4);
  std::iota(words.begin(), words.end(), 1u);
  LogCapture log;
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferUpdateRange(ctx, target, 0, size, words.data());
    ctx.EndRender();
  }
  EXPECT_EQ(log.count("GPUFlushAndWaitIdle!"), 3u);
  EXPECT_NE(log.text().find("Big buffer upload (Big). Pipeline stalled. 300.000MB (0.000% used)"), std::string::npos);
  // Either side of both chunk boundaries, and both ends.
  for (uint64_t at : {uint64_t{0}, uint64_t{127999992}, uint64_t{255999992}, size - 16}) {
    std::vector<uint8_t> bytes = read_back(target, at, 16);
    std::vector<uint8_t> expected(16);
    std::memcpy(expected.data(), reinterpret_cast<const uint8_t*>(words.data()) + at, 16);
    EXPECT_EQ(bytes, expected) << "at " << at;
  }
  // The internal staging buffer exists from the first upload on and stays.
  const std::vector<std::string> report = gpubufferMemoryReport();
  EXPECT_NE(std::find(report.begin(), report.end(), "gpubufferUpdateRange:InternalStaging     : 128000kB"),
            report.end());
  gpubufferRelease(target);
}

TEST_F(VulkanTest, CopiesAndFillsLandOnTheGpu) {
  GpuBuffer* a = gpubufferCreate("A", 256);
  GpuBuffer* b = gpubufferCreate("B", 128);
  for (int i = 0; i < 256; ++i) a->cpu_data[i] = static_cast<uint8_t>(i);

  // Both fresh, so both dirty: only the CPU copies move; B stays dirty and zero on the GPU.
  EXPECT_TRUE(gpubufferCopy(a, b));
  EXPECT_EQ(std::memcmp(b->cpu_data.get(), a->cpu_data.get(), 128), 0);
  EXPECT_TRUE(b->dirty);
  EXPECT_TRUE(all_zero(read_back(b, 0, 128)));

  // Uploaded and clean: the GPU copy happens too (min of the sizes), and B's flag stays clear.
  gpubufferUploadNow(a, 0, 256, a->cpu_data.get());
  a->dirty = false;
  b->dirty = false;
  EXPECT_TRUE(gpubufferCopy(a, b));
  EXPECT_FALSE(b->dirty);
  EXPECT_EQ(read_back(b, 0, 128), read_back(a, 0, 128));

  // Copy in a context, then fills with and without barrier, then a zero.
  GpuBuffer* c = gpubufferCreateGpuOnly("C", 64);
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferCopyInContext(ctx, a, 64, c);
    ctx.EndRender();
  }
  EXPECT_EQ(read_back(c, 0, 64), read_back(a, 0, 64));
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferFillRange(ctx, c, 8, 8, 0xA5A5A5A5u, true);
    gpubufferFillRange(ctx, c, 32, 4, 0x01020304u, false);
    ctx.EndRender();
  }
  std::vector<uint8_t> filled = read_back(c, 0, 64);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(filled[i], 0xA5) << i;
  EXPECT_EQ(filled[32], 0x04);
  EXPECT_EQ(filled[35], 0x01);
  EXPECT_EQ(filled[16], 16);  // untouched bytes keep the copy
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferFill(ctx, a, true);
    ctx.EndRender();
  }
  EXPECT_TRUE(all_zero(read_back(a, 0, 256)));
  gpubufferZero(c);
  EXPECT_TRUE(all_zero(read_back(c, 0, 64)));

  // A fill outside the buffer or misaligned, and a copy longer than its buffers: reported
  // and not recorded (the validation layer would fail the test otherwise).
  {
    LogCapture log;
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferFillRange(ctx, c, 60, 8, 1, true);
    gpubufferFillRange(ctx, c, 2, 4, 1, false);
    gpubufferCopyInContext(ctx, a, 200, c);
    ctx.EndRender();
    EXPECT_EQ(log.count("out of range or misaligned"), 2u);
    EXPECT_EQ(log.count("is out of range"), 1u);
    EXPECT_TRUE(all_zero(read_back(c, 0, 64)));
  }
  gpubufferRelease(a);
  gpubufferRelease(b);
  gpubufferRelease(c);
}

TEST_F(VulkanTest, RingsAlignAdvancePerFrameAndNeverWritePastTheirEnd) {
  const GpuTransientRing& constant = gpuringGet(GpuRingKind::Constant);
  const char* names[] = {"ConstBuffer 0", "StorageGPUVisibleBuffer 0", "IndirectGPUVisibleBuffer 0",
                         "StagingGPUVisibleBuffer 0"};
  const uint32_t sizes[] = {8000000, 8000000, 1000000, 48000000};
  for (uint32_t k = 0; k < GpuRingKindCount; ++k) {
    const GpuTransientRing& ring = gpuringGet(static_cast<GpuRingKind>(k));
    EXPECT_EQ(gpubufferFindAllocation(ring.buffers[0]->id)->name, names[k]);
    EXPECT_EQ(ring.size, sizes[k]);
    EXPECT_EQ(ring.index, 0u);
    EXPECT_EQ(ring.offset, 0u);
  }

  const std::vector<uint8_t> one = pattern(1, 1), many = pattern(257, 2);
  GpuTransientRange r1 = gpuringAllocConstant(one.data(), 1);
  GpuTransientRange r2 = gpuringAllocConstant(many.data(), 257);
  EXPECT_EQ(r1.buffer, constant.buffers[0]);
  EXPECT_EQ(r1.offset, 0u);
  EXPECT_EQ(r2.offset, 256u);
  EXPECT_EQ(r2.size, 257u);
  EXPECT_EQ(constant.offset, 768u);
  EXPECT_EQ(read_back(r2.buffer, r2.offset, 257), many);
  GpuTransientRange indirect = gpuringAllocIndirect(20);
  EXPECT_EQ(indirect.buffer, gpuringGet(GpuRingKind::Indirect).buffers[0]);
  EXPECT_EQ(gpuringGet(GpuRingKind::Indirect).offset, 256u);

  // Full: the allocation gets a buffer of its own; the ring's last bytes stay intact.
  LogCapture log;
  std::vector<uint8_t> tail = pattern(8000000 - 768 - 1000, 3);
  GpuTransientRange last = gpuringAllocConstant(tail.data(), static_cast<uint32_t>(tail.size()));
  const uint32_t offset_when_full = constant.offset;
  const std::vector<uint8_t> extra = pattern(5000, 4);
  GpuTransientRange own = gpuringAllocConstant(extra.data(), 5000);
  GpuTransientRange own2 = gpuringAllocConstant(extra.data(), 3000);
  EXPECT_NE(own.buffer, constant.buffers[0]);
  EXPECT_NE(own.buffer, nullptr);
  EXPECT_EQ(own.offset, 0u);
  EXPECT_EQ(read_back(own.buffer, 0, 5000), extra);
  EXPECT_EQ(read_back(last.buffer, last.offset, tail.size()), tail);
  EXPECT_EQ(constant.offset, offset_when_full);
  EXPECT_EQ(gpubufferFindAllocation(own.buffer->id)->name, "ConstBuffer 0:Overflow");
  EXPECT_EQ(log.count("Transient ring ConstBuffer 0 is full (7999232 of 8000000 bytes used)"), 1u);  // once a frame
  // The indirect ring overflows the same way, without copying.
  GpuTransientRange big_indirect = gpuringAllocIndirect(1000001);
  EXPECT_NE(big_indirect.buffer, gpuringGet(GpuRingKind::Indirect).buffers[0]);
  EXPECT_EQ(big_indirect.size, 1000001u);

  // Frames: offset back to 0 in the next buffer; the overflow buffers go when their slot returns.
  const int32_t own_id = own.buffer->id, own2_id = own2.buffer->id;
  next_frame();
  EXPECT_EQ(constant.index, 1u);
  EXPECT_EQ(constant.offset, 0u);
  EXPECT_EQ(gpuringAllocConstant(one.data(), 1).buffer, constant.buffers[1]);
  next_frame();
  EXPECT_EQ(constant.index, 2u);
  EXPECT_NE(gpubufferFindAllocation(own_id), nullptr);
  next_frame();
  EXPECT_EQ(constant.index, 0u);
  EXPECT_EQ(gpubufferFindAllocation(own_id), nullptr);
  EXPECT_EQ(gpubufferFindAllocation(own2_id), nullptr);
  for (uint32_t k = 0; k < GpuRingKindCount; ++k) EXPECT_EQ(gpuringGet(static_cast<GpuRingKind>(k)).index, 0u);
}

TEST_F(VulkanTest, ReleasedBufferIsDestroyedAtTheThirdBeginFrame) {
  GpuBuffer* buffer = gpubufferCreate("Released", 64);
  const int32_t id = buffer->id;
  gpubufferRelease(buffer);
  next_frame();
  // Still usable by work recorded in flight: the validation layer checks the handle.
  const GpuBufferAllocation* record = gpubufferFindAllocation(id);
  ASSERT_NE(record, nullptr);
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    ctx.FillBuffer(id, 0, 64, 9);
    ctx.EndRender();
  }
  next_frame();
  EXPECT_NE(gpubufferFindAllocation(id), nullptr);
  next_frame();
  EXPECT_EQ(gpubufferFindAllocation(id), nullptr);
}

TEST_F(VulkanTest, MemoryReportListsTheRingsAndTheTotal) {
  GpuBuffer* buffer = gpubufferCreate("ReportedBuffer", 100000);
  const std::vector<std::string> lines = gpubufferMemoryReport();
  ASSERT_EQ(lines.size(), 14u);  // 12 ring buffers, the buffer, the total
  EXPECT_EQ(lines[0], "ReportedBuffer                           : 100kB");
  EXPECT_EQ(lines[1], "IndirectGPUVisibleBuffer 0               : 1000kB");
  EXPECT_EQ(lines[4].substr(0, 11), "ConstBuffer");
  EXPECT_EQ(lines[12], "StagingGPUVisibleBuffer 2                : 48000kB");
  EXPECT_EQ(lines[13], "TOTAL                                    : 0.195GB");
  gpubufferRelease(buffer);
}

TEST_F(VulkanTest, BindingsOverTheDeviceLimitsAreReported) {
  const VkPhysicalDeviceLimits& limits = vulkanState().device->properties.limits;
  // lavapipe: storage buffers bind at most 128 MiB, uniform buffers 64 KiB.
  EXPECT_EQ(limits.maxStorageBufferRange, 134217728u);
  EXPECT_EQ(limits.maxUniformBufferRange, 65536u);
  LogCapture log;
  struct Row {
    VkDescriptorType type;
    uint64_t range;
    bool accepted;
  } rows[] = {
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 134217728, true},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 134217729, false},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, GpuPoolSize, false},  // the whole pool cannot bind here
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 65536, true},
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 65537, false},
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, GpuPoolSize, true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(gpubufferCheckBindingRange(row.type, row.range, "buff_test"), row.accepted) << row.range;
  EXPECT_NE(log.text().find("Binding buff_test: a storage buffer range of 512000000 bytes is over the device limit "
                            "of 134217728 bytes; not bound"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.count("a uniform buffer range of 65537 bytes is over the device limit of 65536 bytes"), 1u);
}

}  // namespace
