#include "editor/debug/event_log_window.h"

#include <string_view>

#include "editor/editor_windows.h"
#include "editor/ui_items.h"
#include "system/event_log.h"

EventLog::Window* EventLogWindow = nullptr;

namespace EventLog {

namespace {

bool passes(Window& window, size_t index) {
  const std::string_view line = Line(index);
  return window.filter.PassFilter(line.data(), line.data() + line.size());
}

void show(size_t index) {
  const std::string_view line = Line(index);
  ImGui::TextUnformatted(line.data(), line.data() + line.size());
}

void forget_tested(Window& window) {
  window.passing.clear();
  window.lines_tested = 0;
}

// The lines that end with a newline: they never change again until the log is cleared.
size_t finished_lines() {
  const std::string& text = Text();
  return LineCount() - (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Brings the list of passing finished lines up to date.
void test_new_lines(Window& window) {
  if (window.tested_with != window.filter.InputBuf || Text().size() < window.text_size_tested) forget_tested(window);
  window.tested_with = window.filter.InputBuf;
  window.text_size_tested = Text().size();
  const size_t finished = finished_lines();
  for (size_t i = window.lines_tested; i < finished; ++i) {
    if (passes(window, i)) window.passing.push_back(static_cast<uint32_t>(i));
  }
  window.lines_tested = finished;
}

}  // namespace

void Draw(Window& window, bool* open) {
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.2f));
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
  ui_begin_editor_window("Event log", open);
  // The calls below are made whether or not the window is visible.
  if (UI::Button("Clear")) {
    Clear();
    forget_tested(window);
  }
  ImGui::SameLine();
  const bool copy = UI::Button("Copy");
  ImGui::SameLine();
  window.filter.Draw("Filter", -100.0f);
  if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record("Filter");
  ImGui::Separator();
  ImGui::BeginChild("scrolling", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  if (copy) ImGui::LogToClipboard();
  if (window.filter.IsActive()) {
    test_new_lines(window);
    for (uint32_t index : window.passing) show(index);
    // The last line while it has no newline yet can still grow: tested every frame.
    const size_t open_line = finished_lines();
    if (open_line < LineCount() && passes(window, open_line)) show(open_line);
  } else {
    const std::string& text = Text();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  }
  if (TakeScrollRequest()) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
  ImGui::End();
  ImGui::PopStyleColor();
}

}  // namespace EventLog
