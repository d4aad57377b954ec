#pragma once
// The "Event log" window over the event log's text (system/event_log.h): "Clear",
// "Copy" (what the window shows, to the clipboard) and "Filter" (the toolkit's text
// filter: comma-separated terms, "-" excludes, case-insensitive, first matching term
// decides). Without filter terms the whole text is one text item; with terms the lines
// that pass are shown one by one; which finished lines pass is kept between frames and
// worked out again only when the filter text changes or the log was cleared, so a frame
// tests only the lines appended since. The view scrolls to the end once after each append.
// Main thread only; the window state exists in editor mode only (created by uiSetup).
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

namespace EventLog {

struct Window {
  ImGuiTextFilter filter;
  // The finished lines that pass the filter, as of the filter text below and the text's
  // size then (the log only grows until it is cleared, which the "Clear" button does).
  std::vector<uint32_t> passing;
  size_t lines_tested = 0;
  size_t text_size_tested = 0;
  std::string tested_with;
};

// `open` is the window's open flag (its close button clears it).
void Draw(Window& window, bool* open);

}  // namespace EventLog

extern EventLog::Window* EventLogWindow;
