/*
 * Checks a tonemapping effect: its variables, the parameter block made by Params, and the grading
 * arithmetic behind that block. tonemap_grade turns lift, gamma and gain colours into a lift, an
 * exponent and a gain per channel, and can be called without an effect. Params takes the output
 * size from the destination framebuffer and the rest from the current variable values, so
 * variables must be set before it is called.
 */
#include "components/image/post_tonemap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/api/grd_framebuffer.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "components/image/image_components.h"
#include "support/core_fixture.h"
#include "support/variable_table.h"

namespace {

class TonemapTest : public CoreTest {
 protected:
  // The destination serves only as a source of width and height; the tests here never draw into
  // it.
  void SetUp() override {
    CoreTest::SetUp();
    image_components_init();
    dst_ = fbCreate("dst");
    dst_->render_width = 1920;
    dst_->render_height = 1080;
  }
  // The effect belongs to the fixture and is destroyed when another one is made.
  posttonemapfx* Make(const std::string& name) {
    component_.reset(ComponentTypeRegistry[posttonemapfx::kTypeIndex].factory(name));
    return dynamic_cast<posttonemapfx*>(component_.get());
  }
  std::unique_ptr<EngineComponent> component_;
  std::unique_ptr<GFXAPI::Framebuffer> dst_;
};

// Fetches a value by byte offset, so a reordered TonemapParams is noticed even if its member names
// stay the same.
template <typename T>
T at(const TonemapParams& block, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const char*>(&block) + offset, sizeof(T));
  return value;
}

TEST_F(TonemapTest, RegistersItsVariablesInOrderWithTheirDefaultsAndFlags) {
  posttonemapfx* effect = Make("T");
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(ComponentTypeRegistry[posttonemapfx::kTypeIndex].type_name, "PostTonemap");
  EXPECT_EQ(ComponentTypeRegistry[posttonemapfx::kTypeIndex].display_name, "Post: Tonemap");
  EXPECT_EQ(ComponentTypeRegistry[posttonemapfx::kTypeIndex].category, 3);
  const VariableRow rows[] = {
      {"Type", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},   {"Lift", CvarTypeColor, {0, 0, 0, 0}, 0, 0, true},
      {"Gamma", CvarTypeColor, {0, 0, 0, 0}, 0, 0, true},    {"Gain", CvarTypeColor, {0, 0, 0, 0}, 0, 0, true},
      {"Contrast", CvarTypeColor, {0, 0, 0, 1}, 0, 0, true}, {"Exposure", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, true},
      {"Blend", CvarTypeFloat, {1, 0, 0, 0}, 0, 2, true},    {"Saturation", CvarTypeFloat, {1, 0, 0, 0}, 0, 2, true},
  };
  expect_variable_table(*effect->GetVariablesNode(), rows);
  EXPECT_STREQ(effect->type.options[4], "Haarm");
  EXPECT_EQ(effect->PassName(), "posttonemapfx:T");
}

TEST_F(TonemapTest, TheBlockCarriesTheGradeAndTheVariablesAtTheirOffsets) {
  // With neutral gamma the exponent is log(0.5) / log((0.5 - lift) / (gain - lift)), which maps
  // the midpoint to itself. A master lift of 0.1 gives the ratio 0.4 / 0.9 and an exponent of
  // about 0.855. For the red gain the mean is 0.2 / 3, so red becomes 1.1333 with exponent 0.847,
  // and the others 0.9333 with 1.11.
  const double ln_half = std::log(0.5);
  struct Row {
    const char* what;
    const char* variable;
    float value[4];
    float lift[3], exponent[3], gain[3];
  } rows[] = {
      {"defaults", "Exposure", {1, 0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
      // Only the deviation from the mean and the alpha count.
      {"lift colour", "Lift", {0.1f, 0.1f, 0.1f, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
      {"lift master",
       "Lift",
       {0, 0, 0, 0.1f},
       {0.1f, 0.1f, 0.1f},
       {float(ln_half / std::log(0.4 / 0.9)), float(ln_half / std::log(0.4 / 0.9)), float(ln_half / std::log(0.4 / 0.9))},
       {1, 1, 1}},
      {"gain red",
       "Gain",
       {0.2f, 0, 0, 0},
       {0, 0, 0},
       {float(ln_half / std::log(0.5 / (1.0 + 0.2 - 0.2 / 3))), float(ln_half / std::log(0.5 / (1.0 - 0.2 / 3))),
        float(ln_half / std::log(0.5 / (1.0 - 0.2 / 3)))},
       {1.1333333f, 0.9333333f, 0.9333333f}},
  };
  for (const Row& row : rows) {
    posttonemapfx* effect = Make("T");
    Cvar* v = CvarTreeFindVariable(row.variable, effect->GetVariablesNode());
    ASSERT_NE(v, nullptr) << row.what;
    // Overwrites all four components, including the alpha, which acts as the master offset for
    // lift and gain.
    std::memcpy(v->value, row.value, sizeof(row.value));
    const TonemapParams block = effect->Params(dst_.get());
    EXPECT_EQ(at<float>(block, 0), 1920.0f) << row.what;
    EXPECT_EQ(at<float>(block, 4), 1080.0f) << row.what;
    EXPECT_EQ(at<float>(block, 8), 1.0f / 1920.0f) << row.what;
    EXPECT_EQ(at<float>(block, 12), 1.0f / 1080.0f) << row.what;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(at<float>(block, 16 + 4 * c), row.lift[c], 1e-6) << row.what << " L " << c;
      EXPECT_NEAR(at<float>(block, 32 + 4 * c), row.exponent[c], 1e-5) << row.what << " E " << c;
      EXPECT_NEAR(at<float>(block, 48 + 4 * c), row.gain[c], 1e-4) << row.what << " G " << c;
    }
    // The fourth components do not depend on the grade: 0 for lift, 1 for the exponent and 0 for
    // gain, even when the alpha of Lift was set.
    EXPECT_EQ(at<float>(block, 28), 0.0f) << row.what;
    EXPECT_EQ(at<float>(block, 44), 1.0f) << row.what;
    EXPECT_EQ(at<float>(block, 60), 0.0f) << row.what;
    // No row touches contrast or the fields after it with a new value, so they must show their
    // defaults; a write from Lift or Gain that strayed would be caught.
    const float contrast[4] = {0, 0, 0, 1};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(at<float>(block, 64 + 4 * c), contrast[c]) << row.what;
    EXPECT_EQ(at<float>(block, 80), 1.0f) << row.what;  // saturation
    EXPECT_EQ(at<float>(block, 84), 1.0f) << row.what;  // exposure
    EXPECT_EQ(at<float>(block, 88), 1.0f) << row.what;  // blend
    EXPECT_EQ(at<int32_t>(block, 92), 0) << row.what;
  }
}

TEST_F(TonemapTest, FieldsFollowTheirVariables) {
  posttonemapfx* effect = Make("T");
  effect->type.value[0] = 4.0f;  // "Haarm"
  effect->contrast.value[0] = 0.25f;
  effect->contrast.value[3] = 1.5f;
  effect->saturation.value[0] = 0.3f;
  effect->exposure.value[0] = 2.5f;
  effect->blend.value[0] = 0.75f;
  const TonemapParams block = effect->Params(dst_.get());
  EXPECT_EQ(at<int32_t>(block, 92), 4);
  EXPECT_EQ(at<float>(block, 64), 0.25f);
  // Contrast starts at 64, so its alpha sits three floats later, at 76.
  EXPECT_EQ(at<float>(block, 76), 1.5f);
  EXPECT_EQ(at<float>(block, 80), 0.3f);
  EXPECT_EQ(at<float>(block, 84), 2.5f);
  EXPECT_EQ(at<float>(block, 88), 0.75f);
  effect->type.value[0] = 2.9f;  // a choice is read by truncation
  EXPECT_EQ(at<int32_t>(effect->Params(dst_.get()), 92), 2);
}

TEST(TonemapGrade, KeepsTheLogarithmsInSinglePrecisionAndLeavesInputsUnclamped) {
  const float zero[4] = {0, 0, 0, 0};
  // The exponent is exactly 1 / (float(log(ratio)) / float(log(M))) in double.
  const float gamma[4] = {0.05f, -0.02f, 0.0f, 0.1f};
  const TonemapGrade grade = tonemap_grade(zero, gamma, zero);
  // The mean is 0.01, so red becomes 0.05 - 0.01 + 0.1 + 0.5 = 0.64. The quotient is then about
  // 1.553 and the exponent about 0.644.
  const float mean = (0.05f + -0.02f + 0.0f) / 3.0f;
  for (int c = 0; c < 3; ++c) {
    const float m = gamma[c] - mean + gamma[3] + 0.5f;
    // Float arguments select the single-precision logarithm, and the division is in float too.
    // Only the reciprocal below uses double; computing log(m) / log(0.5) directly could differ in
    // the last bit and fail the exact comparison.
    const float quotient = std::log(0.5f / 1.0f) / std::log(m);
    EXPECT_EQ(grade.exponent[c], float(1.0 / double(quotient))) << c;
  }
  // A gain of 0.5: log of 1 is 0, the exponent infinite. A lift above 0.5: the log of a
  // negative ratio, NaN. Neither is clamped away on the CPU.
  const float half_gain[4] = {0, 0, 0, -0.5f};
  // Gain is 1 - 0.5 = 0.5, so the ratio is 0.5 / 0.5 = 1. The quotient is a zero and its
  // reciprocal infinite; the check accepts either sign.
  EXPECT_TRUE(std::isinf(tonemap_grade(zero, zero, half_gain).exponent[0]));
  const float high_lift[4] = {0, 0, 0, 0.6f};
  // The ratio is (0.5 - 0.6) / (1 - 0.6) = -0.25, which has no real logarithm, and the NaN carries
  // through to the exponent.
  EXPECT_TRUE(std::isnan(tonemap_grade(high_lift, zero, zero).exponent[0]));
}

}  // namespace
