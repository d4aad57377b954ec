/*
 * Checks the colour mixer from outside: the variable tree it offers and the floats that Params
 * writes into its block. The fixture registers the component types, creates a 320 by 180 target
 * and builds mixers through the factory. Values are set by name in the tree and read back by byte
 * offset, so the tree, the weights and the block layout have to agree.
 */
#include "components/image/post_color_mixer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "components/image/image_components.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "support/core_fixture.h"

namespace {

class ColorMixerTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    image_components_init();
    dst_ = fbCreate("dst");
    dst_->render_width = 320;
    dst_->render_height = 180;
  }
  // The fixture owns the mixer, so a second call deletes the first one and leaves earlier pointers
  // dangling.
  postcolormixerfx* Make(const std::string& name) {
    component_.reset(ComponentTypeRegistry[postcolormixerfx::kTypeIndex].factory(name));
    return dynamic_cast<postcolormixerfx*>(component_.get());
  }
  // Fills a fresh block on every call and returns the float at a byte offset. The block starts as
  // all one bits, so a float that Params skips can be told from one it sets to zero.
  float At(postcolormixerfx* mixer, size_t offset) {
    ColorMixerParams block;
    std::memset(static_cast<void*>(&block), 0xff, sizeof(block));
    mixer->Params(dst_.get(), block);
    float value;
    std::memcpy(&value, reinterpret_cast<const char*>(&block) + offset, sizeof(value));
    return value;
  }
  std::unique_ptr<EngineComponent> component_;
  std::unique_ptr<GFXAPI::Framebuffer> dst_;
};

TEST_F(ColorMixerTest, OneSubBranchPerOutputChannelThenTheHueShift) {
  postcolormixerfx* mixer = Make("M");
  ASSERT_NE(mixer, nullptr);
  EXPECT_EQ(ComponentTypeRegistry[postcolormixerfx::kTypeIndex].type_name, "PostColorMixer");
  EXPECT_EQ(ComponentTypeRegistry[postcolormixerfx::kTypeIndex].display_name, "Post: Color Mixer");
  EXPECT_EQ(ComponentTypeRegistry[postcolormixerfx::kTypeIndex].category, 3);
  CvarTreeNode* branch = mixer->GetVariablesNode();
  ASSERT_EQ(branch->children.size(), 3u);
  const char* channels[3] = {"Red", "Green", "Blue"};
  for (int row = 0; row < 3; ++row) {
    CvarTreeNode* sub = branch->children[row];
    EXPECT_EQ(sub->name, channels[row]);
    EXPECT_EQ(sub->parent, branch);
    ASSERT_EQ(sub->variables.size(), 3u) << channels[row];
    for (int source = 0; source < 3; ++source) {
      EXPECT_EQ(sub->variables[source]->name, channels[source]) << channels[row];
      // Comparing addresses proves that the tree holds the weight itself, so an edit there needs
      // no copying back.
      EXPECT_EQ(sub->variables[source], &mixer->weights[row][source]) << channels[row];
      EXPECT_EQ(sub->variables[source]->max, 10.0f);
    }
  }
  ASSERT_EQ(branch->variables.size(), 1u);
  EXPECT_EQ(branch->variables[0]->name, "Hue Shift");
  EXPECT_EQ(branch->variables[0]->min, -1.0f);
  EXPECT_EQ(mixer->PassName(), "postcolormixerfx:M");
}

// The weight for output row r and source s sits at 16 + 16r + 4s: Red's Green is 16 + 0 + 4 = 20
// and Blue's Red is 16 + 32 + 0 = 48. Each row has three floats and a gap of four bytes.
TEST_F(ColorMixerTest, BlockHoldsTheRowsAndTheHueShift) {
  struct Row {
    const char* what;
    const char* branch;
    const char* variable;
    float value;
    size_t offset;
  } rows[] = {
      {"defaults", nullptr, nullptr, 0.0f, 0},
      {"red row's green", "Red", "Green", 0.5f, 20},
      {"blue row's red", "Blue", "Red", 2.0f, 48},
      {"hue shift", nullptr, "Hue Shift", -0.25f, 64},
  };
  for (const Row& row : rows) {
    // A new mixer per row brings back the defaults, so one changed value can't leak into the next
    // row.
    postcolormixerfx* mixer = Make("M");
    // The -1 entries only fill the gaps and are never compared.
    float expected[17] = {320.0f, 180.0f, 1.0f / 320.0f, 1.0f / 180.0f, 1, 0, 0, -1, 0, 1, 0, -1, 0, 0, 1, -1, 0};
    if (row.variable) {
      CvarTreeNode* branch = mixer->GetVariablesNode();
      if (row.branch) branch = CvarTreeFindChild(row.branch, CvarTreeTargetNode, branch);
      ASSERT_NE(branch, nullptr) << row.what;
      Cvar* v = CvarTreeFindVariable(row.variable, branch);
      ASSERT_NE(v, nullptr) << row.what;
      v->value[0] = row.value;
      expected[row.offset / 4] = row.value;
    }
    for (size_t offset = 0; offset < 68; offset += 4) {
      if (offset == 28 || offset == 44 || offset == 60) {
        // Not written: left as the caller's block had it.
        uint32_t bits;
        float value = At(mixer, offset);
        // All one bits form a NaN, which is unequal even to itself, so the gap is compared as an
        // integer.
        std::memcpy(&bits, &value, 4);
        EXPECT_EQ(bits, 0xffffffffu) << row.what << " offset " << offset;
        continue;
      }
      EXPECT_EQ(At(mixer, offset), expected[offset / 4]) << row.what << " offset " << offset;
    }
  }
}

}  // namespace
