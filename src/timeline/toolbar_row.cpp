#include "timeline/toolbar_row.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace {
namespace toolbar_row_parts {

// The width of a label's shown part (up to "##").
float label_width(const char* label) { return ImGui::CalcTextSize(label, nullptr, true).x; }

}  // namespace toolbar_row_parts
}  // namespace

void ToolbarRow::Gap(float width) { gap_ += width; }

void ToolbarRow::Next(float width) {
  const float gap = gap_;
  gap_ = 0.0f;
  if (first_) {
    first_ = false;
    return;
  }
  // Where the next control of this line would begin: after the last one and the
  // spacing, and after the gap's spacer and its own spacing.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float line_end = ImGui::GetCurrentWindowRead()->DC.CursorPosPrevLine.x;
  const float start = line_end + spacing + (gap > 0.0f ? gap + spacing : 0.0f);
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  if (start + width > right) return;  // the toolkit's own next line
  ImGui::SameLine();
  if (gap > 0.0f) {
    ImGui::Dummy(ImVec2(gap, 0.0f));
    ImGui::SameLine();
  }
}

float ToolbarRow::ButtonWidth(const char* label, float width) {
  if (width > 0.0f) return width;
  return toolbar_row_parts::label_width(label) + 2.0f * ImGui::GetStyle().FramePadding.x;
}

float ToolbarRow::CheckboxWidth(const char* label) { return LabelledWidth(ImGui::GetFrameHeight(), label); }

float ToolbarRow::LabelledWidth(float frame_width, const char* label) {
  const float text = toolbar_row_parts::label_width(label);
  return frame_width + (text > 0.0f ? ImGui::GetStyle().ItemInnerSpacing.x + text : 0.0f);
}

float ToolbarRow::TextWidth(const char* text) { return ImGui::CalcTextSize(text).x; }
