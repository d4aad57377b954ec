// The render state's named choices: the number each enumerator keeps (project values and
// the pipeline hash were written with it) and the Vulkan value the pipeline gets for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/api/grd_pipeline.h"
#include "engine/api/render_state.h"

namespace {

using GFXAPI::BlendFactor;
using GFXAPI::BlendOp;
using GFXAPI::CompareOp;
using GFXAPI::CullMode;
using GFXAPI::StencilOp;

// Makes a value that no enumerator names, such as 7 or -1, so that the tests can reach the
// fallback of each conversion.
template <typename Enum>
Enum from_number(int32_t number) {
  return static_cast<Enum>(number);
}

// The numbers are the project's own and not Vulkan's: Less is 3 here, while VK_COMPARE_OP_LESS is
// 1. The conversion therefore has to map each case, and a plain cast would pick the wrong
// comparison.
TEST(RenderStateNames, CompareOpsKeepTheirNumbersAndVulkanValues) {
  struct Row {
    const char* name;
    CompareOp op;
    int32_t number;
    VkCompareOp vk;
  } rows[] = {
      {"never", CompareOp::Never, 0, VK_COMPARE_OP_NEVER},
      {"always", CompareOp::Always, 1, VK_COMPARE_OP_ALWAYS},
      {"greater", CompareOp::Greater, 2, VK_COMPARE_OP_GREATER},
      {"less", CompareOp::Less, 3, VK_COMPARE_OP_LESS},
      {"greater or equal", CompareOp::GreaterOrEqual, 4, VK_COMPARE_OP_GREATER_OR_EQUAL},
      {"less or equal", CompareOp::LessOrEqual, 5, VK_COMPARE_OP_LESS_OR_EQUAL},
      {"equal", CompareOp::Equal, 6, VK_COMPARE_OP_EQUAL},
      // Numbers past the table fall back to less or equal, as they always have.
      {"7", from_number<CompareOp>(7), 7, VK_COMPARE_OP_LESS_OR_EQUAL},
      {"-1", from_number<CompareOp>(-1), -1, VK_COMPARE_OP_LESS_OR_EQUAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<int32_t>(row.op), row.number);
    EXPECT_EQ(vk_compare_op(row.op), row.vk);
    // Converts again from the bare number, the way a stored value comes in, so that the number
    // alone is shown to lead to the Vulkan value.
    EXPECT_EQ(vk_compare_op(from_number<CompareOp>(row.number)), row.vk);
  }
}

// Vulkan's cull modes are bits, with none as 0, while here none is 2 and front is 0. A number
// outside the table culls nothing, so both faces are drawn.
TEST(RenderStateNames, CullModesKeepTheirNumbersAndVulkanValues) {
  struct Row {
    const char* name;
    CullMode mode;
    int32_t number;
    VkCullModeFlags vk;
  } rows[] = {
      {"front", CullMode::Front, 0, VK_CULL_MODE_FRONT_BIT},
      {"back", CullMode::Back, 1, VK_CULL_MODE_BACK_BIT},
      {"none", CullMode::None, 2, VK_CULL_MODE_NONE},
      {"7", from_number<CullMode>(7), 7, VK_CULL_MODE_NONE},
      {"-1", from_number<CullMode>(-1), -1, VK_CULL_MODE_NONE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<int32_t>(row.mode), row.number);
    EXPECT_EQ(vk_cull_mode(row.mode), row.vk);
  }
}

TEST(RenderStateNames, BlendFactorsAndOpsKeepTheirNumbersAndVulkanValues) {
  // A factor outside the table becomes one, not zero, so a number such as 4 leaves that side of
  // the blend at full weight.
  struct FactorRow {
    const char* name;
    BlendFactor factor;
    int32_t number;
    VkBlendFactor vk;
  } factors[] = {
      {"zero", BlendFactor::Zero, 0, VK_BLEND_FACTOR_ZERO},
      {"one", BlendFactor::One, 1, VK_BLEND_FACTOR_ONE},
      {"source colour", BlendFactor::SrcColour, 2, VK_BLEND_FACTOR_SRC_COLOR},
      {"one minus source colour", BlendFactor::OneMinusSrcColour, 3, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR},
      {"4", from_number<BlendFactor>(4), 4, VK_BLEND_FACTOR_ONE},
      {"-1", from_number<BlendFactor>(-1), -1, VK_BLEND_FACTOR_ONE},
  };
  for (const FactorRow& row : factors) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<int32_t>(row.factor), row.number);
    EXPECT_EQ(vk_blend_factor(row.factor), row.vk);
  }

  // vk_blend_op gives two answers: it returns whether blending is on, and it writes the Vulkan
  // operation through its second argument only when it is. None and numbers outside the table both
  // mean no blending.
  struct OpRow {
    const char* name;
    BlendOp op;
    int32_t number;
    bool blends;
    VkBlendOp vk;  // when it blends
  } ops[] = {
      {"none", BlendOp::None, 0, false, VK_BLEND_OP_ADD},
      {"add", BlendOp::Add, 1, true, VK_BLEND_OP_ADD},
      {"subtract", BlendOp::Subtract, 2, true, VK_BLEND_OP_SUBTRACT},
      {"reverse subtract", BlendOp::ReverseSubtract, 3, true, VK_BLEND_OP_REVERSE_SUBTRACT},
      {"min", BlendOp::Min, 4, true, VK_BLEND_OP_MIN},
      {"max", BlendOp::Max, 5, true, VK_BLEND_OP_MAX},
      {"6", from_number<BlendOp>(6), 6, false, VK_BLEND_OP_ADD},
      {"-1", from_number<BlendOp>(-1), -1, false, VK_BLEND_OP_ADD},
  };
  for (const OpRow& row : ops) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<int32_t>(row.op), row.number);
    // The start value is one that no row expects. Had it been VK_BLEND_OP_ADD, an argument left
    // untouched could not be told from one that was written with add.
    VkBlendOp op = VK_BLEND_OP_MAX_ENUM;
    EXPECT_EQ(vk_blend_op(row.op, op), row.blends);
    if (row.blends) {
      EXPECT_EQ(op, row.vk);
    } else {
      EXPECT_EQ(op, VK_BLEND_OP_MAX_ENUM) << "left as it was";
    }
  }
}

// Here the project's numbers 0 to 7 match Vulkan's own, so only the rows for 8 and -1 can tell the
// mapping from a plain cast: both have to fall back to keep.
TEST(RenderStateNames, StencilOpsKeepTheirNumbersAndVulkanValues) {
  struct Row {
    const char* name;
    StencilOp op;
    int32_t number;
    VkStencilOp vk;
  } rows[] = {
      {"keep", StencilOp::Keep, 0, VK_STENCIL_OP_KEEP},
      {"zero", StencilOp::Zero, 1, VK_STENCIL_OP_ZERO},
      {"replace", StencilOp::Replace, 2, VK_STENCIL_OP_REPLACE},
      {"increment and clamp", StencilOp::IncrementAndClamp, 3, VK_STENCIL_OP_INCREMENT_AND_CLAMP},
      {"decrement and clamp", StencilOp::DecrementAndClamp, 4, VK_STENCIL_OP_DECREMENT_AND_CLAMP},
      {"invert", StencilOp::Invert, 5, VK_STENCIL_OP_INVERT},
      {"increment and wrap", StencilOp::IncrementAndWrap, 6, VK_STENCIL_OP_INCREMENT_AND_WRAP},
      {"decrement and wrap", StencilOp::DecrementAndWrap, 7, VK_STENCIL_OP_DECREMENT_AND_WRAP},
      {"8", from_number<StencilOp>(8), 8, VK_STENCIL_OP_KEEP},
      {"-1", from_number<StencilOp>(-1), -1, VK_STENCIL_OP_KEEP},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<int32_t>(row.op), row.number);
    EXPECT_EQ(vk_stencil_op(row.op), row.vk);
  }
  // The depth range has no conversion tested here, so only its two stored numbers are pinned.
  EXPECT_EQ(static_cast<int32_t>(GFXAPI::DepthRange::ZeroToOne), 0);
  EXPECT_EQ(static_cast<int32_t>(GFXAPI::DepthRange::MinusOneToOne), 1);
}

// The pipeline hash reads the state's bytes: a state written as the twelve integers and
// eight flags it has always been is the same state as the named one, byte for byte.
TEST(RenderStateNames, TheNamedStateHasTheBytesOfTheNumberedOne) {
  // Only some members are set. The others, such as depth test, depth write and colour write, keep
  // their defaults and have to turn up as those defaults in the flag bytes below.
  GFXAPI::RenderState named;
  named.cull_mode = CullMode::None;
  named.depth_compare = CompareOp::Greater;
  named.src_blend = BlendFactor::SrcColour;
  named.dst_blend = BlendFactor::OneMinusSrcColour;
  named.blend_op = BlendOp::ReverseSubtract;
  named.depth_range_mode = GFXAPI::DepthRange::MinusOneToOne;
  named.stencil_fail_op = StencilOp::Invert;
  named.stencil_depth_fail_op = StencilOp::IncrementAndWrap;
  named.stencil_pass_op = StencilOp::Replace;
  named.stencil_compare = CompareOp::Equal;
  named.stencil_ref = 9;
  named.stencil_mask = 0x0f;
  named.stencil_test = true;
  named.depth_clamp = true;

  // In member order: cull mode, depth compare, source and destination factor, blend operation,
  // depth range, the stencil operations for fail, depth fail and pass, stencil compare, reference
  // and mask. Moving a member or inserting one changes the bytes and with them the pipeline hash.
  const int32_t numbers[12] = {2, 2, 2, 3, 3, 1, 5, 6, 2, 6, 9, 0x0f};
  // Shading rate, depth write, depth test, stencil test, stencil write, conservative,
  // colour write, depth clamp.
  const uint8_t flags[8] = {0, 1, 1, 1, 0, 0, 1, 1};
  uint8_t numbered[sizeof(GFXAPI::RenderState)];
  std::memcpy(numbered, numbers, sizeof(numbers));
  std::memcpy(numbered + sizeof(numbers), flags, sizeof(flags));
  // Twelve 4-byte integers and eight flags make 48 + 8 = 56 bytes, and the struct must be exactly
  // that large. Padding would hold bytes that no member sets, and neither memcmp nor a hash over
  // the bytes could then be relied on.
  ASSERT_EQ(sizeof(numbers) + sizeof(flags), sizeof(GFXAPI::RenderState));
  EXPECT_EQ(std::memcmp(&named, numbered, sizeof(numbered)), 0);

  // The default state in numbers: cull back, less or equal, factors one, no blending,
  // keep, stencil always, mask all ones; depth test and write, colour write.
  const int32_t default_numbers[12] = {1, 5, 1, 1, 0, 0, 0, 0, 0, 1, 0, -1};
  const uint8_t default_flags[8] = {0, 1, 1, 0, 0, 0, 1, 0};
  std::memcpy(numbered, default_numbers, sizeof(default_numbers));
  std::memcpy(numbered + sizeof(default_numbers), default_flags, sizeof(default_flags));
  // Nothing is assigned here, so this compares the defaults that the struct itself declares.
  // Changing one of them changes the hash of each state that leaves that member alone.
  const GFXAPI::RenderState defaults;
  EXPECT_EQ(std::memcmp(&defaults, numbered, sizeof(numbered)), 0);
}

}  // namespace
