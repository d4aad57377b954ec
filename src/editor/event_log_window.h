#pragma once
// The "Event log" window over the event log's text (system/event_log.h): "Clear",
// "Copy" (what the window shows, to the clipboard) and "Filter" (the toolkit's text
// filter: comma-separated terms, "-" excludes, case-insensitive, first matching term
// decides). Without filter terms the whole text is one text item; with terms the lines
// that pass are shown one by one. The view scrolls to the end once after each append.
// Main thread only; the window state exists in editor mode only (created by uiSetup).
#include <imgui.h>

namespace EventLog {

struct Window {
  ImGuiTextFilter filter;
};

// `open` is the window's open flag (its close button clears it).
void Draw(Window& window, bool* open);

}  // namespace EventLog

extern EventLog::Window* EventLogWindow;
