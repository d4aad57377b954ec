// Instance sets on lavapipe with validation on: what creation and reallocation leave in
// the buffers and the parameter block (read back), which resizes keep the buffers, the
// names a set binds under, the default set as a shader reads it through its bindings
// (the parameter block arriving as CPU data in the uniform block), the one-instance
// block in the constant ring, and the default set going with the device.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/shader/shader_types.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "system/vulkan/vulkan_device.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;
using testsupport::words_of;

std::vector<uint32_t> words_of_params(const InstanceParams& params) {
  std::vector<uint32_t> words(4);
  std::memcpy(words.data(), &params, sizeof(params));
  return words;
}

// Copies what a consumer sees of instance 0 of the bound set into ProbeOutput: the
// parameter block, the transform rows, the packed colour, the hash and the card.
constexpr const char* kInstanceProbe = R"(#version 460
#include <shaders/materials/commons.glsl>
layout (local_size_x = 1) in;
layout (std430) buffer ProbeOutput { uint probe[]; };
void main()
{
	probe[0] = uint(instance_params.buffer_capacity);
	probe[1] = uint(instance_params.stride);
	probe[2] = uint(instance_params.indices_per_instance);
	probe[3] = uint(instance_params.instance_count);
	InstanceTransform t = instance_transforms[0];
	vec4 rows[3] = vec4[](t.m0, t.m1, t.m2);
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 4; c++)
			probe[4 + r * 4 + c] = floatBitsToUint(rows[r][c]);
	probe[16] = instance_colors[0].x;
	probe[17] = instance_colors[0].y;
	probe[18] = instance_hash[0];
	probe[19] = instance_flipbook_card[0];
}
)";
constexpr uint32_t kProbeWords = 20;

class InstancingBuffersTest : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
  }
  void TearDown() override {
    for (InstancingBuffers* set : sets_) instancing_destroy_buffers(set);
    ShaderScratchVulkanTest::TearDown();
  }
  InstancingBuffers* Create(uint32_t count) {
    sets_.push_back(instancing_create_buffers(count));
    return sets_.back();
  }
  // The block as the GPU holds it.
  static std::vector<uint32_t> GpuParams(const InstancingBuffers* set) {
    return words_of(read_gpu_buffer(set->params_buffer));
  }
  static bool AllZero(const GpuBuffer* buffer) {
    for (uint8_t byte : read_gpu_buffer(buffer))
      if (byte != 0) return false;
    return true;
  }
  // Runs the probe over the bindings; the words it wrote.
  std::vector<uint32_t> Probe(BufferBindingMap bindings) {
    std::unique_ptr<ShaderProgram> program = shaderCreateComputeProgram(
        shaderBuildGenericFromString("instance_probe", kInstanceProbe, SHADER_STAGE_COMPUTE, {}));
    EXPECT_TRUE(program && program->failed == 0);
    GpuBuffer* output = gpubufferCreate("ProbeOutput", kProbeWords * 4);
    bindings["ProbeOutput"] = BufferBinding::Whole(output);
    {
      GFXAPI::CommandContext ctx;
      EXPECT_TRUE(ctx.BeginRenderCompute(program.get()));
      ctx.BindBuffers(bindings);
      ctx.Dispatch(1, 1, 1);
      ctx.EndRender();
    }
    std::vector<uint32_t> words = words_of(read_gpu_buffer(output));
    gpubufferRelease(output);
    return words;
  }

  std::vector<InstancingBuffers*> sets_;
};

TEST_F(InstancingBuffersTest, NewSetsAreZeroWithTheirCountInTheBlock) {
  for (uint32_t count : {1u, 5u, 0u}) {
    SCOPED_TRACE(testing::Message() << count << " instances");
    InstancingBuffers* set = Create(count);
    const uint32_t capacity = count ? count : 1;  // zero-byte buffers never reach the device
    EXPECT_EQ(set->count, count);
    EXPECT_EQ(set->capacity, capacity);
    ASSERT_TRUE(set->transforms && set->colors && set->hash && set->flipbook_card && set->params_readback);
    EXPECT_EQ(set->transforms->size, capacity * 48u);
    EXPECT_EQ(set->colors->size, capacity * 8u);
    EXPECT_EQ(set->hash->size, capacity * 4u);
    EXPECT_EQ(set->flipbook_card->size, capacity * 4u);
    EXPECT_EQ(set->params_readback->size, 16u);
    for (const GpuBuffer* buffer : {set->transforms, set->colors, set->hash, set->flipbook_card})
      EXPECT_TRUE(AllZero(buffer));
    const std::vector<uint32_t> block = {count, 3, 0, 0};
    EXPECT_EQ(words_of_params(set->params), block);
    EXPECT_EQ(GpuParams(set), block);
    EXPECT_EQ(set->params_binding.Buffer(), set->params_buffer);
    EXPECT_EQ(set->params_binding.size, 16u);
    EXPECT_EQ(set->params_binding.offset, 0);
  }
}

// Each row starts from a set of 100 whose generator has written instances into its
// buffers and its count into the block.
TEST_F(InstancingBuffersTest, ResizeKeepsOrReplacesTheBuffersByTheRule) {
  struct Row {
    uint32_t count;
    bool reallocate;
    uint32_t capacity;
  } rows[] = {{100, false, 100}, {25, false, 100}, {24, true, 26}, {101, true, 111}, {0, false, 100}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "asked " << row.count);
    InstancingBuffers* set = Create(100);
    const InstanceParams written{100, 3, 0, 77};
    set->params = written;
    gpubufferUploadNow(set->params_buffer, 0, 16, &written);
    std::memset(set->hash->cpu_data.get(), 0x5A, set->hash->size);
    gpubufferUploadNow(set->hash, 0, set->hash->size, set->hash->cpu_data.get());
    const GpuBuffer* old_transforms = set->transforms;
    const GpuBuffer* old_hash = set->hash;
    const GpuBuffer* params_buffer = set->params_buffer;
    const GpuBuffer* readback = set->params_readback;

    instancing_resize_buffers(set, row.count);

    EXPECT_EQ(set->count, row.count);
    EXPECT_EQ(set->capacity, row.capacity);
    EXPECT_EQ(set->params_buffer, params_buffer);  // these two survive reallocations
    EXPECT_EQ(set->params_readback, readback);
    ASSERT_TRUE(set->transforms && set->colors && set->hash && set->flipbook_card);
    if (row.reallocate) {
      EXPECT_EQ(set->transforms->size, row.capacity * 48u);
      EXPECT_EQ(set->colors->size, row.capacity * 8u);
      EXPECT_EQ(set->hash->size, row.capacity * 4u);
      EXPECT_EQ(set->flipbook_card->size, row.capacity * 4u);
      for (const GpuBuffer* buffer : {set->transforms, set->colors, set->hash, set->flipbook_card})
        EXPECT_TRUE(AllZero(buffer));
      const std::vector<uint32_t> block = {row.count, 3, 0, 0};
      EXPECT_EQ(words_of_params(set->params), block);
      EXPECT_EQ(GpuParams(set), block);
    } else {
      EXPECT_EQ(set->transforms, old_transforms);
      EXPECT_EQ(set->hash, old_hash);
      EXPECT_EQ(read_gpu_buffer(set->hash)[0], 0x5A);
      EXPECT_EQ(words_of_params(set->params), words_of_params(written));  // the generator's block is left alone
      EXPECT_EQ(GpuParams(set), words_of_params(written));
    }
  }
}

TEST_F(InstancingBuffersTest, BindsTheFiveNamesAfterThePrefix) {
  InstancingBuffers* set = Create(3);
  const char* names[] = {"InstanceParamsBuffer", "InstanceTransformBuffer", "InstanceColorBuffer",
                         "InstanceHashBuffer", "InstanceFlipbookCardBuffer"};
  for (const std::string prefix : {"", "P"}) {
    SCOPED_TRACE("prefix '" + prefix + "'");
    BufferBindingMap bindings;
    bindings[prefix + "InstanceHashBuffer"] = BufferBinding(nullptr, 4, 0);  // overwritten
    bindings["Other"] = BufferBinding(nullptr, 8, 0);                        // kept
    instancing_bind_buffers(set, bindings, prefix);
    std::set<std::string> expected = {"Other"};
    for (const char* name : names) expected.insert(prefix + name);
    std::set<std::string> got;
    for (const auto& entry : bindings) got.insert(entry.first);
    EXPECT_EQ(got, expected);
    const GpuBuffer* buffers[] = {set->transforms, set->colors, set->hash, set->flipbook_card};
    EXPECT_EQ(bindings[prefix + names[0]].Buffer(), set->params_buffer);
    for (int i = 0; i < 4; ++i) {
      const BufferBinding& binding = bindings[prefix + names[i + 1]];
      EXPECT_EQ(binding.source, buffers[i]) << names[i + 1];
      EXPECT_EQ(binding.size, buffers[i]->size) << names[i + 1];
      EXPECT_EQ(binding.offset, 0) << names[i + 1];
    }
  }
}

TEST_F(InstancingBuffersTest, DefaultSetIsOneWhiteInstanceAtTheIdentity) {
  BufferBindingMap bindings;
  instancing_bind_default_buffers(bindings, "");
  const InstancingBuffers* set = instancing_default_buffers();
  ASSERT_NE(set, nullptr);
  // Its parameter block is CPU data, {1, 0, 0, 1} as written; its own GPU block is not bound.
  const BufferBinding params = bindings["InstanceParamsBuffer"];
  ASSERT_TRUE(params.IsCpuData());
  ASSERT_EQ(params.size, 16u);
  std::vector<uint32_t> cpu_block(4);
  std::memcpy(cpu_block.data(), params.source, 16);
  EXPECT_EQ(cpu_block, (std::vector<uint32_t>{1, 0, 0, 1}));
  EXPECT_EQ(GpuParams(set), (std::vector<uint32_t>{1, 3, 0, 0}));

  // What a shader reads through the bindings.
  const std::vector<uint32_t> probe = Probe(bindings);
  ASSERT_EQ(probe.size(), kProbeWords);
  const uint32_t one = 0x3F800000;  // 1.0f
  const std::vector<uint32_t> expected = {1, 0, 0, 1,                  // the block
                                          one, 0, 0, 0, 0, one, 0, 0, 0, 0, one, 0,  // identity rows
                                          0x3C003C00, 0x3C003C00,      // four half-float 1.0
                                          0, 0};                       // hash, card
  EXPECT_EQ(probe, expected);

  // Built once: a second bind uses the same set.
  BufferBindingMap again;
  instancing_bind_default_buffers(again, "P");
  EXPECT_EQ(instancing_default_buffers(), set);
  EXPECT_EQ(again["PInstanceTransformBuffer"].source, set->transforms);
}

TEST_F(InstancingBuffersTest, DefaultSetGoesWithTheDevice) {
  instancing_init_default_buffers();
  ASSERT_NE(instancing_default_buffers(), nullptr);
  vkDeviceWaitIdle(vulkanState().device->logical_device);  // as the device's shutdown does
  GFXAPI::ResetDeviceContext();
  EXPECT_EQ(instancing_default_buffers(), nullptr);
  ASSERT_TRUE(GFXAPI::InitDeviceContext());
  BufferBindingMap bindings;
  instancing_bind_default_buffers(bindings, "");
  ASSERT_NE(instancing_default_buffers(), nullptr);
  const std::vector<uint32_t> probe = Probe(bindings);
  ASSERT_EQ(probe.size(), kProbeWords);
  EXPECT_EQ(probe[3], 1u);
  EXPECT_EQ(probe[4], 0x3F800000u);
}

// 2,796,203 transforms are 134,217,744 bytes, past lavapipe's 128 MiB storage range: the
// graphics layer's binding check refuses the name and the dispatch is skipped.
TEST_F(InstancingBuffersTest, TransformsPastTheStorageRangeAreRefused) {
  const uint32_t limit = vulkanState().device->properties.limits.maxStorageBufferRange;
  const uint32_t count = limit / sizeof(InstanceTransform) + 1;
  InstancingBuffers* set = Create(count);
  ASSERT_NE(set->transforms, nullptr);
  BufferBindingMap bindings;
  instancing_bind_buffers(set, bindings, "");
  const std::vector<uint32_t> probe = Probe(bindings);
  EXPECT_EQ(probe, std::vector<uint32_t>(kProbeWords, 0u));  // nothing ran
  const std::string refusal = "Binding InstanceTransformBuffer: a storage buffer range of " +
                              std::to_string(uint64_t{count} * sizeof(InstanceTransform)) +
                              " bytes is over the device limit of " + std::to_string(limit) + " bytes; not bound";
  EXPECT_EQ(Count(Log(), refusal), 1) << Log();
}

TEST_F(InstancingBuffersTest, SingleInstanceBlockLiesInTheConstantRing) {
  const GpuTransientRange first = instancing_single_instance_params();
  const GpuTransientRange second = instancing_single_instance_params();
  ASSERT_NE(first.buffer, nullptr);
  EXPECT_EQ(first.buffer, gpuringGet(GpuRingKind::Constant).buffers[gpuringGet(GpuRingKind::Constant).index]);
  EXPECT_EQ(first.size, 16u);
  EXPECT_EQ(first.offset % 256, 0u);
  EXPECT_EQ(second.offset, first.offset + 256);
  // The ring is host-visible: read through its mapping.
  const GpuBufferAllocation* record = gpubufferFindAllocation(first.buffer->id);
  ASSERT_TRUE(record && record->mapped);
  for (const GpuTransientRange& range : {first, second}) {
    std::vector<uint32_t> words(4);
    std::memcpy(words.data(), static_cast<const uint8_t*>(record->mapped) + range.offset, 16);
    EXPECT_EQ(words, (std::vector<uint32_t>{1, 3, 0, 1}));
  }
}

}  // namespace
