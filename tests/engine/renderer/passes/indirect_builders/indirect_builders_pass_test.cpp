// The indirect builders on lavapipe with validation on: the records each builder writes,
// read back and compared with what the counts in the source mean; records outside the
// bound output range and counts outside the bound source; the device's group-count
// clamp; instance counts from a set's block, the default set's CPU block and the
// one-instance ring block; nothing recorded when the programs cannot be built.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "system/vulkan/vulkan_device.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;
using testsupport::words_of;
using Words = std::vector<uint32_t>;

constexpr uint32_t kUntouched = 0xEEEEEEEEu;  // what output buffers hold before a builder runs
constexpr uint32_t kElementsWords = 5;        // a draw-elements record
constexpr uint32_t kArraysWords = 4;          // a draw-arrays record
constexpr uint32_t kDispatchWords = 3;        // a dispatch record
// Surfaces of the test geometry and the instances of the test set.
const uint32_t kTriangles[] = {5, 0, 7};
constexpr uint32_t kVertices = 9;
constexpr uint32_t kInstances = 4;

Words untouched(uint32_t words) { return Words(words, kUntouched); }

Words elements_record(uint32_t index_count, uint32_t instances, uint32_t first_index) {
  return {index_count, instances, first_index, 0, 0};
}

Words join(std::initializer_list<Words> parts) {
  Words out;
  for (const Words& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class IndirectBuilders : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    ASSERT_TRUE(indirectBuildersSetup());

    geometry_ = geomCreate(kVertices, 1, 0, 3, {BuiltinVertexAttributes[VTX_COORDS]});
    ASSERT_NE(geometry_, nullptr);
    for (uint32_t i = 0; i < 3; ++i) geometry_->surfaces[i]->Resize(kTriangles[i]);
    geomUpload(geometry_, 0, kVertices);

    // A set whose generator has written four instances.
    set_ = instancing_create_buffers(kInstances);
    set_->params.instance_count = kInstances;
    gpubufferUploadNow(set_->params_buffer, 0, sizeof(InstanceParams), &set_->params);
  }
  void TearDown() override {
    instancing_destroy_buffers(set_);
    geomDestroy(geometry_);
    for (GpuBuffer* buffer : buffers_) gpubufferRelease(buffer);
    ShaderScratchVulkanTest::TearDown();
  }

  // A buffer of the words, or of `words` untouched words.
  GpuBuffer* Buffer(const Words& contents) {
    GpuBuffer* buffer = gpubufferCreate("Test", contents.size() * 4);
    std::memcpy(buffer->cpu_data.get(), contents.data(), contents.size() * 4);
    gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
    buffers_.push_back(buffer);
    return buffer;
  }
  GpuBuffer* Output(uint32_t words) { return Buffer(untouched(words)); }

  // A header as the allocator leaves it for a GPU-allocated geometry: surfaces' indices
  // from index_offset on, one after the other.
  GpuBuffer* AllocatedHeader(uint32_t index_offset) {
    GeometryHeader header = geomBuildHeader(*geometry_);
    header.index_offset = index_offset;
    Words words(sizeof(header) / 4);
    std::memcpy(words.data(), &header, sizeof(header));
    return Buffer(words);
  }

  // Runs the builders inside one outer context, handed to them as a frame's recording
  // would.
  static void Record(const std::function<void(GFXAPI::CommandContext&)>& builders) {
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    builders(frame);
    frame.EndRender();
  }

  BufferBinding SetParams() const { return set_->params_binding; }
  BufferBinding Header() const { return BufferBinding::Whole(geometry_->header); }

  GeometryInformation* geometry_ = nullptr;
  InstancingBuffers* set_ = nullptr;
  std::vector<GpuBuffer*> buffers_;
};

TEST_F(IndirectBuilders, TrianglesWriteOneRecordPerSurface) {
  struct Row {
    const char* name;
    bool allocated_header;       // else the CPU geometry's header
    int32_t last_surface;
    uint32_t records_bound;      // output range, in records
    Words expected;              // the output buffer of three records afterwards
  } rows[] = {
      {"CPU geometry, surfaces 0 to 2", false, 2, 3,
       join({elements_record(15, 4, 0), elements_record(0, 4, 0), elements_record(21, 4, 0)})},
      {"GPU-allocated header: first indices follow the earlier surfaces", true, 2, 3,
       join({elements_record(15, 4, 1000), elements_record(0, 4, 1015), elements_record(21, 4, 1015)})},
      {"surfaces 0 to 1 leave record 2", false, 1, 3,
       join({elements_record(15, 4, 0), elements_record(0, 4, 0), untouched(kElementsWords)})},
      {"a range of one record with n = 2 writes nothing after it", false, 2, 1,
       join({elements_record(15, 4, 0), untouched(2 * kElementsWords)})},
      {"past the header's 64 surfaces: 64 records at most", false, 1000, 3,
       join({elements_record(15, 4, 0), elements_record(0, 4, 0), elements_record(21, 4, 0)})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GpuBuffer* output = Output(3 * kElementsWords);
    const BufferBinding header = row.allocated_header ? BufferBinding::Whole(AllocatedHeader(1000)) : Header();
    Record([&](GFXAPI::CommandContext& ctx) {
      indirectBuildersRecord(ctx, {.builder = IndirectBuilder::DrawTrianglesFromGeometry,
                                   .output = BufferBinding(output, row.records_bound * kElementsWords * 4, 0),
                                   .instance_params = SetParams(),
                                   .geometry = header,
                                   .surface_index = row.last_surface});
    });
    EXPECT_EQ(words_of(read_gpu_buffer(output)), row.expected);
  }
}

// The one-instance blocks a consumer without instances binds: the default set's CPU
// block and the ring block both draw one instance.
TEST_F(IndirectBuilders, InstanceCountComesFromTheBoundBlock) {
  BufferBindingMap defaults;
  instancing_bind_default_buffers(defaults, "");
  struct Row {
    const char* name;
    BufferBinding params;
    uint32_t instances;
  } rows[] = {
      {"instance set", SetParams(), kInstances},
      {"default set", defaults["InstanceParamsBuffer"], 1},
      {"single-instance block", instancing_single_instance_params(), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GpuBuffer* output = Output(kElementsWords);
    Record([&](GFXAPI::CommandContext& ctx) {
      indirectBuildersRecord(ctx, {.builder = IndirectBuilder::DrawTrianglesFromGeometry,
                                   .output = BufferBinding::Whole(output),
                                   .instance_params = row.params,
                                   .geometry = Header(),
                                   .surface_index = 0});
    });
    EXPECT_EQ(words_of(read_gpu_buffer(output)), elements_record(15, row.instances, 0));
  }
}

// The ray-marcher's use: record i from the header's word 44 + i; then what a count the
// source does not hold, and a record the output does not hold, do.
TEST_F(IndirectBuilders, DrawElementsFromBufferTurnsCountsIntoIndices) {
  GpuBuffer* output = Output(4 * kElementsWords);
  Record([&](GFXAPI::CommandContext& ctx) {
    for (int32_t i = 0; i < 3; ++i)
      indirectBuildersRecord(ctx, {.builder = IndirectBuilder::DrawElementsFromBuffer,
                                   .output = BufferBinding(output, 3 * kElementsWords * 4, 0),
                                   .instance_params = SetParams(),
                                   .record_index = i,
                                   .source = geometry_->header,
                                   .source_word = static_cast<int32_t>(kHeaderTriangleCountWord) + i});
  });
  EXPECT_EQ(words_of(read_gpu_buffer(output)),
            join({elements_record(15, 4, 0), elements_record(0, 4, 0), elements_record(21, 4, 0),
                  untouched(kElementsWords)}));

  GpuBuffer* more = Output(3 * kElementsWords);
  GpuBuffer* source = Buffer({7, 8});
  Record([&](GFXAPI::CommandContext& ctx) {
    const BufferBinding two(more, 2 * kElementsWords * 4, 0);
    auto elements = [&](int32_t record, int32_t word) {
      indirectBuildersRecord(ctx, {.builder = IndirectBuilder::DrawElementsFromBuffer,
                                   .output = two,
                                   .instance_params = SetParams(),
                                   .record_index = record,
                                   .source = source,
                                   .source_word = word});
    };
    elements(0, 1);  // 8 triangles
    elements(1, 2);  // past the source: 0
    elements(2, 0);  // past the output
  });
  EXPECT_EQ(words_of(read_gpu_buffer(more)),
            join({elements_record(24, 4, 0), elements_record(0, 4, 0), untouched(kElementsWords)}));
}

TEST_F(IndirectBuilders, PointsDrawTheHeadersVertices) {
  GpuBuffer* output = Output(2 * kArraysWords);
  Record([&](GFXAPI::CommandContext& ctx) {
    indirectBuildersRecord(ctx, {.builder = IndirectBuilder::DrawPointsFromGeometry,
                                 .output = BufferBinding(output, kArraysWords * 4, 0),
                                 .instance_params = SetParams(),
                                 .geometry = Header()});
  });
  EXPECT_EQ(words_of(read_gpu_buffer(output)), join({{kVertices, kInstances, 0, 0}, untouched(kArraysWords)}));
}

TEST_F(IndirectBuilders, DispatchesTakeOneGroupPer64Items) {
  const uint32_t limit = vulkanState().device->properties.limits.maxComputeWorkGroupCount[0];
  GpuBuffer* source = Buffer({130, 0, 64, 65, 0xFFFFFFFFu});
  struct Row {
    const char* name;
    bool transformed;  // else from buffer
    int32_t source_word;
    uint32_t groups;
  } rows[] = {
      {"130 items", false, 0, 3},
      {"none", false, 1, 0},
      {"64 items", false, 2, 1},
      {"65 items", false, 3, 2},
      {"more groups than the device allows", false, 4, limit},
      {"a count past the source", false, 5, 0},
      {"transformed geometry, 130 items", true, 0, 3},
      {"transformed geometry, clamped", true, 4, limit},
      {"transformed geometry, past the source", true, 99, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GpuBuffer* output = Output(3 * kDispatchWords);
    Record([&](GFXAPI::CommandContext& ctx) {
      const BufferBinding two(output, 2 * kDispatchWords * 4, 0);
      auto dispatch = [&](IndirectBuilder builder, int32_t record) {
        indirectBuildersRecord(ctx, {.builder = builder,
                                     .output = two,
                                     .instance_params = SetParams(),
                                     .record_index = record,
                                     .source = source,
                                     .source_word = row.source_word});
      };
      if (row.transformed) {
        dispatch(IndirectBuilder::DispatchFromTransformedGeometry, 0);
      } else {
        dispatch(IndirectBuilder::DispatchFromBuffer, 1);
        dispatch(IndirectBuilder::DispatchFromBuffer, 2);  // past the output
      }
    });
    const Words record = {row.groups, 1, 1};
    const Words expected = row.transformed ? join({record, untouched(2 * kDispatchWords)})
                                           : join({untouched(kDispatchWords), record, untouched(kDispatchWords)});
    EXPECT_EQ(words_of(read_gpu_buffer(output)), expected);
  }
}

// The usual output: a range of the frame's indirect ring, read through its mapping,
// then consumed by an indirect dispatch without validation errors.
TEST_F(IndirectBuilders, RecordsInTheIndirectRing) {
  const GpuTransientRange range = gpuringAllocIndirect(3 * kElementsWords * 4);
  ASSERT_NE(range.buffer, nullptr);
  const GpuTransientRange dispatch = gpuringAllocIndirect(kDispatchWords * 4);
  GpuBuffer* source = Buffer({130});
  Record([&](GFXAPI::CommandContext& ctx) {
    indirectBuildersRecord(ctx, {.builder = IndirectBuilder::DrawTrianglesFromGeometry,
                                 .output = range,
                                 .instance_params = SetParams(),
                                 .geometry = Header(),
                                 .surface_index = 2});
    indirectBuildersRecord(ctx, {.builder = IndirectBuilder::DispatchFromBuffer,
                                 .output = dispatch,
                                 .instance_params = SetParams(),
                                 .record_index = 0,
                                 .source = source,
                                 .source_word = 0});
  });
  GFXAPI::CommandContext idle;
  idle.BeginRender();
  idle.EndRenderFlush();
  const GpuBufferAllocation* record = gpubufferFindAllocation(range.buffer->id);
  ASSERT_TRUE(record && record->mapped);
  Words words(3 * kElementsWords);
  std::memcpy(words.data(), static_cast<const uint8_t*>(record->mapped) + range.offset, words.size() * 4);
  EXPECT_EQ(words, join({elements_record(15, 4, 0), elements_record(0, 4, 0), elements_record(21, 4, 0)}));
  Words groups(kDispatchWords);
  std::memcpy(groups.data(), static_cast<const uint8_t*>(record->mapped) + dispatch.offset, groups.size() * 4);
  EXPECT_EQ(groups, (Words{3, 1, 1}));
}

class IndirectBuildersAlone : public testsupport::ShaderScratchVulkanTest {
 protected:
  void LinkShaders() {
    testsupport::link_source_shaders(dir_);
  }
  // One dispatch record built from a count of 130; the record read back.
  static Words DispatchRecord() {
    GpuBuffer* output = gpubufferCreate("Test", 12);
    const Words before = {kUntouched, kUntouched, kUntouched};
    gpubufferUploadNow(output, 0, 12, before.data());
    GpuBuffer* source = gpubufferCreate("Source", 4);
    const uint32_t count = 130;
    gpubufferUploadNow(source, 0, 4, &count);
    {
      GFXAPI::CommandContext frame;
      frame.BeginRender();
      indirectBuildersRecord(frame, {.builder = IndirectBuilder::DispatchFromBuffer,
                                     .output = BufferBinding::Whole(output),
                                     .instance_params = instancing_single_instance_params(),
                                     .source = source});
      frame.EndRender();
    }
    Words words = words_of(read_gpu_buffer(output));
    gpubufferRelease(output);
    gpubufferRelease(source);
    return words;
  }
};

// The programs belong to the device: the next device builds them again, from the files
// it finds then (here none, so its builders record nothing).
TEST_F(IndirectBuildersAlone, ProgramsGoWithTheDevice) {
  LinkShaders();
  EXPECT_TRUE(indirectBuildersSetup());
  EXPECT_EQ(DispatchRecord(), (Words{3, 1, 1}));
  vkDeviceWaitIdle(vulkanState().device->logical_device);
  GFXAPI::ResetDeviceContext();
  fs::remove(dir_ / "assets" / "shaders");
  ASSERT_TRUE(GFXAPI::InitDeviceContext());
  EXPECT_FALSE(indirectBuildersSetup());
  EXPECT_EQ(DispatchRecord(), untouched(kDispatchWords));
}

TEST_F(IndirectBuildersAlone, RecordNothingWhenTheProgramsCannotBeBuilt) {
  EXPECT_FALSE(indirectBuildersSetup());  // no shader files in this scratch folder
  EXPECT_EQ(DispatchRecord(), untouched(kDispatchWords));
}

}  // namespace
