// The post-effect frame's passes on lavapipe with validation on, over 8 x 4 rgba16f
// images: a scratch effect writes its parameter block through a shader that also reads
// "s_texture0"; an effect that cannot draw passes src's image on into dst.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "components/framework/custom_shader_sources.h"
#include "components/image/post_effect.h"
#include "engine/api/grd_framebuffer.h"
#include "support/golden_convert.h"
#include "support/graphics_pass_fixture.h"
#include "support/shader_scratch.h"
#include "system/event_log.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

// The size is wider than it is high so that swapped axes would show, and both sides are powers of
// two: 1 / 8 and 1 / 4 are exact in 16-bit floats, which lets the tests compare texels with
// ASSERT_EQ.
constexpr uint32_t kWidth = 8;
constexpr uint32_t kHeight = 4;

// Writes (width, height, red of s_texture0 / width, 1 / height).
constexpr char kScratchFragment[] =
    "in vec2 vTexcoord0;\n"
    "uniform sampler2D s_texture0;\n"
    "layout(std140) uniform ScratchParamsBuffer { vec4 size; } block;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() {\n"
    "  vec4 source = texture(s_texture0, vTexcoord0);\n"
    "  outColor = vec4(block.size.x, block.size.y, source.r * block.size.z, block.size.w);\n"
    "}\n";

// The smallest effect: one final pass with the common block, src's colour as its only
// texture.
class ScratchEffect : public PostEffect {
 public:
  // The program is borrowed and may be null; the tests keep it alive longer than the effect.
  explicit ScratchEffect(ShaderProgram* program) : PostEffect(92, "S", "scratchfx"), program_(program) {}
  void ApplyPost(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass, Timestep) override {
    PostLabel label(*this);
    PostTargetSize block = post_target_size(dst);
    // The result is kept in drew so that a test can tell a real draw from a frame that was merely
    // passed on to dst.
    drew = DrawFinalPass(program_, src, dst, "ScratchParamsBuffer", &block, sizeof(block),
                         {src->attachments[GFXAPI::FB_SLOT_COLOR0].texture});
  }
  bool drew = false;

 private:
  ShaderProgram* program_;
};

class PostEffectPasses : public GraphicsPasses {
 protected:
  // link_source_shaders takes the inherited dir_, so the base fixture is set up before it is used.
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
  }
  // A function that returns a value cannot use ASSERT, so a failed creation is reported and null
  // is returned; callers stop with ASSERT_TRUE before they use the texture.
  Texture* Image(const char* name) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight, GFXAPI::IMG_RGBA16F);
    EXPECT_NE(texture, nullptr) << name;
    return texture;
  }
  static std::vector<float> HalfTexels(Texture* texture) {
    return testsupport::half_floats(Read(texture, VK_IMAGE_ASPECT_COLOR_BIT));
  }
};

TEST_F(PostEffectPasses, TheBlockHoldsTheTargetsSizeAndReciprocals) {
  ShaderProgram* program = Program("scratchpost", PostCustomVertexSource, kScratchFragment);
  ASSERT_EQ(program->failed, 0u) << EventLog::Text();
  Texture* source = Image("source");
  Texture* target = Image("target");
  ASSERT_TRUE(source && target);
  ClearColour(source, {{1.0f, 0.0f, 0.0f, 1.0f}});
  // Zero matches none of the four expected values 8, 4, 0.125 and 0.25, so a texel the pass failed
  // to cover is caught. The source's red of 1 turns the third channel into 1 * 1 / 8.
  ClearColour(target, {{0.0f, 0.0f, 0.0f, 0.0f}});
  GFXAPI::Framebuffer* src = Framebuffer({source});
  GFXAPI::Framebuffer* dst = Framebuffer({target});

  ScratchEffect effect(program);
  effect.callbacks()->apply(nullptr, src, dst, Renderer::Pass(0), Timestep{});
  EXPECT_TRUE(effect.drew);
  const std::vector<float> texels = HalfTexels(target);
  ASSERT_EQ(texels.size(), kWidth * kHeight * 4);
  const float expected[4] = {8.0f, 4.0f, 1.0f / 8.0f, 1.0f / 4.0f};
  for (size_t i = 0; i < texels.size(); ++i) {
    ASSERT_EQ(texels[i], expected[i % 4]) << "texel " << i / 4 << " channel " << i % 4;
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(PostEffectPasses, AnEffectThatCannotDrawPassesTheImageOn) {
  // No program, and a program that failed to compile.
  programs_.push_back(shaderBuildProgramFromStrings("brokenpost", PostCustomVertexSource, "this is not glsl\n", {}));
  // programs_ keeps ownership of the failed program; this is a plain pointer for the table below.
  ShaderProgram* failed = programs_.back().get();
  ASSERT_NE(failed->failed, 0u);
  struct Row {
    const char* what;
    ShaderProgram* program;
  } rows[] = {{"no program", nullptr}, {"failed program", failed}};
  for (const Row& row : rows) {
    Texture* source = Image("source");
    Texture* target = Image("target");
    ASSERT_TRUE(source && target);
    // Each channel is exact in a 16-bit float and differs from the target's clear colour, so the
    // equality below holds only if the whole image was copied.
    ClearColour(source, {{0.25f, 0.5f, 0.75f, 1.0f}});
    ClearColour(target, {{0.0f, 1.0f, 0.0f, 0.0f}});
    GFXAPI::Framebuffer* src = Framebuffer({source});
    GFXAPI::Framebuffer* dst = Framebuffer({target});
    ScratchEffect effect(row.program);
    effect.callbacks()->apply(nullptr, src, dst, Renderer::Pass(0), Timestep{});
    EXPECT_FALSE(effect.drew) << row.what;
    EXPECT_EQ(HalfTexels(target), HalfTexels(source)) << row.what;
    txtRelease(source);
    txtRelease(target);
  }
}

}  // namespace
