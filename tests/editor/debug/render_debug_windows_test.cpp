// The render debug windows in a headless user-interface context, over render targets
// made of texture handles alone (no device: images are drawn with stand-in ids): the
// "Deferred" thumbnails' layout, textures and enlarged view, the "Texture Debug" layout
// and texts, and the colours of "Graph Render Passes".
#include "editor/debug/render_debug_windows.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "editor/ui_items.h"
#include "editor/ui_state.h"
#include "editor/ui_texture.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/core_fixture.h"
#include "support/test_components.h"
#include "support/ui_harness.h"

namespace render_debug_windows_test {

using testsupport::UiHarness;

// The tests run the windows' draw functions inside a UiHarness for a few frames, then read back
// what the last frame recorded: item rectangles, texture ids and vertex colours. The fixture hangs
// eight numbered texture handles on the framebuffers the windows look up, but leaves the project's
// render_targets unset, so a test decides when there is something to show. The windows also read
// globals (EditorUiState, DeferredShared, RenderStageLabels), which TearDown clears for the next
// test. The layout function needs none of this and is tested on its own.
constexpr float kEps = 1e-3f;

// Expected corners are written as cursor + half the region - half the drawn size. Only the height
// limits the scale: 1000 x 500 shrinks by 300/500 to 600 x 300, wider than the 400 region, so its
// x is 10 + 200 - 300 = -90. For 100 x 50 the height would allow a factor of 6, which is held at
// 1.
TEST(TextureDebugLayout, ScaledToTheContentHeightNeverEnlargedAndCentred) {
  struct Row {
    const char* what;
    ImVec2 content_max;
    uint32_t w, h;
    ViewportRect rect;  // from a cursor at (10, 40)
  } rows[] = {
      {"1000 x 500 in a region 300 high: 600 x 300", {400, 300}, 1000, 500, {10 + 200 - 300, 40 + 150 - 150, 600, 300}},
      {"100 x 50 stays 100 x 50", {400, 300}, 100, 50, {10 + 200 - 50, 40 + 150 - 25, 100, 50}},
      {"200 x 1000: 60 x 300", {400, 300}, 200, 1000, {10 + 200 - 30, 40, 60, 300}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ViewportRect got = texture_debug_layout(row.content_max, ImVec2(10, 40), row.w, row.h);
    EXPECT_NEAR(got.x, row.rect.x, kEps);
    EXPECT_NEAR(got.y, row.rect.y, kEps);
    EXPECT_NEAR(got.width, row.rect.width, kEps);
    EXPECT_NEAR(got.height, row.rect.height, kEps);
  }
}

class RenderDebugWindowsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("debug");
    ProjectList.push_back(project_);
    ProjectContext::MakeCurrent(project_);
    EditorUiState = UiState();
    // The attachments the windows read, each a handle with an id of its own.
    int32_t next_id = 100;
    // Ids run from 100 to 107, all different, so a drawn id names exactly one attachment.
    for (GFXAPI::Texture& texture : textures_) texture.id = next_id++;
    // The array is indexed by the target's id less kLayerTextureCount, while Framebuffer() below
    // takes the id itself.
    for (int32_t index : {RT_FB_DEEP, RT_FB_DEEP_SHADOW, RT_FB_HBAO, RT_FB_VOXEL_LIGHTING0, RT_FB_VOXEL_LIGHTING1})
      targets_.framebuffers[index - kLayerTextureCount] = fbCreate("fake");
    Attach(targets_.Framebuffer(RT_FB_DEEP), GFXAPI::FB_SLOT_COLOR0, 0);
    Attach(targets_.Framebuffer(RT_FB_DEEP), GFXAPI::FB_SLOT_COLOR0 + 1, 1);
    Attach(targets_.Framebuffer(RT_FB_DEEP), GFXAPI::FB_SLOT_DEPTH, 2);
    Attach(targets_.Framebuffer(RT_FB_DEEP_SHADOW), GFXAPI::FB_SLOT_COLOR0, 3);
    Attach(targets_.Framebuffer(RT_FB_HBAO), GFXAPI::FB_SLOT_COLOR0, 4);
    Attach(targets_.Framebuffer(RT_FB_VOXEL_LIGHTING0), GFXAPI::FB_SLOT_COLOR0, 5);
    Attach(targets_.Framebuffer(RT_FB_VOXEL_LIGHTING1), GFXAPI::FB_SLOT_COLOR0, 6);
    // This target lives in a global rather than in targets_, and its attachment points into the
    // fixture's textures_, so TearDown has to drop it before the fixture goes.
    DeferredShared.ssr_dest = fbCreate("fxr_ssr_dest");
    Attach(DeferredShared.ssr_dest.get(), GFXAPI::FB_SLOT_COLOR0, 7);
    // Selects the second voxel lighting target: the thumbnail must show texture 6, not 5.
    targets_.ping_pong = 1;
    ui_ = std::make_unique<UiHarness>();
  }
  void TearDown() override {
    // The harness goes first, while the state its draw callback reads is still there.
    ui_.reset();
    DeferredShared.ssr_dest.reset();
    // The labels hold plain pointers to components local to a test body, which are already
    // destroyed by now.
    RenderStageLabels.clear();
    EditorUiState = UiState();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  // Stores the address of a fixture member; texture must be 0 to 7.
  void Attach(GFXAPI::Framebuffer* framebuffer, int32_t slot, int texture) {
    framebuffer->attachments[slot].texture = &textures_[texture];
  }
  // The window at a fixed place and size (once it exists), drawn every frame.
  void ShowDeferred(ImVec2 size) {
    // The size is captured by value because the callback runs again in later frames, after this
    // call has returned. Setting a window's place by name does nothing until the window exists,
    // hence more than one frame below.
    ui_->SetUi([size] {
      ImGui::SetWindowPos("Deferred", ImVec2(0, 0), ImGuiCond_Always);
      ImGui::SetWindowSize("Deferred", size, ImGuiCond_Always);
      ui_draw_deferred_window(&EditorUiState.show_deferred);
    });
    // Parks the pointer outside every window size used here; over a thumbnail it would open the
    // enlarged view and add a texture to the draw list.
    ui_->MoveTo(ImVec2(1900, 1070));
    ui_->Frames(3);
  }
  // The stand-in texture ids of the last frame, in draw order.
  std::vector<int32_t> DrawnTextures() const {
    std::vector<int32_t> ids;
    for (ImTextureID id : ui_->TextureIds()) {
      int32_t texture = 0;
      if (ui_texture_from_standin_id(id, &texture)) ids.push_back(texture);
    }
    return ids;
  }
  // A missing item fails the test but returns (-1, -1), as gtest's ASSERT macros cannot be used in
  // a function that returns a value.
  ImVec2 Min(const char* label) const {
    const UiRecordedItem* item = ui_->Item(label);
    EXPECT_NE(item, nullptr) << label;
    return item ? item->min : ImVec2(-1, -1);
  }
  // ImGui keeps a window after it stops being drawn, so finding it by name is not enough: Active
  // tells whether it is still submitted. The lookup works on the current context, which is
  // switched to the harness's and put back.
  bool WindowActive(const char* name) const {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ui_->Context());
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    const bool active = window && window->Active;
    ImGui::SetCurrentContext(previous);
    return active;
  }
  // Gathers the colours of all vertices inside the item's rectangle, edges included. Larger shapes
  // behind the text, such as the window background, have their corners outside it and do not
  // count. No draw data gives an empty set.
  std::set<ImU32> Colours(const UiRecordedItem& item) const {
    std::set<ImU32> colours;
    const ImDrawData* data = ui_->DrawData();
    for (int i = 0; data && i < data->CmdListsCount; ++i) {
      for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer) {
        if (vertex.pos.x >= item.min.x && vertex.pos.x <= item.max.x && vertex.pos.y >= item.min.y &&
            vertex.pos.y <= item.max.y)
          colours.insert(vertex.col);
      }
    }
    return colours;
  }
  int32_t Id(int texture) const { return textures_[texture].id; }

  ProjectContext* project_ = nullptr;
  GFXAPI::Texture textures_[8];
  RenderTargets targets_;
  std::unique_ptr<UiHarness> ui_;
};

TEST_F(RenderDebugWindowsTest, DeferredThumbnailsRunInARowOrAColumnAndSampleTheLiveTargets) {
  ShowDeferred(ImVec2(1600, 400));
  EXPECT_EQ(ui_->Item("Deferred/Albedo"), nullptr) << "nothing without this frame's targets";
  EXPECT_TRUE(DrawnTextures().empty());

  project_->render_targets = &targets_;
  ShowDeferred(ImVec2(1600, 400));
  const char* const kNames[] = {"Albedo", "Normal", "Depth", "Lighting", "SSOcclusion", "SSR", "Voxel Lighting"};
  const ImVec2 corner = Min("Deferred/Albedo");
  for (int i = 0; i < 7; ++i) {
    const ImVec2 min = Min((std::string("Deferred/") + kNames[i]).c_str());
    // The step is the 198 pixel width plus a gap of 1, so "Lighting" (i = 3) starts 597 pixels
    // right of "Albedo".
    EXPECT_FLOAT_EQ(min.x, corner.x + 199.0f * static_cast<float>(i)) << kNames[i];
    EXPECT_FLOAT_EQ(min.y, corner.y) << kNames[i];
  }
  const UiRecordedItem* albedo = ui_->Item("Deferred/Albedo");
  EXPECT_FLOAT_EQ(albedo->max.x - albedo->min.x, 198.0f);
  EXPECT_FLOAT_EQ(albedo->max.y - albedo->min.y, 108.0f);
  // The live targets (the voxel lighting of ping-pong 1); the normals need the device's
  // decoding, so without one that thumbnail stays empty.
  EXPECT_EQ(DrawnTextures(), (std::vector<int32_t>{Id(0), Id(2), Id(3), Id(4), Id(7), Id(6)}));
  EXPECT_EQ(CurrentRenderTargets, nullptr) << "the window's switch of the current set is undone";

  // Taller than wide: a column.
  ShowDeferred(ImVec2(400, 1000));
  const ImVec2 top = Min("Deferred/Albedo");
  for (int i = 0; i < 7; ++i) {
    const ImVec2 min = Min((std::string("Deferred/") + kNames[i]).c_str());
    EXPECT_FLOAT_EQ(min.x, top.x) << kNames[i];
    // Here the step is the 108 pixel height plus the same gap of 1.
    EXPECT_FLOAT_EQ(min.y, top.y + 109.0f * static_cast<float>(i)) << kNames[i];
  }
}

TEST_F(RenderDebugWindowsTest, HoveringAThumbnailEnlargesItUntilTheMouseLeaves) {
  project_->render_targets = &targets_;
  ShowDeferred(ImVec2(1600, 400));
  EXPECT_FALSE(WindowActive("SSR"));
  ui_->MoveTo(ui_->Item("Deferred/SSR")->Center());
  ui_->Frames(2);
  ASSERT_TRUE(WindowActive("SSR"));
  const testsupport::UiWindowRect view = ui_->Window("SSR");
  // The enlarged image is four times the thumbnail, 4 x 198 = 792 by 4 x 108 = 432; the window may
  // add up to 40 pixels of width around it.
  EXPECT_GE(view.max.x - view.min.x, 792.0f);
  EXPECT_GE(view.max.y - view.min.y, 432.0f);
  EXPECT_LT(view.max.x - view.min.x, 792.0f + 40.0f);
  const std::vector<int32_t> drawn = DrawnTextures();
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), Id(7)), 2) << "the thumbnail and its enlarged view";
  EXPECT_FALSE(WindowActive("Lighting"));

  ui_->MoveTo(ImVec2(1900, 1070));
  ui_->Frames(2);
  EXPECT_FALSE(WindowActive("SSR"));
}

TEST_F(RenderDebugWindowsTest, TextureDebugShowsItsFieldAndSaysWhenNothingMatches) {
  ui_->SetUi([] { ui_draw_texture_debug_window(&EditorUiState.show_texture_debug); });
  ui_->Frames(2);
  EXPECT_NE(ui_->Item("Texture Debug/Texture Name"), nullptr);
  EXPECT_EQ(ui_->Item("Texture Debug/No textures found"), nullptr) << "only the field without targets";

  project_->render_targets = &targets_;
  EditorUiState.texture_debug_name = "nothing by this name";
  ui_->Frames(2);
  EXPECT_NE(ui_->Item("Texture Debug/No textures found"), nullptr);
}

TEST_F(RenderDebugWindowsTest, RenderPassesInTheirOwnersCategoryColours) {
  // The numbers are chosen to land in three different categories, which the last check of this
  // test confirms.
  TestComponent raytracer("tracer", 4), camera("camera", 8), factor("factor", 114);
  RenderStageLabels = {{&raytracer, "RPI:tracer / Deferred"},
                       {nullptr, "RFI:task / Geometry"},
                       {&camera, "RPI:camera / Main"},
                       {&factor, "RPI:factor / Geometry"}};
  ui_->SetUi([] {
    ImGui::SetNextWindowSize(ImVec2(600, 400), ImGuiCond_Always);
    ui_draw_graph_render_passes(&EditorUiState.show_graph_processing);
  });
  ui_->Frames(2);
  // Rebuilds the expected colour from the owner's category: hue category / 10.75 at fixed
  // saturation and value, so category 2 has hue 0.186. Packing it with ImGui's own conversion
  // gives the same rounding to 8 bits as a drawn vertex.
  auto category_colour = [](const EngineComponent& owner) {
    float r = 0, g = 0, b = 0;
    ImGui::ColorConvertHSVtoRGB(static_cast<float>(ComponentTypeRegistry[owner.type_index].category) / 10.75f, 0.4f,
                                0.95f, r, g, b);
    return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, 1.0f));
  };
  const ImU32 default_colour = ImGui::ColorConvertFloat4ToU32(ui_->Context()->Style.Colors[ImGuiCol_Text]);
  std::set<ImU32> seen;
  for (const RenderStageLabel& entry : RenderStageLabels) {
    SCOPED_TRACE(entry.label);
    const UiRecordedItem* line = ui_->Item(entry.label);
    ASSERT_NE(line, nullptr);
    const ImU32 expected = entry.owner ? category_colour(*entry.owner) : default_colour;
    // Comparing whole sets fails on a second colour in the row and also on a row with no vertices
    // at all.
    EXPECT_EQ(Colours(*line), std::set<ImU32>{expected});
    seen.insert(expected);
  }
  EXPECT_EQ(seen.size(), 4u) << "three categories and the default: the rows tell them apart";
}

}  // namespace render_debug_windows_test
