// Compute passes on lavapipe with validation on: programs built from GLSL, resources
// bound by the names the shaders use, pipelines found again in the cache, incomplete
// bindings reported and their dispatches skipped, layouts derived from reflection.
// Every result is read back from the GPU.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/default_textures.h"
#include "engine/api/grd_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_dirs.h"
#include "support/vulkan_fixture.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"
#include "support/texture_gpu_util.h"

namespace {

using testsupport::fill_gpu_buffer;
using testsupport::read_gpu_words;
using GFXAPI::CommandContext;

// Writes a storage buffer (from a uniform block) and a storage image, 8 x 8 invocations.
const char* kWriter = R"(#version 460
layout(local_size_x = 4, local_size_y = 4) in;
layout(std430) buffer OutValues { uint values[]; };
layout(std140) uniform Params { uint scale; uint bias; };
layout(rgba8) uniform writeonly image2D imOutput;
void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  uint i = p.y * 8u + p.x;
  values[i] = i * scale + bias;
  imageStore(imOutput, ivec2(p), vec4(float(p.x), float(p.y), float(i), 255.0) / 255.0);
}
)";

// Samples what the writer stored.
const char* kReader = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(std430) buffer Copied { uint copied[]; };
uniform sampler2D s_Input;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  copied[p.y * 8 + p.x] = uint(round(texelFetch(s_Input, p, 0).b * 255.0));
}
)";

const char* kCounter = R"(#version 460
layout(local_size_x = 8) in;
layout(std430) buffer Counter { uint count; };
void main() { atomicAdd(count, 1u); }
)";

constexpr uint32_t kSentinel = 0xDEADBEEFu;

class ComputePasses : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
  }
  void TearDown() override {
    // Programs hold stages only; pipelines go with the device.
    programs_.clear();
    ShaderScratchVulkanTest::TearDown();
  }

  ShaderProgram* Compute(const std::string& name, const std::string& source, bool must_build = true) {
    programs_.push_back(
        shaderCreateComputeProgram(shaderBuildGenericFromString(name, source, SHADER_STAGE_COMPUTE, {})));
    ShaderProgram* program = programs_.back().get();
    EXPECT_NE(program, nullptr);
    if (program && must_build) {
      EXPECT_EQ(program->failed, 0u) << name;
    }
    return program;
  }

  std::vector<std::unique_ptr<ShaderProgram>> programs_;
};

TEST_F(ComputePasses, WritesABufferAndAnImageBoundByNameAndTheNextPassSamplesIt) {
  ShaderProgram* writer = Compute("writer", kWriter);
  ShaderProgram* reader = Compute("reader", kReader);
  ASSERT_TRUE(writer && reader);
  GpuBuffer* values = gpubufferCreate("Values", 64 * 4);
  GpuBuffer* copied = gpubufferCreate("Copied", 64 * 4);
  GFXAPI::Texture* image = txtCreate("Output", GFXAPI::TEXTURE_KIND_2D, 8, 8, GFXAPI::IMG_RGBA8);
  ASSERT_TRUE(values && copied && image);
  struct {
    uint32_t scale, bias, pad[2];
  } params{3, 5, {0, 0}};

  {
    CommandContext frame;  // both passes go to the GPU in its one command buffer
    ASSERT_TRUE(frame.BeginRender());
    {
      CommandContext pass;
      ASSERT_TRUE(pass.BeginRenderCompute(writer));
      BufferBindingMap buffers;
      buffers["OutValues"] = BufferBinding::Whole(values);
      buffers["Params"] = BufferBinding::CpuData(&params, sizeof(params));
      buffers["NotInTheShader"] = BufferBinding::Whole(copied);  // ignored
      TextureBindingMap textures;
      textures["imOutput"] = TextureBinding::StorageImage(image, 0);
      textures["s_NotInTheShader"] = TextureBinding::SampledMip0(image, 0);  // ignored
      pass.BindBuffers(buffers);
      pass.BindTextures(textures);
      params.scale = 1000;  // the pass copied the block at the bind
      EXPECT_EQ(pass.BoundNameCount(), 3u);
      EXPECT_EQ(pass.GetPipelineEntry()->declared_names.size(), 3u);
      pass.Dispatch(2, 2, 1);
      pass.BarrierBoundResources();
      pass.EndRender();
    }
    EXPECT_EQ(txtGet(image->id)->layout, VK_IMAGE_LAYOUT_GENERAL);
    {
      CommandContext pass;
      ASSERT_TRUE(pass.BeginRenderCompute(reader));
      BufferBindingMap buffers;
      buffers["Copied"] = BufferBinding::Whole(copied);
      TextureBindingMap textures;
      textures["s_Input"] = TextureBinding::SampledMip0(image, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
      pass.BindTextures(textures);
      pass.BindBuffers(buffers);
      pass.Dispatch(1, 1, 1);
      pass.BarrierBoundResources();
      pass.EndRender();
    }
    EXPECT_EQ(txtGet(image->id)->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    frame.EndRender();
  }

  const std::vector<uint32_t> written = read_gpu_words(values);
  const std::vector<uint32_t> sampled = read_gpu_words(copied);
  const std::vector<uint8_t> texels = testsupport::read_texture(image->id, 0, 0);
  ASSERT_EQ(texels.size(), 64u * 4);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const uint32_t i = y * 8 + x;
      EXPECT_EQ(written[i], i * 3 + 5) << i;
      EXPECT_EQ(sampled[i], i) << i;
      EXPECT_EQ(texels[i * 4 + 0], x) << i;
      EXPECT_EQ(texels[i * 4 + 1], y) << i;
      EXPECT_EQ(texels[i * 4 + 2], i) << i;
      EXPECT_EQ(texels[i * 4 + 3], 255) << i;
    }
  }
  gpubufferRelease(values);
  gpubufferRelease(copied);
  txtRelease(image);
}

// The passes above without their explicit barriers, in one command buffer: the reader's
// binds wait for the writer's storage writes (read after write), a second writer waits
// for the reader (write after read) and for the first writer's buffer (write after
// write). Two dispatches of one pass with the same bindings keep the one explicit
// barrier between them. A missing wait is a synchronization-validation error, which
// fails the test.
TEST_F(ComputePasses, BindsWaitForEarlierWritesWithoutExplicitBarriers) {
  ShaderProgram* writer = Compute("writer", kWriter);
  ShaderProgram* reader = Compute("reader", kReader);
  ShaderProgram* counter = Compute("counter", kCounter);
  ASSERT_TRUE(writer && reader && counter);
  GpuBuffer* values = gpubufferCreate("Values", 64 * 4);
  GpuBuffer* copied = gpubufferCreate("Copied", 64 * 4);
  GpuBuffer* count = gpubufferCreate("Count", 4);
  GFXAPI::Texture* image = txtCreate("Output", GFXAPI::TEXTURE_KIND_2D, 8, 8, GFXAPI::IMG_RGBA8);
  ASSERT_TRUE(values && copied && count && image);
  struct {
    uint32_t scale, bias, pad[2];
  } params{3, 5, {0, 0}};
  const auto write = [&] {
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderCompute(writer));
    BufferBindingMap buffers;
    buffers["OutValues"] = BufferBinding::Whole(values);
    buffers["Params"] = BufferBinding::CpuData(&params, sizeof(params));
    TextureBindingMap textures;
    textures["imOutput"] = TextureBinding::StorageImage(image, 0);
    pass.BindBuffers(buffers);
    pass.BindTextures(textures);
    pass.Dispatch(2, 2, 1);
    pass.EndRender();
  };
  const auto read = [&] {
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderCompute(reader));
    BufferBindingMap buffers;
    buffers["Copied"] = BufferBinding::Whole(copied);
    TextureBindingMap textures;
    textures["s_Input"] = TextureBinding::SampledMip0(image, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    pass.BindTextures(textures);
    pass.BindBuffers(buffers);
    pass.Dispatch(1, 1, 1);
    pass.EndRender();
  };

  {
    CommandContext frame;
    ASSERT_TRUE(frame.BeginRender());
    write();
    read();
    params.bias = 7;  // written again after the read: the second writer waits for it
    write();
    read();
    {
      // One pass, bound once, two dependent dispatches: the explicit barrier orders them.
      CommandContext pass;
      ASSERT_TRUE(pass.BeginRenderCompute(counter));
      BufferBindingMap buffers;
      buffers["Counter"] = BufferBinding::Whole(count);
      pass.BindBuffers(buffers);
      pass.Dispatch(1, 1, 1);
      pass.BarrierBoundResources();
      pass.Dispatch(2, 1, 1);
      pass.EndRender();
    }
    frame.EndRender();
  }
  const std::vector<uint32_t> written = read_gpu_words(values);
  const std::vector<uint32_t> sampled = read_gpu_words(copied);
  const std::vector<uint32_t> counted = read_gpu_words(count);
  ASSERT_EQ(written.size(), 64u);
  ASSERT_EQ(sampled.size(), 64u);
  for (uint32_t i = 0; i < 64; ++i) {
    EXPECT_EQ(written[i], i * 3 + 7) << i;
    EXPECT_EQ(sampled[i], i) << i;
  }
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0], 24u);  // 8 + 16 invocations, the second dispatch after the first
  gpubufferRelease(values);
  gpubufferRelease(copied);
  gpubufferRelease(count);
  txtRelease(image);
}

TEST_F(ComputePasses, ARepeatedPassFindsItsPipelineInTheCache) {
  ShaderProgram* counter = Compute("counter", kCounter);
  ASSERT_TRUE(counter);
  GpuBuffer* count = gpubufferCreate("Count", 16);
  BufferBindingMap buffers;
  buffers["Counter"] = BufferBinding::Whole(count);

  const uint32_t cache_before = pipelineCacheSize();
  PipelineCacheEntry* first_entry = nullptr;
  for (int frame = 0; frame < 3; ++frame) {
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderCompute(counter));
    if (!first_entry) first_entry = pass.GetPipelineEntry();
    EXPECT_EQ(pass.GetPipelineEntry(), first_entry);
    EXPECT_EQ(pass.ComputePipelineHash(nullptr), first_entry->hash);
    pass.BindBuffers(buffers);
    // Bindings stay counted across dispatches: both run.
    pass.Dispatch(2, 1, 1);
    pass.Dispatch(2, 1, 1);
    pass.BarrierBoundResources();
    pass.EndRender();
  }
  EXPECT_EQ(read_gpu_words(count)[0], 3u * 2 * 16);

  // Indirect: the group counts come from the indirect ring; a range without room for
  // them is refused.
  {
    const GpuTransientRange range = gpuringAllocIndirect(16);
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderCompute(counter));
    pass.FillBuffer(range.buffer->id, range.offset, 4, 3);
    pass.FillBuffer(range.buffer->id, range.offset + 4, 8, 1);
    pass.BarrierBuffers({{range.buffer->id, range.offset, 16}});
    pass.BindBuffers(buffers);
    pass.DispatchIndirect(range, 0);
    pass.DispatchIndirect(range, static_cast<uint32_t>(gpubufferFindAllocation(range.buffer->id)->size));
    pass.BarrierBoundResources();
    pass.EndRender();
  }
  EXPECT_EQ(read_gpu_words(count)[0], 3u * 2 * 16 + 3 * 8);
  EXPECT_NE(Log().find("Indirect dispatch skipped: no parameters at offset"), std::string::npos) << Log();
  EXPECT_EQ(pipelineCacheSize(), cache_before + 1);
  EXPECT_EQ(Count(Log(), "Creating new COMP Pipeline for hash"), 1) << Log();
  EXPECT_NE(Log().find("From:<[text:counter]>"), std::string::npos) << Log();
  EXPECT_EQ(first_entry->kind, PIPELINE_KIND_COMPUTE);
  EXPECT_NE(first_entry->compute_pipeline, VK_NULL_HANDLE);

  // The same source built again shares the compiled stage, hence the entry.
  ShaderProgram* again = Compute("counter", kCounter);
  {
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderCompute(again));
    EXPECT_EQ(pass.GetPipelineEntry(), first_entry);
    pass.EndRender();
  }
  // Another program gets an entry of its own.
  ShaderProgram* writer = Compute("writer", kWriter);
  {
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderCompute(writer));
    EXPECT_NE(pass.GetPipelineEntry(), first_entry);
    pass.EndRender();
  }
  EXPECT_EQ(pipelineCacheSize(), cache_before + 2);
  gpubufferRelease(count);
}

TEST_F(ComputePasses, AMissingBindingIsReportedAndTheDispatchSkipped) {
  ShaderProgram* writer = Compute("writer", kWriter);
  ASSERT_TRUE(writer);
  GpuBuffer* values = gpubufferCreate("Values", 64 * 4);
  GpuBuffer* second = gpubufferCreate("Second", 64 * 4);
  GFXAPI::Texture* image = txtCreate("Output", GFXAPI::TEXTURE_KIND_2D, 8, 8, GFXAPI::IMG_RGBA8);
  const uint32_t params[4] = {1, 0, 0, 0};
  fill_gpu_buffer(values, kSentinel);
  fill_gpu_buffer(second, kSentinel);

  {
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderCompute(writer));
    pass.Dispatch(2, 2, 1);  // nothing bound at all
    BufferBindingMap buffers;
    buffers["OutValues"] = BufferBinding::Whole(values);
    pass.BindBuffers(buffers);
    pass.Dispatch(2, 2, 1);  // Params and imOutput missing
    pass.EndRender();
  }
  std::string log = Log();
  EXPECT_EQ(Count(log, "Dispatch skipped: 0 of 3 bindings of <[text:writer]> are bound"), 1) << log;
  EXPECT_EQ(Count(log, "Dispatch skipped: 1 of 3 bindings of <[text:writer]> are bound"), 1) << log;
  EXPECT_EQ(Count(log, "Missing:<Params>"), 2) << log;
  EXPECT_EQ(Count(log, "Missing:<imOutput>"), 2) << log;
  EXPECT_EQ(Count(log, "Missing:<OutValues>"), 1) << log;
  EXPECT_NE(log.find("CS:[text:writer]"), std::string::npos) << log;
  EXPECT_NE(log.find("dump_missing_resources"), std::string::npos) << log;
  for (uint32_t word : read_gpu_words(values)) ASSERT_EQ(word, kSentinel);

  // After a dispatch the next Bind writes fresh sets: binding only part of what the
  // program needs again is reported, although every name was bound once.
  {
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderCompute(writer));
    BufferBindingMap buffers;
    buffers["OutValues"] = BufferBinding::Whole(values);
    buffers["Params"] = BufferBinding::CpuData(params, sizeof(params));
    TextureBindingMap textures;
    textures["imOutput"] = TextureBinding::StorageImage(image, 0);
    pass.BindBuffers(buffers);
    pass.BindTextures(textures);
    pass.Dispatch(2, 2, 1);
    BufferBindingMap only_second;
    only_second["OutValues"] = BufferBinding::Whole(second);
    pass.BindBuffers(only_second);
    pass.Dispatch(2, 2, 1);
    pass.EndRender();
  }
  log = Log();
  EXPECT_EQ(Count(log, "Dispatch skipped: 1 of 3 bindings"), 2) << log;
  const std::vector<uint32_t> written = read_gpu_words(values);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(written[i], i) << i;
  for (uint32_t word : read_gpu_words(second)) ASSERT_EQ(word, kSentinel);

  // Programs that cannot run never open a pass; a dispatch outside a compute pass is refused.
  ShaderProgram* broken = Compute("broken", "#version 460\nvoid main() { this is not glsl }\n", false);
  ASSERT_TRUE(broken && broken->failed);
  {
    CommandContext pass;
    EXPECT_FALSE(pass.BeginRenderCompute(broken));
    EXPECT_FALSE(pass.BeginRenderCompute(nullptr));
    EXPECT_FALSE(pass.IsOpen());
    pass.Dispatch(1, 1, 1);
    pass.EndRender();
    ASSERT_TRUE(pass.BeginRender());
    pass.Dispatch(1, 1, 1);
    pass.EndRender();
  }
  log = Log();
  EXPECT_NE(log.find("Program <[text:broken]> failed to build: the compute pass is skipped"), std::string::npos) << log;
  EXPECT_NE(log.find("No program: the compute pass is skipped"), std::string::npos) << log;
  EXPECT_NE(log.find("Dispatch outside a compute pass: skipped"), std::string::npos) << log;
  gpubufferRelease(values);
  gpubufferRelease(second);
  txtRelease(image);
}

TEST_F(ComputePasses, RefusedBindingsLeaveTheirNameUnbound) {
  ShaderProgram* writer = Compute("writer", kWriter);
  ASSERT_TRUE(writer);
  GpuBuffer* values = gpubufferCreate("Values", 64 * 4);
  GFXAPI::Texture* image = txtCreate("Output", GFXAPI::TEXTURE_KIND_2D, 8, 8, GFXAPI::IMG_RGBA8);
  GFXAPI::Texture* wrong_format = txtCreate("WrongFormat", GFXAPI::TEXTURE_KIND_2D, 8, 8, GFXAPI::IMG_R32F);
  const uint32_t params[4] = {1, 0, 0, 0};

  struct Row {
    const char* what;
    std::function<void(BufferBindingMap&, TextureBindingMap&)> spoil;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"CPU data for a storage buffer",
       [&](BufferBindingMap& b, TextureBindingMap&) { b["OutValues"] = BufferBinding::CpuData(params, 16); },
       "OutValues is of type BUFFER but the binding was temp-allocated memory"},
      {"range past the buffer's end",
       [&](BufferBindingMap& b, TextureBindingMap&) { b["OutValues"] = BufferBinding(values, 1024, 0); },
       "Binding OutValues: range at 0 of 1024 bytes does not fit buffer Values"},
      {"misaligned offset",
       [&](BufferBindingMap& b, TextureBindingMap&) { b["OutValues"] = BufferBinding(values, 64, 2); },
       "Binding OutValues: range at 2 of 64 bytes"},
      {"no buffer", [&](BufferBindingMap& b, TextureBindingMap&) { b["OutValues"] = BufferBinding(); },
       "Binding OutValues names no GPU buffer"},
      {"storage image of another format",
       [&](BufferBindingMap&, TextureBindingMap& t) { t["imOutput"] = TextureBinding::StorageImage(wrong_format, 0); },
       "Binding (imOutput : format rgba8) doesn't match format specified in the shader. Provided:"},
      {"more elements than the declaration",
       [&](BufferBindingMap&, TextureBindingMap& t) {
         t["imOutput"] = TextureBinding::StorageImage(image, 0);
         t["imOutput"].elements.push_back({image->id, 0});
       },
       "Binding imOutput has 2 elements; the shader declares 1"},
      {"no texture", [&](BufferBindingMap&, TextureBindingMap& t) { t["imOutput"] = TextureBinding::StorageImage(nullptr, 0); },
       "Binding imOutput has no texture"},
      {"mip the texture lacks",
       [&](BufferBindingMap&, TextureBindingMap& t) { t["imOutput"] = TextureBinding::StorageImage(image, 3); },
       "Binding imOutput: texture Output has no mip 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fill_gpu_buffer(values, kSentinel);
    const size_t log_before = Log().size();
    {
      CommandContext pass;
      ASSERT_TRUE(pass.BeginRenderCompute(writer));
      BufferBindingMap buffers;
      buffers["OutValues"] = BufferBinding::Whole(values);
      buffers["Params"] = BufferBinding::CpuData(params, sizeof(params));
      TextureBindingMap textures;
      textures["imOutput"] = TextureBinding::StorageImage(image, 0);
      row.spoil(buffers, textures);
      pass.BindBuffers(buffers);
      pass.BindTextures(textures);
      EXPECT_EQ(pass.BoundNameCount(), 2u);
      pass.Dispatch(2, 2, 1);
      pass.EndRender();
    }
    const std::string log = Log().substr(log_before);
    EXPECT_NE(log.find(row.message), std::string::npos) << log;
    EXPECT_NE(log.find("Dispatch skipped: 2 of 3 bindings"), std::string::npos) << log;
    for (uint32_t word : read_gpu_words(values)) ASSERT_EQ(word, kSentinel);
  }
  gpubufferRelease(values);
  txtRelease(image);
  txtRelease(wrong_format);
}

TEST_F(ComputePasses, MoreDescriptorWritesThanOneBatchHoldsAreWrittenInChunks) {
  constexpr int kElements = 600;  // one write per array element: more than the 512 of one batch
  std::string source = "#version 460\nlayout(local_size_x = 1) in;\n"
                       "layout(std430) buffer Fetched { uint fetched[]; };\n"
                       "uniform sampler2D s_Many[" + std::to_string(kElements) + "];\nvoid main() {\n";
  for (int k = 0; k < kElements; ++k)
    source += "  fetched[" + std::to_string(k) + "] = uint(round(texelFetch(s_Many[" + std::to_string(k) +
              "], ivec2(0), 0).r * 255.0));\n";
  source += "}\n";
  ShaderProgram* program = Compute("many", source);
  ASSERT_TRUE(program);
  GFXAPI::Texture* ten = txtCreate("Ten", GFXAPI::TEXTURE_KIND_2D, 1, 1, GFXAPI::IMG_RGBA8);
  GFXAPI::Texture* twenty = txtCreate("Twenty", GFXAPI::TEXTURE_KIND_2D, 1, 1, GFXAPI::IMG_RGBA8);
  const uint8_t ten_texel[4] = {10, 0, 0, 255}, twenty_texel[4] = {20, 0, 0, 255};
  texturetest::write_texels(ten->id, 0, 0, ten_texel, 4);
  texturetest::write_texels(twenty->id, 0, 0, twenty_texel, 4);
  GpuBuffer* fetched = gpubufferCreate("Fetched", kElements * 4);
  fill_gpu_buffer(fetched, kSentinel);

  TextureBindingMap textures;
  TextureBinding binding = TextureBinding::SampledMip0(ten, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  for (int k = 1; k < kElements; ++k) binding.elements.push_back({(k % 2) ? twenty->id : ten->id, 0});
  textures["s_Many"] = std::move(binding);
  BufferBindingMap buffers;
  buffers["Fetched"] = BufferBinding::Whole(fetched);
  {
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderCompute(program));
    EXPECT_EQ(pass.GetPipelineEntry()->declarations["s_Many"][0].descriptor_count, kElements);
    pass.BindTextures(textures);
    pass.BindBuffers(buffers);
    pass.Dispatch(1, 1, 1);
    pass.BarrierBoundResources();
    pass.EndRender();
  }
  const std::vector<uint32_t> values = read_gpu_words(fetched);
  for (int k = 0; k < kElements; ++k) ASSERT_EQ(values[k], (k % 2) ? 20u : 10u) << k;
  gpubufferRelease(fetched);
  txtRelease(ten);
  txtRelease(twenty);
}

// Lines of /proc/self/maps: on lavapipe every descriptor set is one of them.
size_t mapping_count() {
  std::ifstream maps("/proc/self/maps");
  size_t lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

// A frame of many passes, each binding a buffer of its own (so no two share a set),
// holds no more sets than the budget allows: the sets are released mid-frame once the
// work using them is done, and every pass still writes its buffer. Without a moment to
// release them (one pass of many dispatches), the sets past the budget are refused:
// their dispatches are skipped with one line, and nothing crashes. The budget is lowered
// so that a few hundred passes cross it; the device's own runs the same code.
TEST_F(ComputePasses, AFrameHoldsABoundedNumberOfDescriptorSetsWhateverItRecords) {
  const char* kWriteValue = R"(#version 460
layout(local_size_x = 1) in;
layout(std430) buffer Target { uint target[]; };
layout(std140) uniform Step { uint value; };
void main() { target[0] = value; }
)";
  ShaderProgram* writer = Compute("value writer", kWriteValue);
  ASSERT_TRUE(writer);
  constexpr uint32_t kPasses = 240;
  std::vector<GpuBuffer*> targets;
  for (uint32_t i = 0; i < kPasses; ++i) {
    targets.push_back(gpubufferCreate("Target", 16));
    ASSERT_TRUE(targets.back());
  }
  const auto value_of = [](uint32_t i) { return i * 7 + 1; };
  const auto dispatch = [&](CommandContext& pass, uint32_t i) {
    const uint32_t step[4] = {value_of(i), 0, 0, 0};
    BufferBindingMap buffers;
    buffers["Target"] = BufferBinding::Whole(targets[i]);
    buffers["Step"] = BufferBinding::CpuData(step, sizeof(step));
    pass.BindBuffers(buffers);
    pass.Dispatch(1, 1, 1);
  };
  const auto check = [&](uint32_t count, uint32_t written) {
    for (uint32_t i = 0; i < count; ++i)
      ASSERT_EQ(read_gpu_words(targets[i])[0], i < written ? value_of(i) : kSentinel) << "target " << i;
  };

  GFXAPI::DeviceContext* device = GFXAPI::GetDeviceContext();
  GFXAPI::FrameContext& frame = device->frame;
  const GFXAPI::DescriptorBudget kept = frame.descriptor_budget;
  // 8 sets a block, released from 16 on, at most 4 blocks: 32 sets.
  frame.descriptor_budget = {8, 16, 4};
  constexpr uint32_t kMostSets = 32;
  for (GpuBuffer* target : targets) fill_gpu_buffer(target, kSentinel);
  {
    CommandContext warm;  // the pipeline and the driver's own mappings for it are made first
    ASSERT_TRUE(warm.BeginRenderCompute(writer));
    dispatch(warm, 0);
    warm.EndRender();
  }
  device->BeginFrame();
  frame.descriptor_peak_sets = 0;
  const uint64_t recycles = frame.descriptor_recycles;
  const size_t mappings_before = mapping_count();
  size_t mappings_at_end = 0;
  {
    // As a frame runs: one outer plain context, a label around the passes, a pass each.
    CommandContext outer;
    ASSERT_TRUE(outer.BeginRender());
    {
      GFXAPI::ScopedDebugLabel label(outer.CommandBuffer(), "Many passes");
      for (uint32_t i = 0; i < kPasses; ++i) {
        CommandContext pass;
        ASSERT_TRUE(pass.BeginRenderCompute(writer));
        dispatch(pass, i);
        pass.EndRender();
      }
    }
    mappings_at_end = mapping_count();
    outer.EndRender();
  }
  EXPECT_LE(frame.descriptor_peak_sets, kMostSets);
  EXPECT_GT(frame.descriptor_recycles, recycles) << "sets released inside the frame";
  EXPECT_EQ(frame.descriptor_refusals, 0u);
  // Unbounded, each pass's set would be a mapping of its own: kPasses more.
  EXPECT_LT(mappings_at_end, mappings_before + kPasses / 2) << mappings_before << " -> " << mappings_at_end;
  check(kPasses, kPasses);

  // One pass of many dispatches: no moment between passes to release the sets at.
  for (GpuBuffer* target : targets) fill_gpu_buffer(target, kSentinel);
  device->BeginFrame();
  constexpr uint32_t kDispatches = kMostSets + 8;
  {
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderCompute(writer));
    for (uint32_t i = 0; i < kDispatches; ++i) dispatch(pass, i);
    pass.EndRender();
  }
  EXPECT_EQ(frame.descriptor_refusals, kDispatches - kMostSets);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "The frame holds 32 descriptor sets, all it may: its draws and dispatches that need more are "
                       "skipped"),
            1)
      << log;
  check(kDispatches, kMostSets);

  frame.descriptor_budget = kept;
  for (GpuBuffer* target : targets) gpubufferRelease(target);
}

// What the sources of the test's default textures gave and were asked. Registrations
// outlive the test: the sources keep to static state and give nothing afterwards.
std::vector<std::string> DefaultSourceCalls;
GFXAPI::Texture* DefaultSourceTexture = nullptr;

// The default-texture table: filled at the first bind of the device by calling the
// sources in registration order (a name registered again keeps its place with the new
// source); a source without a texture leaves its name out, so a program declaring it
// reports it missing; forgetting the table makes the next bind fill it again.
TEST_F(ComputePasses, DefaultTextureSourcesFillTheTableInRegistrationOrder) {
  DefaultSourceCalls.clear();
  DefaultSourceTexture = txtCreate("present", GFXAPI::TEXTURE_KIND_2D, 1, 1, GFXAPI::IMG_RGBA8);
  ASSERT_NE(DefaultSourceTexture, nullptr);
  const uint8_t texel[4] = {77, 0, 0, 255};
  texturetest::write_texels(DefaultSourceTexture->id, 0, 0, texel, sizeof(texel));
  defaultTextureRegister("s_TestPresent", []() -> std::optional<TextureBinding> {
    DefaultSourceCalls.push_back("replaced");
    return std::nullopt;
  });
  defaultTextureRegister("s_TestAbsent", []() -> std::optional<TextureBinding> {
    DefaultSourceCalls.push_back("absent");
    return std::nullopt;
  });
  defaultTextureRegister("s_TestPresent", []() -> std::optional<TextureBinding> {
    DefaultSourceCalls.push_back("present");
    if (!DefaultSourceTexture) return std::nullopt;
    return TextureBinding::SampledMip0(DefaultSourceTexture, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  });
  EXPECT_TRUE(DefaultSourceCalls.empty()) << "registering fills nothing";

  ShaderProgram* both = Compute("both", R"(#version 460
layout(local_size_x = 1) in;
layout(std430) buffer Flag { uint flag; };
uniform sampler2D s_TestPresent;
uniform sampler2D s_TestAbsent;
void main() { flag = uint(texelFetch(s_TestPresent, ivec2(0), 0).r + texelFetch(s_TestAbsent, ivec2(0), 0).r); }
)");
  ShaderProgram* present = Compute("present", R"(#version 460
layout(local_size_x = 1) in;
layout(std430) buffer Flag { uint flag; };
uniform sampler2D s_TestPresent;
void main() { flag = uint(round(texelFetch(s_TestPresent, ivec2(0), 0).r * 255.0)); }
)");
  ASSERT_TRUE(both && present);
  GpuBuffer* flag = gpubufferCreate("Flag", 16);
  BufferBindingMap buffers;
  buffers["Flag"] = BufferBinding::Whole(flag);
  auto run = [&](ShaderProgram* program) {
    fill_gpu_buffer(flag, kSentinel);
    CommandContext pass;
    ASSERT_TRUE(pass.BeginRenderCompute(program));
    pass.BindBuffers(buffers);
    pass.Dispatch(1, 1, 1);
    pass.BarrierBoundResources();
    pass.EndRender();
  };

  run(both);
  EXPECT_EQ(read_gpu_words(flag)[0], kSentinel) << "skipped: s_TestAbsent has no texture";
  EXPECT_EQ(Count(Log(), "Missing:<s_TestAbsent>"), 1) << Log();
  EXPECT_EQ(DefaultSourceCalls, (std::vector<std::string>{"present", "absent"}));
  EXPECT_EQ(defaultTextureFind("s_TestAbsent"), nullptr);
  EXPECT_EQ(defaultTextureFind("s_TestNeverRegistered"), nullptr);
  const TextureBinding* found = defaultTextureFind("s_TestPresent");
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(found->elements.size(), 1u);
  EXPECT_EQ(found->elements[0].id, DefaultSourceTexture->id);

  run(present);
  EXPECT_EQ(read_gpu_words(flag)[0], 77u);
  EXPECT_EQ(DefaultSourceCalls.size(), 2u) << "filled once per device";

  defaultTexturesForget();
  EXPECT_EQ(defaultTextureFind("s_TestPresent"), nullptr);
  run(present);
  EXPECT_EQ(read_gpu_words(flag)[0], 77u);
  EXPECT_EQ(DefaultSourceCalls, (std::vector<std::string>{"present", "absent", "present", "absent"}));

  DefaultSourceTexture = nullptr;
  gpubufferRelease(flag);
}

TEST_F(ComputePasses, LayoutsFollowTheReflection) {
  const char* vertex = R"(#version 460
layout(std430) buffer Shared { vec4 data[]; };
void main() { gl_Position = data[gl_VertexIndex]; }
)";
  const char* fragment = R"(#version 460
layout(std430) buffer Shared { vec4 data[]; };
uniform sampler2D s_Four[4];
layout(location = 0) out vec4 color;
void main() { color = texture(s_Four[1], vec2(0.5)) + data[0]; }
)";
  std::unique_ptr<ShaderProgram> program = shaderBuildProgramFromStrings("vf", vertex, fragment, {});
  ASSERT_FALSE(program->failed);
  auto entry = std::make_unique<PipelineCacheEntry>();
  entry->hash = pipelineHash(*program, nullptr, nullptr);
  ASSERT_TRUE(vk_build_pipeline_layout(*entry, *program));
  EXPECT_EQ(entry->set_layouts.size(), 2u);
  EXPECT_NE(entry->pipeline_layout, VK_NULL_HANDLE);
  EXPECT_EQ(entry->declared_names.size(), 2u);  // "Shared" counted once
  const std::vector<BindingSlot>& shared = entry->declarations["Shared"];
  ASSERT_EQ(shared.size(), 2u);
  // Visited fragment first, then vertex.
  EXPECT_EQ(shared[0].set_number, 1);
  EXPECT_EQ(shared[1].set_number, 0);
  // A referenced storage buffer takes its offset when the sets are bound.
  EXPECT_EQ(shared[0].descriptor_type, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC);
  EXPECT_GE(shared[0].dynamic_index, 0);
  EXPECT_FALSE(shared[0].read_only);
  EXPECT_GE(shared[0].binding_number, 1);
  const std::vector<BindingSlot>& four = entry->declarations["s_Four"];
  ASSERT_EQ(four.size(), 1u);
  EXPECT_EQ(four[0].descriptor_count, 4);
  EXPECT_EQ(four[0].descriptor_type, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
  EXPECT_TRUE(four[0].read_only);
  const std::string log = Log();
  EXPECT_NE(log.find("  Processing Shader <[text:vf]> : "), std::string::npos) << log;
  EXPECT_NE(log.find("Descriptor SMP: s_Four = 1."), std::string::npos) << log;
  EXPECT_NE(log.find("array size:4 referenced:yes"), std::string::npos) << log;
  pipelineCacheInsert(std::move(entry));  // destroyed with the cache

  // Tessellation stages use sets 3 and 4; set 2 is left empty.
  const char* tess_control = R"(#version 460
layout(vertices = 3) out;
void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  gl_TessLevelInner[0] = 1.0;
  gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 1.0; gl_TessLevelOuter[2] = 1.0;
}
)";
  const char* tess_evaluation = R"(#version 460
layout(triangles) in;
void main() { gl_Position = gl_TessCoord.x * gl_in[0].gl_Position; }
)";
  auto tessellation = std::make_unique<ShaderTessellationStages>();
  tessellation->control = shaderBuildGenericFromString("tc", tess_control, SHADER_STAGE_TESS_CONTROL, {});
  tessellation->evaluation = shaderBuildGenericFromString("te", tess_evaluation, SHADER_STAGE_TESS_EVALUATION, {});
  std::unique_ptr<ShaderProgram> tessellated = shaderCreateGraphicsProgram(
      shaderBuildGenericFromString("v", vertex, SHADER_STAGE_VERTEX, {}),
      shaderBuildGenericFromString("f", fragment, SHADER_STAGE_FRAGMENT, {}), std::move(tessellation), nullptr);
  ASSERT_FALSE(tessellated->failed);
  auto tess_entry = std::make_unique<PipelineCacheEntry>();
  tess_entry->hash = pipelineHash(*tessellated, nullptr, nullptr);
  ASSERT_TRUE(vk_build_pipeline_layout(*tess_entry, *tessellated));
  EXPECT_EQ(tess_entry->set_layouts.size(), 5u);
  for (VkDescriptorSetLayout layout : tess_entry->set_layouts) EXPECT_NE(layout, VK_NULL_HANDLE);
  pipelineCacheInsert(std::move(tess_entry));
}

}  // namespace
