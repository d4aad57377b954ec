#pragma once
// The fixture of the graphics-pass tests (the graphics layer's passes and the renderer's
// helpers built on them): a headless device with scratch shader folders, programs built
// from GLSL, 16 x 16 targets and framebuffers over them, a positions buffer bound by
// name, and read-back of colour, depth and stencil texels.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/barrier_batch.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transition.h"
#include "support/texture_gpu_util.h"
#include "support/shader_scratch_vulkan.h"
#include "system/vulkan/vulkan_device.h"

namespace graphicstest {

using GFXAPI::CommandContext;
using GFXAPI::RenderState;
using GFXAPI::Texture;

inline constexpr uint32_t kSize = 16;  // every target is 16 x 16

// No resources at all: a fixed triangle over the lower-left half.
inline constexpr const char* kVertexFixed = R"(#version 460
void main() {
  vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.5, 1.0);
}
)";
inline constexpr const char* kFragmentFixed = R"(#version 460
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(1.0, 1.0, 0.0, 1.0); }
)";

using Colour = std::array<float, 4>;

// Clip-space position of a pixel's centre (row 0 at the top of the target).
inline std::array<float, 4> pixel_centre(uint32_t x, uint32_t y, float z = 0.5f) {
  return {(x + 0.5f) / kSize * 2.0f - 1.0f, 1.0f - (y + 0.5f) / kSize * 2.0f, z, 1.0f};
}

class GraphicsPasses : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    positions_ = gpubufferCreate("Positions", 64 * sizeof(float) * 4);
    ASSERT_NE(positions_, nullptr);
  }
  void TearDown() override {
    framebuffers_.clear();
    programs_.clear();
    ShaderScratchVulkanTest::TearDown();
  }

  ShaderProgram* Program(const std::string& name, const char* vertex, const char* fragment) {
    programs_.push_back(shaderBuildProgramFromStrings(name, vertex, fragment, {}));
    ShaderProgram* program = programs_.back().get();
    EXPECT_EQ(program->failed, 0u) << name;
    return program;
  }

  // A framebuffer over the textures: colour textures in slots 2, 3, ...; a depth type
  // in slot 0.
  GFXAPI::Framebuffer* Framebuffer(const std::vector<Texture*>& textures) {
    framebuffers_.push_back(fbCreate("test_fb"));
    GFXAPI::Framebuffer* fb = framebuffers_.back().get();
    int32_t colour_slot = GFXAPI::FB_SLOT_COLOR0;
    for (Texture* texture : textures) {
      const bool depth = texture->type == GFXAPI::IMG_DEPTH32F || texture->type == GFXAPI::IMG_DEPTH32F_STENCIL8;
      fbAttach(fb, depth ? GFXAPI::FB_SLOT_DEPTH : colour_slot++, texture);
    }
    setcurrent(fb);
    return fb;
  }

  Texture* Target(const std::string& name, GFXAPI::ImageType type) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, kSize, kSize, type);
    EXPECT_NE(texture, nullptr) << name;
    return texture;
  }

  // Writes the vertices into the positions buffer from index first on.
  void Vertices(uint32_t first, const std::vector<std::array<float, 4>>& vertices) {
    gpubufferUploadNow(positions_, first * 16, vertices.size() * 16, vertices.data());
  }

  // One bound draw in an open pass.
  void BindAndDraw(CommandContext& ctx, DrawTopology topology, uint32_t first, uint32_t count, const Colour& colour) {
    BufferBindingMap buffers;
    buffers["Positions"] = BufferBinding::Whole(positions_);
    buffers["DrawParams"] = BufferBinding::CpuData(colour.data(), sizeof(colour));
    ctx.BindBuffers(buffers);
    ctx.Draw(topology, first, count, 1);
  }

  // A whole pass of one draw.
  void Pass(ShaderProgram* program, GFXAPI::Framebuffer* fb, const RenderState& state, DrawTopology topology,
            uint32_t first, uint32_t count, const Colour& colour) {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderGfx(program, fb, state));
    BindAndDraw(ctx, topology, first, count, colour);
    ctx.EndRender();
  }

  static void Idle() { vkQueueWaitIdle(vulkanState().graphics_queue); }

  static void ClearColour(Texture* texture, const VkClearColorValue& value) {
    GFXAPI::TextureImage* record = txtGet(texture->id);
    testsupport::run_commands([&](VkCommandBuffer cmd) {
      texturetest::transition(cmd, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT);
      const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      vkCmdClearColorImage(cmd, record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
    });
  }

  static void ClearDepthStencil(Texture* texture, float depth, uint32_t stencil) {
    GFXAPI::TextureImage* record = txtGet(texture->id);
    const bool has_stencil = texture->type == GFXAPI::IMG_DEPTH32F_STENCIL8;
    testsupport::run_commands([&](VkCommandBuffer cmd) {
      BarrierBatch batch = barrierBatchAcquire(cmd);
      AddDepthStencilTransition(batch, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, true,
                                has_stencil);
      barrierBatchRecord(batch, cmd);
      barrierBatchRelease(batch);
      const VkClearDepthStencilValue value{depth, stencil};
      const VkImageSubresourceRange range{
          VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | (has_stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0)), 0, 1, 0,
          1};
      vkCmdClearDepthStencilImage(cmd, record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
    });
  }

  // The bytes of one aspect (4 per texel for colour and depth, 1 for stencil).
  static std::vector<uint8_t> Read(Texture* texture, VkImageAspectFlagBits aspect) {
    Idle();
    return testsupport::read_texture(texture->id, 0, 0, aspect);
  }

  static std::array<uint8_t, 4> Pixel(const std::vector<uint8_t>& texels, uint32_t x, uint32_t y) {
    const uint8_t* p = &texels[(y * kSize + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  static float Depth(const std::vector<uint8_t>& texels, uint32_t x, uint32_t y) {
    float value;
    std::memcpy(&value, &texels[(y * kSize + x) * 4], 4);
    return value;
  }
  static uint32_t CountLit(const std::vector<uint8_t>& texels) {
    uint32_t lit = 0;
    for (uint32_t i = 0; i < kSize * kSize; ++i) lit += texels[i * 4] != 0 || texels[i * 4 + 1] != 0;
    return lit;
  }

  // Lines of the log marked as errors.
  int ErrorLines() const { return Count(Log(), "\x1b[31m"); }

  static RenderState NoDepthNoCull() {
    RenderState state;
    state.cull_mode = GFXAPI::CullMode::None;
    state.depth_test = false;
    state.depth_write = false;
    return state;
  }

  std::vector<std::unique_ptr<ShaderProgram>> programs_;
  std::vector<std::unique_ptr<GFXAPI::Framebuffer>> framebuffers_;
  GpuBuffer* positions_ = nullptr;
};

inline constexpr std::array<uint8_t, 4> kBlack{0, 0, 0, 0};
inline constexpr std::array<uint8_t, 4> kRed{255, 0, 0, 255};
inline constexpr std::array<uint8_t, 4> kGreen{0, 255, 0, 255};
inline constexpr std::array<uint8_t, 4> kBlue{0, 0, 255, 255};

}  // namespace graphicstest
