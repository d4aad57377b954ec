// The material under a pixel on lavapipe with validation on: the G-buffer's material
// image holds one known table index everywhere, and a position is asked twice (the
// answer is the read-back an earlier frame copied). The editor's viewport writes mouse
// positions outside the image as they are, negative or past the size: those must fetch
// nothing and answer -1, never read outside the image.
#include <gtest/gtest.h>

#include "engine/api/command_context.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/passes/material_picking/material_picking_pass.h"
#include "support/scene_layer_fixture.h"

namespace {

constexpr int kWidth = 16;
constexpr int kHeight = 8;
constexpr uint32_t kIndex = 7;

class MaterialPickingGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "picking");
  }
  void TearDown() override {
    Idle();
    materialPickingRelease();
    SceneLayerPasses::TearDown();
  }
  // The pass as the frame records it: in a plain context of its own.
  int32_t Pick(int32_t x, int32_t y) {
    int32_t result = -2;
    GFXAPI::ScopedPlainContext ctx;
    materialPickingRecord(ctx, {x, y, &result});
    return result;
  }
};

TEST_F(MaterialPickingGpu, PositionsOutsideTheImageFetchNothing) {
  VkClearColorValue packed{};
  packed.uint32[1] = kIndex;  // the material index word
  ClearColour(layer_->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS), packed);
  struct Row {
    const char* what;
    int32_t x, y;
    int32_t expected;
  } rows[] = {
      {"inside", 3, 2, static_cast<int32_t>(kIndex)},
      {"left of the image", -1, 2, -1},
      {"above the image", 3, -1, -1},
      {"far outside, negative", -640, -360, -1},
      {"the last pixel", kWidth - 1, kHeight - 1, static_cast<int32_t>(kIndex)},
      {"one past the width", kWidth, 2, -1},
      {"one past the height", 3, kHeight, -1},
      {"far past the size", 4000, 3000, -1},
  };
  for (const Row& row : rows) {
    Pick(row.x, row.y);
    Idle();
    EXPECT_EQ(Pick(row.x, row.y), row.expected) << row.what;
    Idle();
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
