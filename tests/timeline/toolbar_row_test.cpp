// Toolbar rows in the headless harness: buttons of known widths in a window of a known
// inner width, each placed by ToolbarRow (or told absent); which line each lands on,
// where it starts, and where what follows the row begins.
#include "timeline/toolbar_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/ui_items.h"
#include "support/ui_harness.h"

namespace {

constexpr float kPadding = 10.0f;  // the window's inner padding, each side
constexpr float kSpacing = 8.0f;   // between two controls of a line
constexpr float kLineSpacing = 4.0f;

struct Control {
  float gap;    // asked for before the control
  float width;  // the button's width
  bool shown = true;
};

struct Case {
  const char* what;
  float inner_width;  // the window's content width
  std::vector<Control> controls;
  std::vector<int> lines;     // the line each control lands on (0 = the first; absent: -1)
  std::vector<float> starts;  // its left edge, from the content's left edge
  int below;                  // the line a control after the row lands on
};

TEST(ToolbarRow, AControlFollowsOnItsLineWhereItFitsElseStartsTheNextWithoutItsGap) {
  const Case cases[] = {
      {"two fit, the third starts the next line", 100.0f, {{0, 40}, {0, 40}, {0, 40}}, {0, 0, 1}, {0, 48, 0}, 2},
      {"a control ending exactly at the edge stays", 88.0f, {{0, 40}, {0, 40}}, {0, 0}, {0, 48}, 1},
      {"one pixel short: the next line", 87.0f, {{0, 40}, {0, 40}}, {0, 1}, {0, 0}, 2},
      {"a gap that fits is kept", 200.0f, {{0, 40}, {30, 40}}, {0, 0}, {0, 86}, 1},
      {"a wrapped control drops its gap", 100.0f, {{0, 40}, {30, 40}, {0, 40}}, {0, 1, 1}, {0, 0, 48}, 2},
      {"a control wider than the line starts one of its own", 100.0f, {{0, 40}, {0, 150}, {0, 40}}, {0, 1, 2},
       {0, 0, 0}, 3},
      {"the first control stays where the cursor is, however wide", 100.0f, {{20, 150}, {0, 40}}, {0, 1}, {0, 0}, 2},
      // Controls shown only at times: no place while absent, the row's height kept.
      {"absent controls keep the lines they would take", 100.0f, {{0, 40}, {0, 40, false}, {0, 40, false}},
       {0, -1, -1}, {0, 0, 0}, 2},
      {"a shown control after an absent one takes its place", 100.0f, {{0, 40}, {0, 40, false}, {0, 40}},
       {0, -1, 0}, {0, 0, 48}, 2},
      {"an absent control's gap goes with it", 200.0f, {{0, 40}, {30, 40, false}, {0, 40}}, {0, -1, 0}, {0, 0, 48},
       1},
  };
  testsupport::UiHarness ui;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui.SetUi([&c] {
      ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
      ImGui::SetNextWindowSize(ImVec2(c.inner_width + 2.0f * kPadding, 300.0f), ImGuiCond_Always);
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPadding, kPadding));
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kSpacing, kLineSpacing));
      ImGui::Begin("Row", nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_NoSavedSettings);
      ToolbarRow row;
      for (size_t i = 0; i < c.controls.size(); ++i) {
        const Control& control = c.controls[i];
        const std::string label = "b" + std::to_string(i);
        if (control.gap > 0.0f) row.Gap(control.gap);
        if (!control.shown) {
          row.Absent(ToolbarRow::ButtonWidth(label.c_str(), control.width));
          continue;
        }
        row.Next(ToolbarRow::ButtonWidth(label.c_str(), control.width));
        UI::Button(label.c_str(), ImVec2(control.width, 0.0f));
      }
      row.End();
      UI::Button("below", ImVec2(40.0f, 0.0f));
      ImGui::End();
      ImGui::PopStyleVar(2);
    });
    ui.Frames(2);
    const float top = kPadding;
    const float line_height = ImGui::GetFrameHeight() + kLineSpacing;
    auto line_of = [&](const UiRecordedItem* item) { return (item->min.y - top) / line_height; };
    for (size_t i = 0; i < c.controls.size(); ++i) {
      const UiRecordedItem* item = ui.Item("Row/b" + std::to_string(i));
      if (c.lines[i] < 0) {
        EXPECT_EQ(item, nullptr) << "control " << i << " is absent";
        continue;
      }
      ASSERT_NE(item, nullptr) << i;
      EXPECT_FLOAT_EQ(line_of(item), static_cast<float>(c.lines[i])) << "line of control " << i;
      EXPECT_FLOAT_EQ(item->min.x - kPadding, c.starts[i]) << "start of control " << i;
    }
    const UiRecordedItem* below = ui.Item("Row/below");
    ASSERT_NE(below, nullptr);
    EXPECT_FLOAT_EQ(line_of(below), static_cast<float>(c.below)) << "what follows the row";
  }
}

}  // namespace
