// The headless user-interface harness and the editor's item wrappers: input reaches
// items found by label, large draw lists keep their geometry, nested contexts work.
#include "support/ui_harness.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>

#include "editor/ui_items.h"
#include "editor/ui_keys.h"

namespace {

using testsupport::kModCtrl;
using testsupport::kModShift;
using testsupport::UiHarness;

// Small toolkit windows are drawn inside a UiHarness and given made-up mouse, wheel and key input.
// A test hands its drawing code to Frame or SetUi as a lambda that runs again for each later
// frame, so counters captured by reference tell how often a widget fired. The UI:: wrappers record
// the items they draw, and a frame must have been drawn before Item or Click can find one. The
// window helper fixes place and size in every frame so that screen coordinates stay valid, and
// leaves ImGui::End to its caller.
void BeginTestWindow(const char* name = "Test") {
  ImGui::SetNextWindowPos(ImVec2(100, 100), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(400, 300), ImGuiCond_Always);
  ImGui::Begin(name);
}

TEST(UiHarnessTest, ButtonClickedByLabelAndRecordedWithItsPath) {
  UiHarness ui;
  int clicks = 0;
  ui.Frame([&] {
    BeginTestWindow();
    UI::Button("Other");
    ImGui::BeginChild("panel", ImVec2(200, 100));
    if (UI::Button("Go")) ++clicks;
    ImGui::EndChild();
    ImGui::End();
  });
  const UiRecordedItem* go = ui.Item("Go");
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->path, "Test/panel/Go");
  EXPECT_NE(ui.Item("Test/panel/Go"), nullptr);
  EXPECT_EQ(ui.Item("Gone"), nullptr);
  EXPECT_EQ(ui.Item("anel/Go"), nullptr) << "a label matches whole path parts only";
  // Click runs the frames it needs by itself, with the lambda given to Frame above.
  ASSERT_TRUE(ui.Click("Go"));
  EXPECT_EQ(clicks, 1);
  ASSERT_TRUE(ui.Click("Other"));
  EXPECT_EQ(clicks, 1);
  // Hovered and active as the toolkit sees them in the frame of the press.
  ui.MoveTo(ui.Item("Go")->Center());
  // Press and release are separate steps here so that the record can be read while the button is
  // down. The item is looked up anew because its flags belong to the latest frame.
  ui.Press();
  EXPECT_TRUE(ui.Item("Go")->hovered);
  EXPECT_TRUE(ui.Item("Go")->active);
  EXPECT_TRUE(ui.WantsMouse());
  ui.Release();
}

TEST(UiHarnessTest, WithoutRecorderTheWrappersRecordNothing) {
  UiHarness ui;
  // The recorder is global, so the installed one is kept and put back before the harness goes
  // away.
  UiItemRecorder* installed = ui_item_recorder();
  ui_set_item_recorder(nullptr);
  bool clicked = false;
  ui.Frame([&] {
    BeginTestWindow();
    // The button stands first in the "or": the other way round, a true clicked would skip the call
    // and the button would not be drawn.
    clicked = UI::Button("Go") || clicked;
    ImGui::End();
  });
  EXPECT_TRUE(ui.Items().Items().empty());
  ui_set_item_recorder(installed);
}

TEST(UiHarnessTest, DragMovesADraggableItemByTheMouseDelta) {
  UiHarness ui;
  ImVec2 position(50, 60);
  ui.SetUi([&] {
    BeginTestWindow();
    ImGui::SetCursorPos(position);
    UI::InvisibleButton("##handle", ImVec2(30, 30));
    // IsItemActive asks about the item drawn last, so it has to follow the button directly.
    if (ImGui::IsItemActive()) {
      position.x += ImGui::GetIO().MouseDelta.x;
      position.y += ImGui::GetIO().MouseDelta.y;
    }
    ImGui::End();
  });
  ui.Frame();
  const ImVec2 start = ui.Item("##handle")->Center();
  ui.Drag(start, ImVec2(start.x + 40, start.y + 25), 5);
  EXPECT_FLOAT_EQ(position.x, 90.0f);
  EXPECT_FLOAT_EQ(position.y, 85.0f);
  // The handle is drawn before the delta is added to its position, so the record may be a frame
  // behind; one more frame brings it up to date.
  ui.Frame();
  EXPECT_FLOAT_EQ(ui.Item("##handle")->Center().x, start.x + 40);
}

TEST(UiHarnessTest, TypedTextReachesAStringFieldAndSilencesSingleKeys) {
  UiHarness ui;
  std::string name = "ab";
  int space_commands = 0;
  ui.SetUi([&] {
    BeginTestWindow();
    UI::InputText("Name", &name);
    ImGui::End();
    if (!ui_text_is_being_typed() && ui_key_pressed_once(GLFW_KEY_SPACE)) ++space_commands;
  });
  ui.Frame();
  ui.Key(GLFW_KEY_SPACE);
  EXPECT_EQ(space_commands, 1);
  ASSERT_TRUE(ui.Click("Name"));
  EXPECT_TRUE(ui.WantsTextInput());
  // The click may put the caret anywhere in "ab"; End makes the typed text an addition at the end.
  ui.Key(GLFW_KEY_END);
  ui.Type("c d\xC3\xA9");
  // A key press alone adds no character, as text comes in through Type; the name therefore has no
  // second space.
  ui.Key(GLFW_KEY_SPACE);
  EXPECT_EQ(name, "abc d\xC3\xA9");
  EXPECT_EQ(space_commands, 1) << "Space while typing is text, not a command";
  // Ctrl+A, Ctrl+C reach the clipboard through the GLFW key map.
  ui.Key(GLFW_KEY_A, kModCtrl);
  ui.Key(GLFW_KEY_C, kModCtrl);
  EXPECT_EQ(ui.Clipboard(), "abc d\xC3\xA9");
}

TEST(UiHarnessTest, WheelScrollsTheHoveredChild) {
  UiHarness ui;
  float scroll = 0.0f;
  ui.SetUi([&] {
    BeginTestWindow();
    ImGui::BeginChild("list", ImVec2(200, 120), true);
    for (int i = 0; i < 100; ++i) ImGui::Text("line %d", i);
    // Read between BeginChild and EndChild, since the scroll position is that of the current
    // window.
    scroll = ImGui::GetScrollY();
    ImGui::EndChild();
    ImGui::End();
  });
  ui.Frame();
  ui.MoveTo(ImVec2(200, 200));
  ui.Wheel(-2.0f);
  // The lambda sees the scroll position only while drawing, so a further frame picks up the
  // wheel's effect.
  ui.Frame();
  EXPECT_GT(scroll, 0.0f);
  const float after_down = scroll;
  ui.Wheel(1.0f);
  ui.Frame();
  EXPECT_LT(scroll, after_down);
}

TEST(UiHarnessTest, CtrlKeyFiresOnlyWithCtrlAlone) {
  UiHarness ui;
  int toggles = 0;
  ui.SetUi([&] {
    if (ui_ctrl_key_pressed(GLFW_KEY_L)) ++toggles;
  });
  struct Row {
    int mods;
    int expected_total;
  };
  // The totals run on from row to row: a repeated 1 means that the row toggled nothing, and the
  // closing 2 that Ctrl+L still works after the refused combinations.
  const Row rows[] = {{kModCtrl, 1}, {0, 1}, {kModCtrl | kModShift, 1}, {kModCtrl, 2}};
  for (const Row& row : rows) {
    ui.Key(GLFW_KEY_L, row.mods);
    EXPECT_EQ(toggles, row.expected_total) << "mods " << row.mods;
  }
  // Held down, the key repeats (pressed with repeat), the once-only test does not.
  int repeats = 0;
  int once = 0;
  ui.SetUi([&] {
    if (ui_key_pressed(GLFW_KEY_F9)) ++repeats;
    if (ui_key_pressed_once(GLFW_KEY_F9)) ++once;
  });
  ui.KeyDown(GLFW_KEY_F9);
  ui.Frames(60);
  ui.KeyUp(GLFW_KEY_F9);
  EXPECT_EQ(once, 1);
  EXPECT_GT(repeats, 1);
}

// 17,500 quads (70,000 vertices) in one draw list: past 65,535 vertices the list is
// split into commands with their own vertex offsets; every triangle must still index
// the vertices of its own quad.
TEST(UiHarnessTest, SeventyThousandVertexDrawListKeepsItsGeometry) {
  UiHarness ui;
  constexpr int kQuads = 17500;
  ui.Frame([&] {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    for (int i = 0; i < kQuads; ++i) {
      // The place encodes the number, 175 quads to a row: quad 17,499 lies at (1740, 990). A
      // triangle that picks up another quad's vertices is thus found by its corner.
      const float x = static_cast<float>(i % 175) * 10.0f;
      const float y = static_cast<float>(i / 175) * 10.0f;
      list->AddRectFilled(ImVec2(x, y), ImVec2(x + 4.0f, y + 4.0f), IM_COL32(255, 255, 255, 255));
    }
  });
  const ImDrawData* data = ui.DrawData();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->CmdListsCount, 1);
  const ImDrawList* list = data->CmdLists[0];
  EXPECT_EQ(list->VtxBuffer.Size, kQuads * 4);
  int quads_seen = 0;
  int commands_with_offset = 0;
  for (const ImDrawCmd& cmd : list->CmdBuffer) {
    if (cmd.VtxOffset > 0) ++commands_with_offset;
    // A plain filled rectangle is two triangles, six indices over four vertices.
    for (unsigned int e = 0; e < cmd.ElemCount; e += 6) {
      // The two triangles of one quad: all six indices inside the list, one quad's corners.
      ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
      for (unsigned int k = 0; k < 6; ++k) {
        // Indices count from the command's own vertex offset. Without adding it, quads after the
        // split would be looked up among the first ones.
        const unsigned int vertex = cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + e + k];
        // Checked before the read, so a bad index ends the test instead of reaching past the
        // buffer.
        ASSERT_LT(vertex, static_cast<unsigned int>(list->VtxBuffer.Size));
        const ImVec2 p = list->VtxBuffer[static_cast<int>(vertex)].pos;
        lo = ImVec2(std::min(lo.x, p.x), std::min(lo.y, p.y));
        hi = ImVec2(std::max(hi.x, p.x), std::max(hi.y, p.y));
      }
      const int quad = quads_seen++;
      ASSERT_FLOAT_EQ(lo.x, static_cast<float>(quad % 175) * 10.0f) << "quad " << quad;
      ASSERT_FLOAT_EQ(lo.y, static_cast<float>(quad / 175) * 10.0f) << "quad " << quad;
      ASSERT_FLOAT_EQ(hi.x - lo.x, 4.0f) << "quad " << quad;
    }
  }
  EXPECT_EQ(quads_seen, kQuads);
  // Shows that the list really was split; with a single command the loop above would prove nothing
  // about offsets.
  EXPECT_GE(commands_with_offset, 1);
}

// A second context made, drawn and destroyed inside a frame (a node canvas does this)
// leaves the harness's frame and its recorded items working.
TEST(UiHarnessTest, NestedContextInsideAFrame) {
  UiHarness ui;
  int outer_clicks = 0;
  int nested_frames = 0;
  ImGuiContext* nested = nullptr;
  ui.SetUi([&] {
    BeginTestWindow();
    ImGuiContext* outer = ImGui::GetCurrentContext();
    // Made in the first frame and kept for the later ones. It borrows the outer context's font
    // atlas.
    if (!nested) nested = ImGui::CreateContext(ImGui::GetIO().Fonts);
    ImGui::SetCurrentContext(nested);
    // Each context has its own IO, so size and time step must be set here before NewFrame; without
    // a file name the toolkit saves no window settings for it.
    ImGui::GetIO().DisplaySize = ImVec2(300, 200);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::NewFrame();
    ImGui::Begin("Canvas");
    UI::Button("Inner");
    ImGui::End();
    ImGui::Render();
    ++nested_frames;
    // The outer context must be current again before the next widget, or "Outer" and the closing
    // End would go to the nested one.
    ImGui::SetCurrentContext(outer);
    if (UI::Button("Outer")) ++outer_clicks;
    ImGui::End();
  });
  ui.Frame();
  ASSERT_NE(ui.Item("Canvas/Inner"), nullptr);
  ASSERT_TRUE(ui.Click("Test/Outer"));
  EXPECT_EQ(outer_clicks, 1);
  // One frame from Frame and three from Click.
  EXPECT_EQ(nested_frames, 4);
  EXPECT_TRUE(ui.Window("Test").found);
  EXPECT_FALSE(ui.Window("Canvas").found) << "the nested context's windows are its own";
  // Destroyed while the harness, whose fonts it borrows, is still alive.
  ImGui::DestroyContext(nested);
  ImGui::SetCurrentContext(ui.Context());
}

}  // namespace
