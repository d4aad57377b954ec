// The draw-indirect generation on lavapipe with validation on, over a small ray-traced
// scene made here (only the buffers the generation reads): the draws it writes from
// synthetic location records for each flag, compared with what the records mean; every
// entry of a many-entry range written; nothing past the bound range; nothing recorded
// without a program.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_words;
using Words = std::vector<uint32_t>;

constexpr uint32_t kUntouched = 0xEEEEEEEEu;
constexpr uint32_t kWords = kRaytraceDrawIndirectStride / 4;

RaytraceLocationRecord location(uint32_t first_vertex, uint32_t first_index, uint32_t index_count, uint32_t flags) {
  RaytraceLocationRecord r;
  r.first_vertex = first_vertex;
  r.vertex_count = 100;
  r.first_index = first_index;
  r.index_count = index_count;
  r.first_face = first_index / 3;
  r.face_count = index_count / 3;
  r.flags = flags;
  r.material_index = 7;
  return r;
}

// Five entries: traced, voxelized, both, neither, traced.
const std::vector<RaytraceLocationRecord> kLocations = {
    location(0, 0, 36, kRaytraceLocationReflect),
    location(24, 36, 12, kRaytraceLocationVoxelize),
    location(40, 48, 300, kRaytraceLocationReflect | kRaytraceLocationVoxelize),
    location(140, 348, 6, 0),
    location(150, 354, 3, kRaytraceLocationReflect),
};

// What entry i's draw must hold when the pass asks for the given location flag.
Words expected_draw(uint32_t i, uint32_t wanted) {
  const RaytraceLocationRecord& r = kLocations[i];
  return {r.index_count, (r.flags & wanted) ? 1u : 0u, r.first_index, r.first_vertex, i};
}

class RaytraceDrawIndirect : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    // The location records of a full scene, with the synthetic ones at the start.
    scene_.location_buffer = gpubufferCreateGpuOnly("TransformedDataLocationBuffer", kRaytraceLocationBytes);
    gpubufferUploadNow(scene_.location_buffer, 0, kLocations.size() * sizeof(RaytraceLocationRecord),
                       kLocations.data());
    scene_.entry_count = static_cast<uint32_t>(kLocations.size());
  }
  void TearDown() override {
    gpubufferRelease(scene_.location_buffer);
    for (GpuBuffer* buffer : buffers_) gpubufferRelease(buffer);
    ShaderScratchVulkanTest::TearDown();
  }

  // A draw buffer of `records` draws, every word untouched.
  GpuBuffer* Draws(uint32_t records) {
    GpuBuffer* buffer = gpubufferCreate("Draws", records * kRaytraceDrawIndirectStride);
    Words untouched(records * kWords, kUntouched);
    gpubufferUploadNow(buffer, 0, buffer->size, untouched.data());
    buffers_.push_back(buffer);
    return buffer;
  }
  // The partitioning's generation (traced entries) or the voxelizer's, into the range,
  // in one outer context handed to it as a frame's recording would.
  void Generate(const BufferBinding& draws, bool voxelize = false) {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    const char* label = voxelize ? kRaytraceDrawIndirectVoxelizeLabel : kRaytraceDrawIndirectRaytraceLabel;
    raytraceDrawIndirectRecord(ctx, {&scene_, draws, !voxelize, voxelize, label});
    ctx.EndRender();
  }
  void Generate(GpuBuffer* draws, bool voxelize = false) { Generate(BufferBinding::Whole(draws), voxelize); }

  RaytraceScene scene_;
  std::vector<GpuBuffer*> buffers_;
};

TEST_F(RaytraceDrawIndirect, EachEntryGetsItsDrawForEitherFlag) {
  ASSERT_TRUE(raytraceDrawIndirectSetup());
  struct Row {
    const char* what;
    bool voxelize;
    uint32_t wanted;
  } rows[] = {
      {"raytrace flag", false, kRaytraceLocationReflect},
      {"voxelize flag", true, kRaytraceLocationVoxelize},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // One draw more than there are entries: the last stays as it was.
    GpuBuffer* draws = Draws(static_cast<uint32_t>(kLocations.size()) + 1);
    Generate(draws, row.voxelize);
    const Words words = read_gpu_words(draws);
    for (uint32_t i = 0; i < kLocations.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(Words(words.begin() + i * kWords, words.begin() + (i + 1) * kWords), expected_draw(i, row.wanted));
    }
    EXPECT_EQ(Words(words.end() - kWords, words.end()), Words(kWords, kUntouched)) << "past the entry count";
  }
  EXPECT_EQ(Count(Log(), "[31m"), 0) << Log();
}

// The whole caller range is bound (20 bytes per entry): with 8192 entries every draw is
// written, the last included; a range shorter than the entries stops at its end.
TEST_F(RaytraceDrawIndirect, TheWholeRangeIsWrittenAndNothingPastIt) {
  ASSERT_TRUE(raytraceDrawIndirectSetup());
  std::vector<RaytraceLocationRecord> all(kRaytraceSceneEntryCount);
  for (uint32_t i = 0; i < all.size(); ++i) all[i] = location(i, 3 * i, 3 + (i % 5) * 3, kRaytraceLocationReflect);
  gpubufferUploadNow(scene_.location_buffer, 0, kRaytraceLocationBytes, all.data());
  scene_.entry_count = kRaytraceSceneEntryCount;

  GpuBuffer* every = Draws(kRaytraceSceneEntryCount);
  Generate(every);
  const Words words = read_gpu_words(every);
  uint32_t wrong = 0, first_wrong = UINT32_MAX;
  for (uint32_t i = 0; i < all.size(); ++i) {
    const Words want = {all[i].index_count, 1u, all[i].first_index, all[i].first_vertex, i};
    if (Words(words.begin() + i * kWords, words.begin() + (i + 1) * kWords) != want) {
      ++wrong;
      first_wrong = std::min(first_wrong, i);
    }
  }
  EXPECT_EQ(wrong, 0u) << "first wrong draw: " << first_wrong;

  // Three draws bound for 8192 entries: the three are written, the word after them is not.
  GpuBuffer* short_range = Draws(4);
  Generate(BufferBinding(short_range, 3 * kRaytraceDrawIndirectStride, 0));
  const Words short_words = read_gpu_words(short_range);
  EXPECT_EQ(short_words[2 * kWords + 4], 2u);
  EXPECT_EQ(Words(short_words.begin() + 3 * kWords, short_words.end()), Words(kWords, kUntouched));
  EXPECT_EQ(Count(Log(), "[31m"), 0) << Log();
}

TEST_F(RaytraceDrawIndirect, NothingIsWrittenWithoutAProgram) {
  fs::remove(dir_ / "assets" / "shaders");
  fs::create_directories(dir_ / "assets" / "shaders");
  EXPECT_FALSE(raytraceDrawIndirectSetup());
  GpuBuffer* draws = Draws(static_cast<uint32_t>(kLocations.size()));
  Generate(draws);
  EXPECT_EQ(read_gpu_words(draws), Words(kLocations.size() * kWords, kUntouched));
  raytraceDrawIndirectRelease();
}

TEST(RaytraceDrawIndirectParams, CarryTheCountAndFlagsAtTheirBytes) {
  RaytraceScene scene;
  scene.entry_count = 77;
  struct Row {
    bool raytrace, voxelize;
  } rows[] = {{true, false}, {false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raytrace ? "raytrace" : "voxelize");
    const RaytraceDrawIndirectParams params = raytrace_draw_indirect_params(scene, row.raytrace, row.voxelize);
    uint32_t words[36];
    std::memcpy(words, &params, sizeof(words));
    for (uint32_t w = 0; w < 36; ++w) {
      uint32_t want = 0;
      if (w == 8) want = 77;
      if (w == 10) want = row.voxelize;
      if (w == 11) want = row.raytrace;
      EXPECT_EQ(words[w], want) << "byte " << w * 4;
    }
  }
}

}  // namespace
