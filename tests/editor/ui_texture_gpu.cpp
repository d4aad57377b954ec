// Texture images on the device, drawn by the program's user-interface renderer into an
// offscreen image and read back, under the validation layer: where the mirrored
// coordinates put the quadrants, alpha read as one against alpha kept, one set per
// image, the frame slot's pool staying flat, and a texture that was a colour attachment
// earlier in the frame shown without a synchronisation error.
#include <gtest/gtest.h>
#include <imgui.h>
#include <malloc.h>

#include <cstdint>
#include <set>
#include <vector>

#include "editor/ui_texture.h"
#include "engine/api/barrier_batch.h"
#include "engine/api/command_context.h"
#include "engine/api/editor_frame.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transition.h"
#include "engine/api/ui_renderer.h"
#include "support/gpu_readback.h"
#include "support/texture_gpu_util.h"
#include "support/vulkan_fixture.h"

namespace {

constexpr uint32_t kTargetWidth = 64;
constexpr uint32_t kTargetHeight = 32;

// A user-interface context and the program's renderer for an rgba8 target.
class UiTextureGpuTest : public testsupport::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(kTargetWidth), static_cast<float>(kTargetHeight));
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    io.Fonts->AddFontDefault();
    ASSERT_TRUE(GFXAPI::GetUiRenderer().Init(VK_FORMAT_R8G8B8A8_UNORM));
    testsupport::run_commands([](VkCommandBuffer cmd) { GFXAPI::GetUiRenderer().RecordFontUpload(cmd); });
    GFXAPI::GetUiRenderer().FinishFontUpload();
    target_ = txtCreate("ui target", GFXAPI::TEXTURE_KIND_2D, kTargetWidth, kTargetHeight, GFXAPI::IMG_RGBA8);
    ASSERT_NE(target_, nullptr);
  }
  void TearDown() override {
    GFXAPI::GetUiRenderer().Shutdown();
    ImGui::DestroyContext(context_);
    VulkanTest::TearDown();
  }

  // A 2x2 texture: row 0 red (alpha 128) and green (alpha 255), row 1 blue (alpha 64)
  // and white (alpha 255).
  GFXAPI::Texture* FourColourTexture() {
    GFXAPI::Texture* texture = txtCreate("four colours", GFXAPI::TEXTURE_KIND_2D, 2, 2, GFXAPI::IMG_RGBA8);
    const uint8_t texels[16] = {255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 64, 255, 255, 255, 255};
    texturetest::write_texels(texture->id, 0, 0, texels, sizeof(texels));
    return texture;
  }

  // One editor frame: the draw function's images, the UI texture set made readable,
  // the draw data rendered into the cleared target; the frame slot then advances.
  ImDrawData* DrawFrame(const std::function<void(ImDrawList*)>& draw) {
    ImGui::NewFrame();
    draw(ImGui::GetForegroundDrawList());
    ImGui::Render();
    editorFrameMakeUiTexturesReadable();
    ImDrawData* data = ImGui::GetDrawData();
    GFXAPI::TextureImage* record = txtGet(target_->id);
    testsupport::run_commands([&](VkCommandBuffer cmd) {
      BarrierBatch batch = barrierBatchAcquire(cmd);
      AddImageAccess(batch, record, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, GpuAccessKind::Write,
                     VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                     VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT);
      barrierBatchRecord(batch, cmd);
      barrierBatchRelease(batch);
      VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      attachment.imageView = txtGetView(target_->id, {0, 1, -1, GFXAPI::VIEW_IDENTITY, -1});
      attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
      rendering.renderArea = {{0, 0}, {kTargetWidth, kTargetHeight}};
      rendering.layerCount = 1;
      rendering.colorAttachmentCount = 1;
      rendering.pColorAttachments = &attachment;
      vkCmdBeginRendering(cmd, &rendering);
      GFXAPI::GetUiRenderer().RenderDrawData(data, cmd, 0);
      vkCmdEndRendering(cmd);
    });
    GFXAPI::GetDeviceContext()->EndFrame();
    GFXAPI::GetDeviceContext()->BeginFrame();
    return data;
  }

  std::vector<uint8_t> Pixel(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) {
    const size_t at = (static_cast<size_t>(y) * kTargetWidth + x) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
  }

  ImGuiContext* context_ = nullptr;
  GFXAPI::Texture* target_ = nullptr;
};

TEST_F(UiTextureGpuTest, QuadrantsFollowTheMirrorAndAlphaIsOneOrKept) {
  GFXAPI::Texture* source = FourColourTexture();
  ImDrawData* data = DrawFrame([&](ImDrawList* list) {
    // Left: upright (callers pass (0, 1)..(1, 0)), alpha as one. Right: (0, 0)..(1, 1),
    // which the mirror turns upside down, with the texture's own alpha.
    ui_draw_texture(list, source->id, ImVec2(0, 0), ImVec2(32, 32), ImVec2(0, 1), ImVec2(1, 0));
    ui_draw_texture_alpha(list, source->id, ImVec2(32, 0), ImVec2(64, 32), ImVec2(0, 0), ImVec2(1, 1));
  });
  // Two images, two descriptor sets, neither a stand-in.
  ASSERT_EQ(data->CmdListsCount, 1);
  std::set<ImTextureID> sets;
  for (const ImDrawCmd& cmd : data->CmdLists[0]->CmdBuffer) {
    if (cmd.ElemCount == 0) continue;
    EXPECT_FALSE(ui_texture_from_standin_id(cmd.TextureId, nullptr));
    sets.insert(cmd.TextureId);
  }
  EXPECT_EQ(sets.size(), 2u);
  EXPECT_TRUE(GFXAPI::GetDeviceContext()->UiTextureSet.empty()) << "emptied at the next frame start";

  const std::vector<uint8_t> pixels = testsupport::read_texture(target_->id);
  ASSERT_EQ(pixels.size(), kTargetWidth * kTargetHeight * 4u);
  struct Row {
    uint32_t x, y;
    std::vector<uint8_t> expected;
    const char* what;
  };
  // Blending is source alpha over the cleared (zero) target.
  const Row rows[] = {
      {8, 8, {255, 0, 0, 255}, "upright top left: red, alpha as one"},
      {24, 8, {0, 255, 0, 255}, "upright top right: green"},
      {8, 24, {0, 0, 255, 255}, "upright bottom left: blue, alpha as one"},
      {24, 24, {255, 255, 255, 255}, "upright bottom right: white"},
      {40, 24, {128, 0, 0, 128}, "mirrored bottom left: red at its alpha 128"},
      {56, 24, {0, 255, 0, 255}, "mirrored bottom right: green"},
      {40, 8, {0, 0, 64, 64}, "mirrored top left: blue at its alpha 64"},
      {56, 8, {255, 255, 255, 255}, "mirrored top right: white"},
  };
  for (const Row& row : rows) {
    const std::vector<uint8_t> got = Pixel(pixels, row.x, row.y);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], row.expected[c], 2) << row.what << ", channel " << c;
  }
}

// Every frame takes its sets from the frame slot's pool, which is reset when the slot
// comes round again: a thousand frames of two images each leave the heap where it was.
TEST_F(UiTextureGpuTest, ThousandFramesKeepThePoolFlat) {
  GFXAPI::Texture* a = FourColourTexture();
  GFXAPI::Texture* b = FourColourTexture();
  const auto draw = [&](ImDrawList* list) {
    ui_draw_texture(list, a->id, ImVec2(0, 0), ImVec2(32, 32), ImVec2(0, 1), ImVec2(1, 0));
    ui_draw_texture(list, b->id, ImVec2(32, 0), ImVec2(64, 32), ImVec2(0, 1), ImVec2(1, 0));
  };
  for (int i = 0; i < 50; ++i) DrawFrame(draw);
  const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
  for (int i = 0; i < 1000; ++i) DrawFrame(draw);
  const size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
  EXPECT_LT(after, before + 1024 * 1024) << "heap grew from " << before << " to " << after;
  EXPECT_TRUE(vk.validation_errors.empty());
}

// A texture rendered to earlier in the frame is moved from its attachment layout to the
// general layout for the user interface's reads: no validation error, and the image
// shows what was rendered.
TEST_F(UiTextureGpuTest, TextureRenderedEarlierInTheFrameIsShown) {
  GFXAPI::Texture* rendered = txtCreate("rendered", GFXAPI::TEXTURE_KIND_2D, 8, 8, GFXAPI::IMG_RGBA8);
  ASSERT_NE(rendered, nullptr);
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    VkCommandBuffer cmd = ctx.CommandBuffer();
    BarrierBatch batch = barrierBatchAcquire(cmd);
    AddImageAccess(batch, txtGet(rendered->id), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, GpuAccessKind::Write,
                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    barrierBatchRecord(batch, cmd);
    barrierBatchRelease(batch);
    VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    attachment.imageView = txtGetView(rendered->id, {0, 1, -1, GFXAPI::VIEW_IDENTITY, -1});
    attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.clearValue.color = {{0.0f, 1.0f, 1.0f, 0.0f}};
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, {8, 8}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &attachment;
    vkCmdBeginRendering(cmd, &rendering);
    vkCmdEndRendering(cmd);
    ctx.EndRender();
  }
  DrawFrame([&](ImDrawList* list) {
    ui_draw_texture(list, rendered->id, ImVec2(0, 0), ImVec2(32, 32), ImVec2(0, 1), ImVec2(1, 0));
  });
  EXPECT_EQ(txtGet(rendered->id)->layout, VK_IMAGE_LAYOUT_GENERAL);
  const std::vector<uint8_t> pixels = testsupport::read_texture(target_->id);
  const std::vector<uint8_t> expected = {0, 255, 255, 255};
  EXPECT_EQ(Pixel(pixels, 16, 16), expected) << "cyan, its alpha 0 read as one";
  EXPECT_TRUE(vk.validation_errors.empty());
}

}  // namespace
