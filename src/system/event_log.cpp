/*
 * Collects formatted text in one string and keeps the offset of each newline, so a line can be cut
 * out without searching the text. Both append functions remember the old end, add their text and
 * then index just the new part. Views from Line point into the string and hold only until the next
 * append or Clear.
 */
#include "system/event_log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
// The text, the offset of every newline character in it, and the window's scroll request.
std::string g_text;
std::vector<size_t> g_newline_offsets;
bool g_scroll_to_bottom = false;

// Formats straight onto the end of the text, however long the result.
void append_formatted(const char* format, va_list args) {
  va_list measure;
  // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
  // real write.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return;
  const size_t start = g_text.size();
  // One extra byte makes room for the terminator vsnprintf writes; the last resize drops it again.
  g_text.resize(start + static_cast<size_t>(length) + 1);
  std::vsnprintf(g_text.data() + start, static_cast<size_t>(length) + 1, format, args);
  g_text.resize(start + static_cast<size_t>(length));
}

void note_appended(size_t start) {
  for (size_t i = start; i < g_text.size(); ++i)
    if (g_text[i] == '\n') g_newline_offsets.push_back(i);
  g_scroll_to_bottom = true;
}
}  // namespace

namespace EventLog {

void AddLog(const char* format, ...) {
  const size_t start = g_text.size();
  va_list args;
  va_start(args, format);
  append_formatted(format, args);
  va_end(args);
  note_appended(start);
}

void AddLine(const char* format, ...) {
  const size_t start = g_text.size();
  va_list args;
  va_start(args, format);
  append_formatted(format, args);
  va_end(args);
  // Must come before note_appended, which would otherwise miss this newline's offset.
  if (!g_text.empty() && g_text.back() != '\n') g_text.push_back('\n');
  note_appended(start);
}

const std::string& Text() { return g_text; }

size_t LineCount() {
  const bool open_last_line = !g_text.empty() && g_text.back() != '\n';
  return g_newline_offsets.size() + (open_last_line ? 1 : 0);
}

std::string_view Line(size_t index) {
  const size_t start = index == 0 ? 0 : g_newline_offsets[index - 1] + 1;
  const size_t end = index < g_newline_offsets.size() ? g_newline_offsets[index] : g_text.size();
  return std::string_view(g_text).substr(start, end - start);
}

bool TakeScrollRequest() {
  const bool requested = g_scroll_to_bottom;
  g_scroll_to_bottom = false;
  return requested;
}

void Clear() {
  g_text.clear();
  g_text.shrink_to_fit();
  g_newline_offsets.clear();
  g_scroll_to_bottom = false;
}

}  // namespace EventLog
