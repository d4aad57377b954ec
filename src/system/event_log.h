#pragma once
// The event log: one growing text sink that any layer appends to (shader builds report
// their compiler messages here); the editor's log window lists it line by line.
// - Main thread only.
// - Both functions are printf-style. Callers that carry outside text (compiler
//   output, file paths, shader source) pass it as an argument ("%s"), never as
//   the format: GLSL is full of '%'.
// - Nothing is ever reported as a failure; an over-long line is cut at 32 KB.
#include <cstddef>
#include <string>
#include <vector>

namespace EventLog {

// Appends the formatted text; records the offset after every line break it
// appended, and asks the window to scroll to the bottom.
void AddLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As AddLog, and ends the text with a line break when it lacks one.
void AddLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What the log window reads.
const std::string& Text();
const std::vector<size_t>& LineOffsets();
// True once after text was added (the window scrolls to the bottom).
bool TakeScrollRequest();
void Clear();

}  // namespace EventLog
