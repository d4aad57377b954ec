// The render debug windows on lavapipe with validation on, drawn in a headless
// user-interface context (images as stand-in ids) over a real layer of deferred targets:
// the "Deferred" window's decoded normals against the CPU decode of a G-buffer the test
// wrote with the renderer's own encoding, its thumbnails sampling the live targets, and
// the "Texture Debug" window's copies, texts and name matching.
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "editor/debug/render_debug_windows.h"
#include "editor/ui_items.h"
#include "editor/ui_state.h"
#include "editor/ui_texture.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/api/texture_upload.h"
#include "engine/core/project_context.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/gbuffer_fill.h"
#include "support/gbuffer_normal.h"
#include "support/gpu_readback.h"
#include "support/scene_layer_fixture.h"
#include "support/ui_harness.h"

namespace render_debug_gpu_test {

constexpr int kWidth = 768;  // the preview's own size: one G-buffer texel per preview pixel
constexpr int kHeight = 432;

// Normals that turn across the target, both hemispheres, with every 17th pixel left
// empty, packed as the G-buffer programs pack them.
constexpr const char* kNormalFill = R"(#version 460
#include <shaders/materials/gbuffer.glsl>
layout(location = 0) out uint outNormal;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  if ((p.x + 3 * p.y) % 17 == 0) { outNormal = GBUFFER_EMPTY_NORMAL; return; }
  vec3 n = vec3(sin(float(p.x) * 0.031), cos(float(p.y) * 0.047), float((p.x + p.y) % 7) - 3.0);
  outNormal = gbuffer_pack_normal(n);
}
)";

class RenderDebugGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "render debug");
    // This frame's G-buffer and lighting targets as the deferred frame attaches them.
    GFXAPI::Framebuffer* deep = layer_->Framebuffer(RT_FB_DEEP);
    fbAttach(deep, GFXAPI::FB_SLOT_DEPTH, layer_->Current(RT_DEPTH0));
    fbAttach(deep, GFXAPI::FB_SLOT_COLOR0, layer_->Current(RT_COLOR0));
    fbAttach(deep, GFXAPI::FB_SLOT_COLOR0 + 1, layer_->Texture(RT_NORMAL_ATTRIBUTE));
    fbUpdate(deep);
    fbAttach(layer_->Framebuffer(RT_FB_DEEP_SHADOW), GFXAPI::FB_SLOT_COLOR0, layer_->Texture(RT_GLOBAL_SHADOWS));
    fbAttach(layer_->Framebuffer(RT_FB_HBAO), GFXAPI::FB_SLOT_COLOR0, layer_->Texture(RT_HBAO));
    CurrentProject->render_targets = layer_;
    CurrentRenderTargets = nullptr;  // the windows make the project's set current themselves
    EditorUiState = UiState();
    ui_ = std::make_unique<testsupport::UiHarness>();
  }
  void TearDown() override {
    Idle();
    ui_.reset();
    EditorUiState = UiState();
    for (GFXAPI::Texture* texture : owned_) txtRelease(texture);
    txtMarkAllCachedFree();
    CurrentRenderTargets = layer_;
    SceneLayerPasses::TearDown();
  }

  void Show(const char* title, void (*window)(bool*), bool* open) {
    ui_->SetUi([title, window, open] {
      // Placed once it exists (its own first-use size comes first).
      ImGui::SetWindowPos(title, ImVec2(0, 0), ImGuiCond_Always);
      ImGui::SetWindowSize(title, ImVec2(1600, 500), ImGuiCond_Always);
      window(open);
    });
    ui_->MoveTo(ImVec2(1900, 1070));
    // Each frame takes its pooled textures afresh, as the frame driver frees them.
    for (int i = 0; i < 3; ++i) {
      txtMarkAllCachedFree();
      ui_->Frame();
    }
    Idle();
  }
  std::vector<int32_t> DrawnTextures() const {
    std::vector<int32_t> ids;
    for (ImTextureID id : ui_->TextureIds()) {
      int32_t texture = 0;
      if (ui_texture_from_standin_id(id, &texture)) ids.push_back(texture);
    }
    return ids;
  }
  // The texture "Texture Debug" showed last, or 0.
  int32_t ShownCopy() const {
    const std::vector<int32_t> ids = DrawnTextures();
    return ids.empty() ? 0 : ids.back();
  }
  GFXAPI::Texture* Rgba8(const std::string& name, uint32_t w, uint32_t h, uint8_t seed) {
    GFXAPI::Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, w, h, GFXAPI::IMG_RGBA8);
    EXPECT_NE(texture, nullptr);
    GFXAPI::ImagePtr image = imgCreate(w, h, GFXAPI::IMG_RGBA8);
    for (size_t i = 0; i < image->SizeBytes(); ++i) image->pixels[i] = static_cast<uint8_t>(i * 7 + seed);
    txtUpload(texture, image.get(), 0);
    owned_.push_back(texture);
    return texture;
  }

  std::unique_ptr<testsupport::UiHarness> ui_;
  std::vector<GFXAPI::Texture*> owned_;
};

TEST_F(RenderDebugGpu, NormalThumbnailIsTheDecodedGBufferAndTheOthersAreTheLiveTargets) {
  ShaderProgram* fill = Program("normal fill", testsupport::kFullscreenTriangleVertex, kNormalFill);
  GFXAPI::Texture* normals = layer_->Texture(RT_NORMAL_ATTRIBUTE);
  ASSERT_TRUE(testsupport::gbuffer_fill(fill, Framebuffer({normals})));
  Idle();

  Show("Deferred", ui_draw_deferred_window, &EditorUiState.show_deferred);
  const std::vector<int32_t> drawn = DrawnTextures();
  ASSERT_EQ(drawn.size(), 7u);
  const GFXAPI::Framebuffer* deep = layer_->Framebuffer(RT_FB_DEEP);
  const int32_t voxel = layer_->ping_pong & 1 ? RT_FB_VOXEL_LIGHTING1 : RT_FB_VOXEL_LIGHTING0;
  const int32_t preview = drawn[1];
  const std::vector<int32_t> expected = {
      deep->attachments[GFXAPI::FB_SLOT_COLOR0].texture->id,
      preview,
      deep->attachments[GFXAPI::FB_SLOT_DEPTH].texture->id,
      layer_->Framebuffer(RT_FB_DEEP_SHADOW)->attachments[GFXAPI::FB_SLOT_COLOR0].texture->id,
      layer_->Framebuffer(RT_FB_HBAO)->attachments[GFXAPI::FB_SLOT_COLOR0].texture->id,
      DeferredShared.ssr_dest->attachments[GFXAPI::FB_SLOT_COLOR0].texture->id,
      layer_->Framebuffer(voxel)->attachments[GFXAPI::FB_SLOT_COLOR0].texture->id,
  };
  EXPECT_EQ(drawn, expected);
  // The one pooled texture is the preview: nothing else was copied.
  const TexturePoolUsage pool = txtGetCachedUsage();
  EXPECT_EQ(pool.entries, 1u);
  EXPECT_EQ(pool.bytes, uint64_t{768} * 432 * 4);
  const GFXAPI::TextureImage* preview_record = txtFind(preview);
  ASSERT_NE(preview_record, nullptr);
  EXPECT_EQ(preview_record->width, 768u);
  EXPECT_EQ(preview_record->height, 432u);

  const std::vector<uint8_t> packed = testsupport::read_texture(normals->id);
  const std::vector<uint8_t> colours = testsupport::read_texture(preview);
  ASSERT_EQ(colours.size(), packed.size());
  int empty = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = static_cast<size_t>(y) * kWidth + x;
      uint32_t word;
      std::memcpy(&word, &packed[i * 4], 4);
      std::array<double, 3> want = {0, 0, 0};
      if (testsupport::gbuffer_pixel_is_empty(word)) {
        ++empty;
      } else {
        const std::array<double, 3> n = testsupport::decode_gbuffer_normal(word);
        for (int c = 0; c < 3; ++c) want[c] = (n[c] * 0.5 + 0.5) * 255.0;
      }
      for (int c = 0; c < 3; ++c) {
        ASSERT_LE(std::fabs(colours[i * 4 + c] - want[c]), 1.0) << "pixel (" << x << ", " << y << ") channel " << c;
      }
      ASSERT_EQ(colours[i * 4 + 3], 255) << "pixel (" << x << ", " << y << ")";
    }
  }
  EXPECT_GT(empty, 0) << "the fill leaves pixels empty";
  EXPECT_EQ(CurrentRenderTargets, nullptr) << "the window's switch of the current set is undone";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(RenderDebugGpu, TextureDebugCopiesTexelForTexelWhateverTheSize) {
  struct Row {
    const char* name;
    uint32_t w, h;
  } rows[] = {{"five by three", 5, 3}, {"eight by eight", 8, 8}, {"seventeen by nine", 17, 9}};
  uint8_t seed = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GFXAPI::Texture* source = Rgba8(row.name, row.w, row.h, seed++);
    EditorUiState.texture_debug_name = row.name;
    Show("Texture Debug", ui_draw_texture_debug_window, &EditorUiState.show_texture_debug);
    const int32_t copy = ShownCopy();
    ASSERT_NE(copy, 0);
    ASSERT_NE(copy, source->id) << "a copy is shown";
    const GFXAPI::TextureImage* record = txtFind(copy);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->width, row.w);
    EXPECT_EQ(record->height, row.h);
    EXPECT_EQ(testsupport::read_texture(copy), testsupport::read_texture(source->id));
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(RenderDebugGpu, TextureDebugMatchesNamesExactlyAndReadsNoIntegerFormat) {
  GFXAPI::Texture* unnamed = Rgba8("", 6, 4, 9);
  Rgba8("named", 6, 4, 3);
  GFXAPI::Texture* integer = txtCreate("integer", GFXAPI::TEXTURE_KIND_2D, 6, 4, GFXAPI::IMG_R32UI);
  ASSERT_NE(integer, nullptr);
  owned_.push_back(integer);

  // An empty field finds the texture whose debug name is empty.
  EditorUiState.texture_debug_name = "";
  Show("Texture Debug", ui_draw_texture_debug_window, &EditorUiState.show_texture_debug);
  ASSERT_NE(ShownCopy(), 0);
  EXPECT_EQ(testsupport::read_texture(ShownCopy()), testsupport::read_texture(unnamed->id));

  EditorUiState.texture_debug_name = "name";  // a prefix is no match
  Show("Texture Debug", ui_draw_texture_debug_window, &EditorUiState.show_texture_debug);
  EXPECT_NE(ui_->Item("Texture Debug/No textures found"), nullptr);
  EXPECT_EQ(ShownCopy(), 0);

  // An integer texture cannot be read through a float sampler: a line says so.
  EditorUiState.texture_debug_name = "integer";
  Show("Texture Debug", ui_draw_texture_debug_window, &EditorUiState.show_texture_debug);
  EXPECT_NE(ui_->Item("Texture Debug/Integer format r32ui: no preview"), nullptr);
  EXPECT_EQ(ShownCopy(), 0);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace render_debug_gpu_test
