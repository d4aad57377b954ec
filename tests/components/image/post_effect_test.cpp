/*
 * Checks the CPU side of a post effect without drawing anything: what it publishes, where its
 * variables go, and how calls reach it. A small effect registers one variable in its own branch
 * and stores the arguments its overrides receive. The tests reach those overrides through the
 * callback record on the effect's output pin, as a consumer of the pin can, and compare the stored
 * values. Further tests hold the pass label, the shared render state and the size block to fixed
 * values.
 */
#include "components/image/post_effect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/framework/pass_name.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/entity.h"
#include "support/core_fixture.h"

namespace {

// An effect with one variable that records what its callbacks receive.
class RecordingEffect : public PostEffect {
 public:
  explicit RecordingEffect(const std::string& name) : PostEffect(90, name, "recordingfx") {
    // Makes the effect's own node the current branch while strength registers, and leaves it at
    // the end of the constructor; without it the variable would land in whichever branch was
    // current.
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterBool(&strength, "Strength", 1.0f);
  }
  void PreparePost(Camera* camera, Timestep ts) override {
    // The name is appended on each call, so calls holds the order of the callbacks as well as
    // their number.
    calls.push_back("prepare");
    prepare_camera = camera;
    prepare_time = ts.time;
  }
  void ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                 Timestep ts) override {
    calls.push_back("apply");
    apply_camera = camera;
    apply_src = src;
    apply_dst = dst;
    apply_pass = pass;
    apply_time = ts.time;
  }

  Cvar strength;
  std::vector<std::string> calls;
  Camera* prepare_camera = nullptr;
  Camera* apply_camera = nullptr;
  GFXAPI::Framebuffer* apply_src = nullptr;
  GFXAPI::Framebuffer* apply_dst = nullptr;
  // The starting values, -1 for the pass and both times, differ from the 0 and 2.5 the test sends,
  // so a dropped argument shows up.
  Renderer::Pass apply_pass = Renderer::Pass(-1);
  double prepare_time = -1.0;
  double apply_time = -1.0;
};

class PostEffectTest : public CoreTest {};

TEST_F(PostEffectTest, PublishesOneRecordOnItsPostOutputAndNoInputs) {
  RecordingEffect effect("Glow A");
  EXPECT_TRUE(effect.declared_inputs.empty());
  ASSERT_EQ(effect.declared_outputs.size(), 1u);
  OutputPin* post = effect.declared_outputs[0];
  EXPECT_EQ(post->name, "post");
  EXPECT_EQ(post->type, PinTypePostEffect);
  // The pin carries the address of the effect's own record, which is what lets the forwarding test
  // cast the value back to PostCallbacks.
  EXPECT_EQ(post->value, effect.callbacks());
  ASSERT_NE(effect.callbacks(), nullptr);
  EXPECT_TRUE(effect.callbacks()->prepare);
  EXPECT_TRUE(effect.callbacks()->apply);
  EXPECT_TRUE(effect.IsOnDemand());
}

TEST_F(PostEffectTest, VariablesLandInTheComponentsOwnBranch) {
  RecordingEffect effect("Glow A");
  CvarTreeNode* branch = effect.GetVariablesNode();
  EXPECT_EQ(branch->name, "Glow A");
  EXPECT_EQ(branch->parent, nullptr);
  EXPECT_EQ(branch->owner, &effect);
  ASSERT_EQ(branch->variables.size(), 1u);
  // The branch refers to the member itself by address, so a variable must live as long as the
  // branch lists it.
  EXPECT_EQ(branch->variables[0], &effect.strength);
  EXPECT_NE(CvarTreeCurrentBranch, branch);  // left again after registration
}

TEST_F(PostEffectTest, CallbacksForwardEveryArgumentToTheEffect) {
  RecordingEffect effect("E");
  Camera camera;
  auto src = fbCreate("E/src");
  auto dst = fbCreate("E/dst");
  Timestep ts;
  ts.time = 2.5;
  const PostCallbacks* record = static_cast<const PostCallbacks*>(effect.declared_outputs[0]->value);
  record->prepare(&camera, ts);
  record->apply(&camera, src.get(), dst.get(), Renderer::Pass(0), ts);
  EXPECT_EQ(effect.calls, (std::vector<std::string>{"prepare", "apply"}));
  EXPECT_EQ(effect.prepare_camera, &camera);
  EXPECT_EQ(effect.apply_camera, &camera);
  EXPECT_EQ(effect.apply_src, src.get());
  EXPECT_EQ(effect.apply_dst, dst.get());
  EXPECT_EQ(effect.apply_pass, Renderer::Pass(0));
  EXPECT_EQ(effect.prepare_time, 2.5);
  EXPECT_EQ(effect.apply_time, 2.5);
  // No camera is a valid argument (no render targets yet).
  record->prepare(nullptr, ts);
  EXPECT_EQ(effect.prepare_camera, nullptr);
}

TEST_F(PostEffectTest, LabelJoinsClassNameAndComponentName) {
  struct Row {
    const char* component;
    const char* expected;
  } rows[] = {
      {"A", "recordingfx:A"},
      {"Tone Map 2", "recordingfx:Tone Map 2"},
      {"", "recordingfx:"},
  };
  for (const Row& row : rows) {
    RecordingEffect effect(row.component);
    EXPECT_EQ(effect.PassName(), row.expected) << "component " << row.component;
  }
  EXPECT_EQ(fxFormatPassName("{0}:{1}", "postcolormixerfx", "A"), "postcolormixerfx:A");
}

TEST(PostEffectRenderState, IsTheFixedFullScreenState) {
  const GFXAPI::RenderState& s = kPostEffectRenderState;
  EXPECT_EQ(s.cull_mode, GFXAPI::CullMode::None);
  EXPECT_EQ(s.depth_compare, GFXAPI::CompareOp::LessOrEqual);
  EXPECT_EQ(s.src_blend, GFXAPI::BlendFactor::One);
  EXPECT_EQ(s.dst_blend, GFXAPI::BlendFactor::One);
  EXPECT_EQ(s.blend_op, GFXAPI::BlendOp::None);
  EXPECT_EQ(s.depth_range_mode, GFXAPI::DepthRange::ZeroToOne);
  EXPECT_EQ(s.stencil_fail_op, GFXAPI::StencilOp::Keep);
  EXPECT_EQ(s.stencil_depth_fail_op, GFXAPI::StencilOp::Keep);
  EXPECT_EQ(s.stencil_pass_op, GFXAPI::StencilOp::Keep);
  EXPECT_EQ(s.stencil_compare, GFXAPI::CompareOp::Always);
  // Copying the fields into int32_t lets one loop check them and name the one that differs. The
  // stencil mask of -1 has every bit set.
  struct Row {
    const char* field;
    int32_t value;
    int32_t expected;
  } rows[] = {
      {"stencil reference", s.stencil_ref, 0},
      {"stencil mask", s.stencil_mask, -1},
      {"shading rate", s.variable_shading_rate, 0},
      {"depth write", s.depth_write, 0},
      {"depth test", s.depth_test, 0},
      {"stencil test", s.stencil_test, 0},
      {"stencil write", s.stencil_write, 0},
      {"conservative", s.conservative_raster, 0},
      {"colour write", s.color_write, 1},
  };
  for (const Row& row : rows) EXPECT_EQ(row.value, row.expected) << row.field;
}

TEST(PostTargetSize, IsTheTargetsSizeAndReciprocals) {
  auto target = fbCreate("size");
  target->render_width = 320;
  target->render_height = 180;
  PostTargetSize size = post_target_size(target.get());
  EXPECT_EQ(size.width, 320.0f);
  EXPECT_EQ(size.height, 180.0f);
  // 1 / 320 and 1 / 180 have no exact binary form, so these two allow the few units of rounding
  // that EXPECT_FLOAT_EQ accepts, while the whole sizes must match exactly.
  EXPECT_FLOAT_EQ(size.inverse_width, 1.0f / 320.0f);
  EXPECT_FLOAT_EQ(size.inverse_height, 1.0f / 180.0f);
  // A null target has to give a zero width and not be dereferenced.
  PostTargetSize none = post_target_size(nullptr);
  EXPECT_EQ(none.width, 0.0f);
}

}  // namespace
