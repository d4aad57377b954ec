/*
 * Checks a glow effect at three levels: what the registry says about it, the free functions that
 * plan its blur passes, and the bytes of the parameter blocks it fills. Nothing is drawn. The
 * fixture initialises the image components before a test asks the registry's factory for an
 * effect, while the planning tests need no fixture. Blocks are read at fixed byte offsets, so
 * moving a field in GlowParams fails here even when the code still compiles.
 */
#include "components/image/post_glow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "components/image/image_components.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/component_registry.h"
#include "support/core_fixture.h"
#include "support/variable_table.h"

namespace {

class GlowTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    image_components_init();
  }
  // The fixture owns the result, so the returned pointer dies at the next Make or with the
  // fixture. The cast yields null if the factory built another type.
  postglowfx* Make(const std::string& name) {
    component_.reset(ComponentTypeRegistry[postglowfx::kTypeIndex].factory(name));
    return dynamic_cast<postglowfx*>(component_.get());
  }
  static std::unique_ptr<GFXAPI::Framebuffer> Target(uint32_t width, uint32_t height) {
    auto fb = fbCreate("target");
    fb->render_width = width;
    fb->render_height = height;
    return fb;
  }
  std::unique_ptr<EngineComponent> component_;
};

// Reads by byte offset instead of by member name, which pins the block's layout. The copy avoids
// alignment and aliasing trouble; offset plus sizeof(T) must stay inside the block.
template <typename T>
T at(const GlowParams& block, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const char*>(&block) + offset, sizeof(T));
  return value;
}

TEST_F(GlowTest, RegistersItsVariablesAndItsTemporaryFramebuffer) {
  postglowfx* glow = Make("G");
  ASSERT_NE(glow, nullptr);
  EXPECT_EQ(ComponentTypeRegistry[postglowfx::kTypeIndex].type_name, "PostGlow");
  EXPECT_EQ(ComponentTypeRegistry[postglowfx::kTypeIndex].display_name, "Post: Glow");
  EXPECT_EQ(ComponentTypeRegistry[postglowfx::kTypeIndex].category, 3);
  const VariableRow rows[] = {
      {"Intensity", CvarTypeFloat, {1, 0, 0, 0}, 0, 5, false},
      {"Passes", CvarTypeFloat, {1, 0, 0, 0}, 0, 24, false},
      {"Color", CvarTypeColor, {1, 1, 1, 1}, 0, 0, false},
      {"Threshold", CvarTypeColor, {0.1f, 0.1f, 0.1f, 1}, 0, 0, false},
  };
  expect_variable_table(*glow->GetVariablesNode(), rows);
  EXPECT_EQ(glow->passes.max, 24.0f);
  ASSERT_NE(glow->temp_fb, nullptr);
  EXPECT_EQ(glow->temp_fb->name, "G/temp/framebuffer");
  EXPECT_EQ(glow->temp1, nullptr);  // made by the first apply
  EXPECT_EQ(glow->PassName(), "postglowfx:G");
}

TEST(GlowPasses, CountIsTheClampedTruncatedPassesValue) {
  // Fractions are dropped, so 2.7 gives 2, and the count is held between 1 and 32. The upper limit
  // lies above the variable's own maximum of 24, so 32 passes through unchanged and 40 becomes 32.
  struct Row {
    float passes;
    int32_t expected;
  } rows[] = {{0.0f, 1}, {-3.0f, 1}, {0.9f, 1}, {1.0f, 1}, {2.7f, 2}, {24.0f, 24}, {32.0f, 32}, {40.0f, 32}};
  for (const Row& row : rows) EXPECT_EQ(glow_pass_count(row.passes), row.expected) << "passes " << row.passes;
}

TEST(GlowPasses, RolesPingPongBetweenTheTwoHalfSizeImages) {
  // Pass 0 reads the source and writes Temp1, pass 1 Temp1 -> Temp2, pass 2 Temp2 -> Temp1.
  struct Row {
    int32_t pass;
    GlowImage reads, writes;
  } rows[] = {
      {0, GlowImage::Source, GlowImage::Temp1}, {1, GlowImage::Temp1, GlowImage::Temp2},
      {2, GlowImage::Temp2, GlowImage::Temp1},  {3, GlowImage::Temp1, GlowImage::Temp2},
      {31, GlowImage::Temp1, GlowImage::Temp2},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(glow_blur_source(row.pass), row.reads) << "pass " << row.pass;
    EXPECT_EQ(glow_blur_target(row.pass), row.writes) << "pass " << row.pass;
  }
  // After n passes the last written image is the one pass n would read.
  for (int32_t n = 1; n <= 32; ++n) EXPECT_EQ(glow_blur_source(n), glow_blur_target(n - 1)) << "n " << n;
}

TEST(GlowPasses, HalfSizesRoundDownAndStayAtLeastOne) {
  // Integer halving: 1281 gives 640. A size of 1 would halve to 0, so it is raised to 1 to keep
  // the image from having no pixels.
  struct Row {
    uint32_t size, half;
  } rows[] = {{1920, 960}, {1080, 540}, {1281, 640}, {3, 1}, {2, 1}, {1, 1}};
  for (const Row& row : rows) EXPECT_EQ(glow_half_size(row.size), row.half) << "size " << row.size;
}

TEST_F(GlowTest, BlurAndMergeBlocks) {
  postglowfx* glow = Make("G");
  const float tint[4] = {0.5f, 0.25f, 1.0f, 1.0f};
  const float threshold[4] = {0.2f, 0.3f, 0.4f, 1.0f};
  std::memcpy(glow->color.value, tint, sizeof(tint));
  std::memcpy(glow->threshold.value, threshold, sizeof(threshold));
  // Intensity multiplies the colour, so the blocks should hold 1.0, 0.5 and 2.0. These products
  // are exact in float, which allows comparison without a tolerance.
  glow->intensity.value[0] = 2.0f;
  auto half = Target(960, 540);
  auto dst = Target(1920, 1080);

  struct Row {
    const char* what;
    int32_t passes;
  } rows[] = {{"one pass", 1}, {"several passes", 5}};
  for (const Row& row : rows) {
    GlowParams blocks[postglowfx::kMaxPasses] = {};
    for (int32_t i = 0; i < row.passes; ++i) glow->BlurParams(i, half.get(), blocks[i]);
    for (int32_t i = 0; i < row.passes; ++i) {
      EXPECT_EQ(at<float>(blocks[i], 0), 960.0f) << row.what << " pass " << i;
      EXPECT_EQ(at<float>(blocks[i], 4), 540.0f) << row.what << " pass " << i;
      EXPECT_EQ(at<float>(blocks[i], 8), 1.0f / 960.0f) << row.what << " pass " << i;
      EXPECT_EQ(at<float>(blocks[i], 12), 1.0f / 540.0f) << row.what << " pass " << i;
      for (int c = 0; c < 3; ++c) {
        // Only pass 0 reads the source image, so only its block carries the threshold; later
        // passes work on already blurred images and hold zeros.
        EXPECT_EQ(at<float>(blocks[i], 16 + 4 * c), i == 0 ? threshold[c] : 0.0f) << row.what << " pass " << i;
        EXPECT_EQ(at<float>(blocks[i], 32 + 4 * c), tint[c] * 2.0f) << row.what << " pass " << i;
      }
      EXPECT_EQ(at<float>(blocks[i], 48), float(i)) << row.what;
    }
    // The merge block is derived from the last blur block: the size and its reciprocal change to
    // those of the destination, while threshold, tint and pass index carry over. After five passes
    // the index is therefore 4.
    const GlowParams merge = postglowfx::MergeParams(blocks[row.passes - 1], dst.get());
    EXPECT_EQ(at<float>(merge, 0), 1920.0f) << row.what;
    EXPECT_EQ(at<float>(merge, 4), 1080.0f) << row.what;
    EXPECT_EQ(at<float>(merge, 8), 1.0f / 1920.0f) << row.what;
    EXPECT_EQ(at<float>(merge, 12), 1.0f / 1080.0f) << row.what;
    for (int c = 0; c < 3; ++c) {
      // One pass: the merge sees the threshold; several: zeros there.
      EXPECT_EQ(at<float>(merge, 16 + 4 * c), row.passes == 1 ? threshold[c] : 0.0f) << row.what << " " << c;
      EXPECT_EQ(at<float>(merge, 32 + 4 * c), tint[c] * 2.0f) << row.what << " " << c;
    }
    EXPECT_EQ(at<float>(merge, 48), float(row.passes - 1)) << row.what;
  }
}

}  // namespace
