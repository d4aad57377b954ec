// Texture images without a device: the stand-in id names the texture, the rectangle
// carries mirrored texture coordinates in opaque white, and the draw list's texture
// is restored.
#include "editor/ui_texture.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "support/ui_harness.h"

namespace {

TEST(UiTextureTest, StandInIdsRoundTripAndNeverMatchOtherIds) {
  int32_t id = 0;
  for (int32_t texture : {0, 1, 7, 123456, 0x7FFFFFFF}) {
    ASSERT_TRUE(ui_texture_from_standin_id(ui_texture_standin_id(texture), &id));
    EXPECT_EQ(id, texture);
  }
  EXPECT_FALSE(ui_texture_from_standin_id(nullptr, &id));
  EXPECT_FALSE(ui_texture_from_standin_id(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(0x55d0'1234'5678)), &id));
}

TEST(UiTextureTest, BothRoutinesAddMirroredWhiteRectanglesAndRestoreTheTexture) {
  testsupport::UiHarness ui;
  ui.Frame([] {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    ui_draw_texture(list, 7, ImVec2(10, 20), ImVec2(110, 70), ImVec2(0, 1), ImVec2(1, 0));
    ui_draw_texture_alpha(list, 9, ImVec2(200, 20), ImVec2(300, 70), ImVec2(0.25f, 0.75f), ImVec2(0.5f, 0.5f));
    // This plain rectangle gives the texture left on the draw list a command of its own to be
    // checked in.
    list->AddRectFilled(ImVec2(0, 0), ImVec2(5, 5), IM_COL32(255, 0, 0, 255));
  });
  const ImDrawData* data = ui.DrawData();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->CmdListsCount, 1);
  const ImDrawList* list = data->CmdLists[0];
  // A change of texture starts a new command: 7, then 9, then the font. The indexing below relies
  // on all three.
  ASSERT_EQ(list->CmdBuffer.Size, 3);
  const ImTextureID font = ImGui::GetIO().Fonts->TexID;
  int32_t texture = 0;
  ASSERT_TRUE(ui_texture_from_standin_id(list->CmdBuffer[0].TextureId, &texture));
  EXPECT_EQ(texture, 7);
  ASSERT_TRUE(ui_texture_from_standin_id(list->CmdBuffer[1].TextureId, &texture));
  EXPECT_EQ(texture, 9);
  EXPECT_EQ(list->CmdBuffer[2].TextureId, font) << "the draw list's texture is restored";
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(list->CmdBuffer[c].ElemCount, 6u);
  }
  // The first image: (0, 1)..(1, 0) mirrored to (0, 0)..(1, 1), upright on screen.
  const ImDrawVert* v = list->VtxBuffer.Data;
  EXPECT_EQ(v[0].pos.x, 10.0f);
  EXPECT_EQ(v[0].pos.y, 20.0f);
  EXPECT_EQ(v[0].uv.x, 0.0f);
  EXPECT_EQ(v[0].uv.y, 0.0f);
  EXPECT_EQ(v[2].pos.x, 110.0f);
  EXPECT_EQ(v[2].uv.x, 1.0f);
  EXPECT_EQ(v[2].uv.y, 1.0f);
  // Each rectangle has four vertices, so the second starts at v[4]. Only v is mirrored, as 1 - v:
  // 0.75 becomes 0.25, and 0.5 stays 0.5.
  EXPECT_EQ(v[4].uv.x, 0.25f);
  EXPECT_EQ(v[4].uv.y, 0.25f);
  EXPECT_EQ(v[6].uv.y, 0.5f);
  // Vertices 0 to 7 belong to the two images; the red rectangle's come after them.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i].col, IM_COL32_WHITE) << "vertex " << i;
}

}  // namespace
