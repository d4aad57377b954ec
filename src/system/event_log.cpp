#include "system/event_log.h"

#include <cstdarg>
#include <cstdio>

namespace {
// The text the editor's log window reads, with the offset after every line break.
std::string g_text;
std::vector<size_t> g_line_offsets;
bool g_scroll_to_bottom = false;

constexpr size_t kLineCapacity = 32 * 1024;

void append_formatted(bool ensure_line_break, const char* format, va_list args) {
  char buffer[kLineCapacity];
  int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
  if (written < 0) return;
  size_t length = static_cast<size_t>(written) < sizeof(buffer) ? static_cast<size_t>(written)
                                                                 : sizeof(buffer) - 1;
  size_t start = g_text.size();
  g_text.append(buffer, length);
  if (ensure_line_break && (length == 0 || buffer[length - 1] != '\n')) g_text.push_back('\n');
  for (size_t i = start; i < g_text.size(); ++i)
    if (g_text[i] == '\n') g_line_offsets.push_back(i + 1);
  g_scroll_to_bottom = true;
}
}  // namespace

namespace EventLog {

void AddLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  append_formatted(false, format, args);
  va_end(args);
}

void AddLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  append_formatted(true, format, args);
  va_end(args);
}

const std::string& Text() { return g_text; }
const std::vector<size_t>& LineOffsets() { return g_line_offsets; }

bool TakeScrollRequest() {
  bool requested = g_scroll_to_bottom;
  g_scroll_to_bottom = false;
  return requested;
}

void Clear() {
  g_text.clear();
  g_line_offsets.clear();
  g_scroll_to_bottom = false;
}

}  // namespace EventLog
