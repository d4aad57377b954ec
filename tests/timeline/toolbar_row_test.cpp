// Toolbar rows in the headless harness: buttons of known widths in a window of a known
// inner width, each placed by ToolbarRow; which line each lands on and where it starts.
#include "timeline/toolbar_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/ui_items.h"
#include "support/ui_harness.h"

namespace {

constexpr float kPadding = 10.0f;  // the window's inner padding, each side
constexpr float kSpacing = 8.0f;   // between two controls of a line

struct Control {
  float gap;    // asked for before the control
  float width;  // the button's width
};

struct Case {
  const char* what;
  float inner_width;            // the window's content width
  std::vector<Control> controls;
  std::vector<int> lines;       // the line each control lands on (0 = the first)
  std::vector<float> starts;    // its left edge, from the content's left edge
};

TEST(ToolbarRow, AControlFollowsOnItsLineWhereItFitsElseStartsTheNextWithoutItsGap) {
  const Case cases[] = {
      {"two fit, the third starts the next line", 100.0f, {{0, 40}, {0, 40}, {0, 40}}, {0, 0, 1}, {0, 48, 0}},
      {"a control ending exactly at the edge stays", 88.0f, {{0, 40}, {0, 40}}, {0, 0}, {0, 48}},
      {"one pixel short: the next line", 87.0f, {{0, 40}, {0, 40}}, {0, 1}, {0, 0}},
      {"a gap that fits is kept", 200.0f, {{0, 40}, {30, 40}}, {0, 0}, {0, 86}},
      {"a wrapped control drops its gap", 100.0f, {{0, 40}, {30, 40}, {0, 40}}, {0, 1, 1}, {0, 0, 48}},
      {"a control wider than the line starts one of its own", 100.0f, {{0, 40}, {0, 150}, {0, 40}}, {0, 1, 2},
       {0, 0, 0}},
      {"the first control stays where the cursor is, however wide", 100.0f, {{20, 150}, {0, 40}}, {0, 1}, {0, 0}},
  };
  testsupport::UiHarness ui;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui.SetUi([&c] {
      ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
      ImGui::SetNextWindowSize(ImVec2(c.inner_width + 2.0f * kPadding, 300.0f), ImGuiCond_Always);
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPadding, kPadding));
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kSpacing, 4.0f));
      ImGui::Begin("Row", nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_NoSavedSettings);
      ToolbarRow row;
      for (size_t i = 0; i < c.controls.size(); ++i) {
        const std::string label = "b" + std::to_string(i);
        if (c.controls[i].gap > 0.0f) row.Gap(c.controls[i].gap);
        row.Next(ToolbarRow::ButtonWidth(label.c_str(), c.controls[i].width));
        UI::Button(label.c_str(), ImVec2(c.controls[i].width, 0.0f));
      }
      ImGui::End();
      ImGui::PopStyleVar(2);
    });
    ui.Frames(2);
    float top = 0.0f, line_height = 0.0f;
    for (size_t i = 0; i < c.controls.size(); ++i) {
      const UiRecordedItem* item = ui.Item("Row/b" + std::to_string(i));
      ASSERT_NE(item, nullptr) << i;
      if (i == 0) {
        top = item->min.y;
        line_height = item->max.y - item->min.y + 4.0f;
      }
      EXPECT_FLOAT_EQ((item->min.y - top) / line_height, static_cast<float>(c.lines[i])) << "line of control " << i;
      EXPECT_FLOAT_EQ(item->min.x - kPadding, c.starts[i]) << "start of control " << i;
    }
  }
}

}  // namespace
