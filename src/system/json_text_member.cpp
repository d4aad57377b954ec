#include "system/json_text_member.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>
#include <vector>

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_json_space(const std::string& text, size_t at) {
  while (at < text.size() && is_json_space(text[at])) ++at;
  return at;
}

// The end of the string literal that opens at `at` (one past its closing quote).
size_t end_of_json_string(const std::string& text, size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

// The end of the value that starts at `at`, in text the JSON library accepted.
size_t end_of_json_value(const std::string& text, size_t at) {
  if (text[at] == '"') return end_of_json_string(text, at);
  if (text[at] == '{' || text[at] == '[') {
    int depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        at = end_of_json_string(text, at);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return at + 1;
      }
      ++at;
    }
    return text.size();
  }
  while (at < text.size() && !is_json_space(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
  return at;
}

}  // namespace

bool jsonTextReplaceMember(const std::string& text, const std::string& key, const std::string& value_text,
                           int indent, std::string* out) {
  try {
    if (!nlohmann::json::parse(text).is_object()) return false;
  } catch (const std::exception&) {
    return false;
  }
  // The spans [begin, end) of the values named `key`, and where the last member ends.
  std::vector<std::pair<size_t, size_t>> values;
  const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte-order mark, which the parser skips
  size_t at = skip_json_space(text, start) + 1;                            // past '{'
  size_t last_member_end = std::string::npos;
  size_t closing = std::string::npos;
  while (at < text.size()) {
    at = skip_json_space(text, at);
    if (text[at] == '}') {
      closing = at;
      break;
    }
    if (text[at] == ',') {
      ++at;
      continue;
    }
    const size_t key_end = end_of_json_string(text, at);
    const nlohmann::json name = nlohmann::json::parse(text.substr(at, key_end - at), nullptr, false);
    if (!name.is_string()) return false;  // not where a key should be: refuse rather than guess
    at = skip_json_space(text, key_end) + 1;  // past ':'
    at = skip_json_space(text, at);
    const size_t value_end = end_of_json_value(text, at);
    if (name.get<std::string>() == key) values.emplace_back(at, value_end);
    last_member_end = value_end;
    at = value_end;
  }
  if (closing == std::string::npos) return false;

  std::string made;
  if (values.empty()) {
    const std::string member = std::string(static_cast<size_t>(indent), ' ') + nlohmann::json(key).dump() + ": " +
                               value_text;
    if (last_member_end == std::string::npos) {
      made = text.substr(0, closing) + "\n" + member + "\n" + text.substr(closing);
    } else {
      made = text.substr(0, last_member_end) + ",\n" + member + text.substr(last_member_end);
    }
  } else {
    size_t copied = 0;
    for (const auto& [begin, end] : values) {
      made += text.substr(copied, begin - copied) + value_text;
      copied = end;
    }
    made += text.substr(copied);
  }
  *out = std::move(made);
  return true;
}
