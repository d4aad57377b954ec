#pragma once
// The event log: one growing text sink that any layer appends to (shader builds report
// their compiler messages here); the editor's "Event log" window shows it, whole or
// line by line through a filter. Appending while no editor exists is harmless: the
// text simply collects.
// - Main thread only.
// - Both functions are printf-style. Callers that carry outside text (compiler
//   output, file paths, shader source) pass it as an argument ("%s"), never as
//   the format: GLSL is full of '%'.
// - The text grows without limit until Clear; nothing is cut.
// - Lines: the text split at its newline characters; a last piece without one is a line
//   too. The window reads lines only through LineCount and Line.
#include <cstddef>
#include <string>
#include <string_view>

namespace EventLog {

// Appends the formatted text and asks the window to scroll to the bottom.
void AddLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As AddLog, then ends the log with a newline when it holds text that lacks one (an
// empty text after a finished line adds nothing).
void AddLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

const std::string& Text();
size_t LineCount();
// The line without its newline; `index` below LineCount.
std::string_view Line(size_t index);
// True once after text was added (the window scrolls to the bottom).
bool TakeScrollRequest();
void Clear();

}  // namespace EventLog
