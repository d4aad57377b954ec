#pragma once
// For tests that compare long generated texts: where and how two texts first differ,
// with line breaks and tabs shown escaped, so a failure names the spot, not two pages.
#include <string>

namespace testsupport {

// "" when equal, else the byte offset, both sizes and the text around the difference.
inline std::string text_difference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  auto around = [at](const std::string& text) {
    std::string part = text.substr(at > 12 ? at - 12 : 0, 40);
    std::string shown;
    for (char c : part) shown += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
    return shown;
  };
  return "first difference at byte " + std::to_string(at) + " (sizes " + std::to_string(actual.size()) + " and " +
         std::to_string(expected.size()) + "): actual \"" + around(actual) + "\", expected \"" + around(expected) +
         "\"";
}

}  // namespace testsupport
