/*
 * Draws the event log as a toolbar above a scrolling child region, reading the log's text afresh
 * on each call and keeping only the filter in the window state.
 */
#include "editor/event_log_window.h"

#include <string_view>

#include "editor/editor_windows.h"
#include "editor/ui_items.h"
#include "system/event_log.h"

EventLog::Window* EventLogWindow = nullptr;

namespace EventLog {

void Draw(Window& window, bool* open) {
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.2f));
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
  ui_begin_editor_window("Event log", open);
  // The calls below are made whether or not the window is visible.
  if (UI::Button("Clear")) Clear();
  ImGui::SameLine();
  // The click is held until the child has begun, so the clipboard capture takes in the log text
  // and not the toolbar's labels.
  const bool copy = UI::Button("Copy");
  ImGui::SameLine();
  window.filter.Draw("Filter", -100.0f);
  if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record("Filter");
  ImGui::Separator();
  ImGui::BeginChild("scrolling", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  if (copy) ImGui::LogToClipboard();
  if (window.filter.IsActive()) {
    const size_t count = LineCount();
    for (size_t i = 0; i < count; ++i) {
      const std::string_view line = Line(i);
      const char* end = line.data() + line.size();
      if (window.filter.PassFilter(line.data(), end)) ImGui::TextUnformatted(line.data(), end);
    }
  } else {
    const std::string& text = Text();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  }
  // Has to follow the text: it scrolls to the current cursor position, and 1.0 aligns that with
  // the bottom edge.
  if (TakeScrollRequest()) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
  ImGui::End();
  ImGui::PopStyleColor();
}

}  // namespace EventLog
