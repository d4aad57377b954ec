// Golden images of headless renders on lavapipe with the validation layer on: the
// read-back of each colour format into RGBA8, and the example every GPU test that checks
// a picture follows (draw, read_golden_image, EXPECT_GOLDEN).
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_pipeline.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "support/golden.h"
#include "support/golden_readback.h"
#include "support/shader_scratch_vulkan.h"

namespace {

using GFXAPI::Texture;

class GoldenGpuTest : public testsupport::ShaderScratchVulkanTest {
 protected:
  void TearDown() override {
    framebuffers_.clear();
    programs_.clear();
    for (Texture* texture : textures_) txtRelease(texture);
    ShaderScratchVulkanTest::TearDown();
  }

  Texture* Target(const std::string& name, uint32_t width, uint32_t height, GFXAPI::ImageType type) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, width, height, type);
    EXPECT_NE(texture, nullptr) << name;
    if (texture) textures_.push_back(texture);
    return texture;
  }

  std::vector<std::unique_ptr<ShaderProgram>> programs_;
  std::vector<std::unique_ptr<GFXAPI::Framebuffer>> framebuffers_;
  std::vector<Texture*> textures_;
};

TEST_F(GoldenGpuTest, EachColourFormatReadsBackAsRgba8NamingTheDriver) {
  // Out of range on purpose: unorm targets clamp when cleared, float targets when read.
  const float colour[4] = {1.5f, -0.25f, 0.6f, 0.2f};
  struct Row {
    const char* what;
    GFXAPI::ImageType type;
    std::array<uint8_t, 4> rgba;
  };
  const std::vector<Row> rows = {
      {"rgba8", GFXAPI::IMG_RGBA8, {255, 0, 153, 51}},     {"rg8", GFXAPI::IMG_RG8, {255, 0, 0, 255}},
      {"r8", GFXAPI::IMG_R8, {255, 0, 0, 255}},            {"rgba16f", GFXAPI::IMG_RGBA16F, {255, 0, 153, 51}},
      {"rg16f", GFXAPI::IMG_RG16F, {255, 0, 0, 255}},      {"r16f", GFXAPI::IMG_R16F, {255, 0, 0, 255}},
      {"rgba32f", GFXAPI::IMG_RGBA32F, {255, 0, 153, 51}}, {"rg32f", GFXAPI::IMG_RG32F, {255, 0, 0, 255}},
      {"r32f", GFXAPI::IMG_R32F, {255, 0, 0, 255}},
  };
  const std::string driver = testsupport::running_vulkan_driver();
  for (const Row& row : rows) {
    Texture* texture = Target(row.what, 6, 3, row.type);
    ASSERT_NE(texture, nullptr) << row.what;
    {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      txtClear(ctx, texture->id, 0, colour);
      ctx.EndRender();
    }
    const testsupport::RgbaImage image = testsupport::read_golden_image(texture->id);
    ASSERT_EQ(image.width, 6u) << row.what;
    ASSERT_EQ(image.height, 3u) << row.what;
    EXPECT_EQ(image.driver, driver) << row.what;
    for (size_t i = 0; i < 18; ++i) {
      const uint8_t* p = &image.pixels[i * 4];
      ASSERT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), row.rgba) << row.what << ", pixel " << i;
    }
  }
}

// The goldens are tied to this machine's driver: the one scripts/setup.sh pins.
TEST_F(GoldenGpuTest, TheRunningDriverIsThePinnedLavapipe) {
  const std::string driver = testsupport::running_vulkan_driver();
  EXPECT_EQ(driver.rfind("llvmpipe, Mesa ", 0), 0u) << driver;
  EXPECT_EQ(testsupport::golden_driver_mismatch(driver), "");
}

// The example to copy: render at a golden's size, read back, compare. The float target
// holds values above one (clamped by the read-back) and an alpha below one.
const char* kVertex = R"(#version 460
void main() {
  vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.5, 1.0);
}
)";
const char* kFragment = R"(#version 460
layout(location = 0) out vec4 outColor;
void main() {
  vec2 uv = gl_FragCoord.xy / vec2(160.0, 90.0);
  vec4 colour = vec4(uv.x, uv.y, 0.25, 1.0);
  if (length(gl_FragCoord.xy - vec2(56.0, 45.0)) < 27.0) colour = vec4(1.5, 0.6, 0.1, 1.0);
  if (gl_FragCoord.x > 120.0 && gl_FragCoord.y < 30.0) colour.a = 0.5;
  outColor = colour;
}
)";

TEST_F(GoldenGpuTest, ARenderMatchesItsGolden) {
  programs_.push_back(shaderBuildProgramFromStrings("golden example", kVertex, kFragment, {}));
  ShaderProgram* program = programs_.back().get();
  ASSERT_EQ(program->failed, 0u);
  Texture* target = Target("golden example", 160, 90, GFXAPI::IMG_RGBA16F);
  ASSERT_NE(target, nullptr);
  framebuffers_.push_back(fbCreate("golden example"));
  GFXAPI::Framebuffer* fb = framebuffers_.back().get();
  fbAttach(fb, GFXAPI::FB_SLOT_COLOR0, target);
  setcurrent(fb);

  GFXAPI::RenderState state;
  state.cull_mode = GFXAPI::CullMode::None;
  state.depth_test = false;
  state.depth_write = false;
  {
    GFXAPI::CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, state));
    ctx.Draw(DrawTopology::Triangles, 0, 3, 1);
    ctx.EndRender();
  }
  EXPECT_GOLDEN(testsupport::read_golden_image(target->id), "shaded_disc");
}

}  // namespace
