#pragma once
// How often a text holds a part, counted without overlap (a log line counted once
// however its words repeat).
// Header-only.
#include <cstddef>
#include <string>

namespace testsupport {

inline size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

}  // namespace testsupport
