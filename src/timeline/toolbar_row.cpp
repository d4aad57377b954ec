#include "timeline/toolbar_row.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace {
namespace toolbar_row_parts {

// The width of a label's shown part (up to "##").
float label_width(const char* label) { return ImGui::CalcTextSize(label, nullptr, true).x; }

}  // namespace toolbar_row_parts
}  // namespace

bool ToolbarRow::Flow::Take(float gap, float width, float line_start, float right) {
  ++lines;
  if (empty) {
    empty = false;
    line_end = line_start + width;
    return false;  // the row's first line, where the cursor is
  }
  // After the line's last control and the spacing, and after the gap's spacer and its
  // own spacing.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float start = line_end + spacing + (gap > 0.0f ? gap + spacing : 0.0f);
  if (start + width > right) {
    line_end = line_start + width;
    return true;
  }
  --lines;
  line_end = start + width;
  return false;
}

void ToolbarRow::Start() {
  if (started_) return;
  started_ = true;
  line_start_ = ImGui::GetCursorScreenPos().x;
  right_ = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
}

void ToolbarRow::Gap(float width) { gap_ += width; }

void ToolbarRow::Next(float width) {
  Start();
  // The shown line ends where the toolkit put the last control's end; the whole row
  // follows it until a control is absent.
  if (!shown_.empty) shown_.line_end = ImGui::GetCurrentWindowRead()->DC.CursorPosPrevLine.x;
  if (!absent_seen_) whole_ = shown_;
  const float gap = gap_;
  gap_ = 0.0f;
  whole_.Take(gap, width, line_start_, right_);
  const bool first = shown_.empty;
  if (shown_.Take(gap, width, line_start_, right_) || first) return;  // the toolkit's own next line
  ImGui::SameLine();
  if (gap > 0.0f) {
    ImGui::Dummy(ImVec2(gap, 0.0f));
    ImGui::SameLine();
  }
}

void ToolbarRow::Absent(float width) {
  Start();
  if (!shown_.empty && !absent_seen_) {
    shown_.line_end = ImGui::GetCurrentWindowRead()->DC.CursorPosPrevLine.x;
    whole_ = shown_;
  }
  absent_seen_ = true;
  whole_.Take(gap_, width, line_start_, right_);
  gap_ = 0.0f;
}

void ToolbarRow::End() {
  const int missing = whole_.lines - shown_.lines;
  if (missing <= 0) return;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  ImGui::Dummy(ImVec2(0.0f, static_cast<float>(missing) * (ImGui::GetFrameHeight() + spacing) - spacing));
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
