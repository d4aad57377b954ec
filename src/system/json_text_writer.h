#pragma once
// JSON text written straight into a string, byte for byte as the JSON library's
// dump(indent) prints a value of the same shape, without building the value first: for
// large files written often (the graph at every exit save), where the tree, its dump and
// its destruction cost far more than the text.
// - Layout as the library's pretty print: every member and element on a line of its own,
//   indented by `indent` spaces per level, ": " after a key, "{}" and "[]" for empty
//   containers, no newline after the last closing bracket.
// - Scalars as the library writes them: integers in decimal, doubles in its shortest
//   round-trip form ("1.0", "1e-05"; "null" when not finite), strings with its escapes.
// - The caller writes an object's members in byte order of their keys (the order the
//   library's sorted objects keep) and only keys of printable ASCII without quotes or
//   backslashes; debug builds check both.
// - A string that is not valid UTF-8 is handled as the library's error handler says:
//   `strict` throws the library's type_error 316 with its message (what the library's
//   dump would have thrown first, since strings are met in the same order), `replace`
//   writes U+FFFD for each bad sequence.
// One writer per text; it appends to the string it is given and keeps no other state
// between texts. After a throw the string holds part of the text: callers drop it.
#include <nlohmann/json.hpp>

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonTextWriter {
 public:
  JsonTextWriter(std::string* out, int indent,
                 nlohmann::json::error_handler_t invalid_utf8 = nlohmann::json::error_handler_t::strict);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The next member's key; its value follows with one of the calls below.
  void Key(std::string_view key);

  void String(std::string_view text);
  void Int(int64_t value);
  void Uint(uint64_t value);
  void Double(double value);
  void Bool(bool value);

 private:
  struct Level {
    size_t members = 0;
#ifndef NDEBUG
    bool object = false;
    std::string last_key;
#endif
  };

  // Bytes the library copies into a string as they are: printable ASCII other than the
  // quote and the backslash. Anything else (escapes, UTF-8 sequences to check) goes
  // through the library itself.
  static bool CopiesVerbatim(std::string_view text);
  void BeginValue();
  void Open(char bracket, bool object);
  void Close(char bracket);
  void NewLine(bool after_sibling);

  std::string* out_;
  int indent_;
  nlohmann::json::error_handler_t invalid_utf8_;
  std::vector<Level> levels_;
  std::string line_;  // ",\n" and the deepest indent so far
  bool after_key_ = false;
};

// The calls made for every member and element, kept inline: a large graph makes
// hundreds of thousands of them.

inline bool JsonTextWriter::CopiesVerbatim(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') return false;
  }
  return true;
}

inline void JsonTextWriter::NewLine(bool after_sibling) {
  // One append per line: the separator, the newline and the indent come from line_.
  const size_t width = levels_.size() * static_cast<size_t>(indent_);
  if (line_.size() < width + 2) line_.resize(width + 2, ' ');
  const size_t skip = after_sibling ? 0 : 1;
  out_->append(line_.data() + skip, width + 2 - skip);
}

inline void JsonTextWriter::BeginValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;  // the top-level value
  Level& level = levels_.back();
  assert(!level.object && "an object member needs its key first");
  NewLine(level.members++ > 0);
}

inline void JsonTextWriter::Key(std::string_view key) {
  assert(!levels_.empty() && levels_.back().object && !after_key_);
  Level& level = levels_.back();
#ifndef NDEBUG
  assert(CopiesVerbatim(key) && "keys are written as they are");
  assert((level.members == 0 || level.last_key < key) && "members go in byte order of their keys");
  level.last_key = key;
#endif
  NewLine(level.members++ > 0);
  out_->push_back('"');
  out_->append(key);
  out_->append("\": ", 3);
  after_key_ = true;
}
