// The custom post effect, texture generator and texture processor sources with their
// default programs, drawn and dispatched on lavapipe with validation on over 8 x 8
// images, every result read back: the post effect scales by Param1, a new generator
// fills one colour, the processor copies red into every channel.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "components/framework/custom_shader_sources.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/sampler.h"
#include "engine/renderer/frame/fullscreen_quad.h"
#include "support/golden_convert.h"
#include "support/graphics_pass_fixture.h"
#include "support/shader_scratch.h"
#include "support/texture_gpu_util.h"
#include "system/event_log.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

constexpr uint32_t kSide = 8;

class CustomShaderPasses : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
  }

  Texture* Image(const char* name, GFXAPI::ImageType type) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, kSide, kSide, type);
    EXPECT_NE(texture, nullptr) << name;
    return texture;
  }

  // An rgba8 image whose texels all differ, uploaded.
  Texture* Pattern(std::vector<uint8_t>& texels) {
    texels.resize(kSide * kSide * 4);
    for (uint32_t i = 0; i < kSide * kSide; ++i) {
      texels[i * 4 + 0] = static_cast<uint8_t>(20 + i * 3);
      texels[i * 4 + 1] = static_cast<uint8_t>(i % kSide * 30);
      texels[i * 4 + 2] = static_cast<uint8_t>(255 - i);
      texels[i * 4 + 3] = static_cast<uint8_t>(128 + i);
    }
    Texture* texture = Image("pattern", GFXAPI::IMG_RGBA8);
    if (texture) texturetest::write_texels(texture->id, 0, 0, texels.data(), texels.size());
    return texture;
  }

  // The four channels of every texel of an rgba16f image.
  static std::vector<float> HalfTexels(Texture* texture) {
    return testsupport::half_floats(Read(texture, VK_IMAGE_ASPECT_COLOR_BIT));
  }
};

// The default program over the shared quad: Param1 = 1 leaves the image as it was,
// Param1 = 0 clears all four channels.
TEST_F(CustomShaderPasses, ThePostEffectScalesTheImageByParam1) {
  ShaderDefines defines;
  defines["INLINE_POSTPROCESS_BLOCK"] = PostCustomDefaultProgram;
  programs_.push_back(
      shaderBuildProgramFromStrings("postcustom", PostCustomVertexSource, PostCustomFragmentSource, defines));
  ShaderProgram* program = programs_.back().get();
  ASSERT_EQ(program->failed, 0u) << EventLog::Text();

  std::vector<uint8_t> pattern;
  Texture* source = Pattern(pattern);
  Texture* target = Image("target", GFXAPI::IMG_RGBA8);
  ASSERT_TRUE(source && target);
  GFXAPI::Framebuffer* fb = Framebuffer({target});

  for (float param1 : {1.0f, 0.0f}) {
    SCOPED_TRACE("Param1 " + std::to_string(param1));
    ClearColour(target, {{0.25f, 0.5f, 0.75f, 1.0f}});
    // resolution, inv_resolution, frustum_shift, _pad0, param1, param2, pads, flips
    float params[16] = {kSide, kSide, 1.0f / kSide, 1.0f / kSide, 0, 0, 0, 0, param1, 0.5f};
    {
      CommandContext ctx;
      ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, RenderState{}));
      BufferBindingMap buffers;
      buffers["PostprocessParamsBuffer"] = BufferBinding::CpuData(params, sizeof(params));
      ctx.BindBuffers(buffers);
      DrawFullscreenQuad(ctx, source, nullptr);
      ctx.EndRender();
    }
    const std::vector<uint8_t> out = Read(target, VK_IMAGE_ASPECT_COLOR_BIT);
    EXPECT_EQ(out, param1 == 1.0f ? pattern : std::vector<uint8_t>(pattern.size(), 0));
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A new generator: its vertex source with the default program, placed by the transform
// block the generator fills, covers the image with (1.0, 0.0, 0.5, 1.0).
TEST_F(CustomShaderPasses, ANewGeneratorFillsItsColour) {
  programs_.push_back(
      shaderBuildProgramFromStrings("texgencustom", TexGenCustomVertexSource, TexGenCustomDefaultProgram, {}));
  ShaderProgram* program = programs_.back().get();
  ASSERT_EQ(program->failed, 0u) << EventLog::Text();
  Texture* target = Image("generated", GFXAPI::IMG_RGBA16F);
  ASSERT_NE(target, nullptr);
  GFXAPI::Framebuffer* fb = Framebuffer({target});
  ClearColour(target, {{0.0f, 1.0f, 1.0f, 0.0f}});

  // Eight row-major matrices, identity but for the projection (the fifth): the quad's
  // -0.5..0.5 square onto the whole image.
  float transform[136] = {};
  for (int m = 0; m < 8; ++m)
    for (int d = 0; d < 4; ++d) transform[m * 16 + d * 5] = 1.0f;
  const float projection[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0, 1};
  std::memcpy(&transform[5 * 16], projection, sizeof(projection));
  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, NoDepthNoCull()));
    BufferBindingMap buffers;
    buffers["TransformParamsBuffer"] = BufferBinding::CpuData(transform, sizeof(transform));
    ctx.BindBuffers(buffers);
    DrawFullscreenQuad(ctx, nullptr);
    ctx.EndRender();
  }
  const std::vector<float> texels = HalfTexels(target);
  ASSERT_EQ(texels.size(), kSide * kSide * 4);
  const float expected[4] = {1.0f, 0.0f, 0.5f, 1.0f};
  for (uint32_t i = 0; i < kSide * kSide; ++i)
    for (int c = 0; c < 4; ++c) ASSERT_EQ(texels[i * 4 + c], expected[c]) << "texel " << i << " channel " << c;
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The default processor with OUTPUT_FORMAT naming the output's format, as the caller
// supplies it: every output texel holds the source's red in all four channels.
TEST_F(CustomShaderPasses, TheProcessorCopiesRedIntoEveryChannel) {
  testsupport::write_file(dir_ / "assets" / "probes" / "texprocess.comp", TexProcessCustomDefaultProgram);
  std::vector<uint8_t> pattern;
  Texture* source = Pattern(pattern);
  ASSERT_NE(source, nullptr);
  const struct {
    const char* format;
    GFXAPI::ImageType type;
  } rows[] = {{"rgba8", GFXAPI::IMG_RGBA8}, {"rgba16f", GFXAPI::IMG_RGBA16F}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.format);
    ShaderDefines defines;
    defines["OUTPUT_FORMAT"] = row.format;
    programs_.push_back(shaderBuildCompute("probes/texprocess.comp", defines));
    ShaderProgram* program = programs_.back().get();
    ASSERT_EQ(program->failed, 0u) << EventLog::Text();
    Texture* output = Image(row.format, row.type);
    ASSERT_NE(output, nullptr);
    uint8_t params[68] = {};
    {
      CommandContext ctx;
      ASSERT_TRUE(ctx.BeginRenderCompute(program));
      TextureBindingMap textures;
      textures["sSource"] = TextureBinding::SampledMip0(source, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
      textures["imDest"] = TextureBinding::StorageImage(output, 0);
      ctx.BindTextures(textures);
      BufferBindingMap buffers;
      buffers["TextureProcessParamsBuffer"] = BufferBinding::CpuData(params, sizeof(params));
      ctx.BindBuffers(buffers);
      ctx.Dispatch(kSide / 8, kSide / 8, 1);
      ctx.EndRender();
    }
    if (row.type == GFXAPI::IMG_RGBA8) {
      const std::vector<uint8_t> out = Read(output, VK_IMAGE_ASPECT_COLOR_BIT);
      ASSERT_EQ(out.size(), pattern.size());
      for (uint32_t i = 0; i < kSide * kSide; ++i)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(out[i * 4 + c], pattern[i * 4]) << "texel " << i << " channel " << c;
    } else {
      const std::vector<float> out = HalfTexels(output);
      ASSERT_EQ(out.size(), pattern.size());
      for (uint32_t i = 0; i < kSide * kSide; ++i)
        for (int c = 0; c < 4; ++c)
          ASSERT_NEAR(out[i * 4 + c], pattern[i * 4] / 255.0f, 1e-3f) << "texel " << i << " channel " << c;
    }
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
