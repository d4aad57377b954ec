/*
 * Turns a sequence of calls into JSON text appended to out_, remembering only the open containers.
 * A value, scalar or container, starts with BeginValue, which uses up a pending key or else puts
 * the separator and indent before an array element. Open then pushes a level that counts members
 * and Close pops it, so each Begin call needs its matching End call.
 */
#include "system/json_text_writer.h"

#include <cassert>
#include <charconv>
#include <cmath>

JsonTextWriter::JsonTextWriter(std::string* out, int indent, nlohmann::json::error_handler_t invalid_utf8)
    : out_(out), indent_(indent), invalid_utf8_(invalid_utf8), line_(",\n") {}

void JsonTextWriter::Open(char bracket, bool object) {
  // Runs before the push, so the new container counts as a member of its parent.
  BeginValue();
  out_->push_back(bracket);
  levels_.emplace_back();
#ifndef NDEBUG
  levels_.back().object = object;
#else
  (void)object;
#endif
}

void JsonTextWriter::Close(char bracket) {
  assert(!levels_.empty() && !after_key_);
  const bool empty = levels_.back().members == 0;
  levels_.pop_back();
  // The level is popped by now, so the bracket gets the parent's depth: at indent 2, an object
  // inside the top-level array closes after two spaces.
  if (!empty) NewLine(false);
  out_->push_back(bracket);
}

void JsonTextWriter::BeginObject() { Open('{', true); }
void JsonTextWriter::EndObject() { Close('}'); }
void JsonTextWriter::BeginArray() { Open('[', false); }
void JsonTextWriter::EndArray() { Close(']'); }

void JsonTextWriter::String(std::string_view text) {
  BeginValue();
  if (CopiesVerbatim(text)) {
    out_->push_back('"');
    out_->append(text);
    out_->push_back('"');
    return;
  }
  // Escapes, UTF-8 checks and replacement characters exactly as the library writes them.
  out_->append(nlohmann::json(std::string(text)).dump(-1, ' ', false, invalid_utf8_));
}

void JsonTextWriter::Int(int64_t value) {
  BeginValue();
  // The longest int64_t takes 20 characters with its sign, so the conversion cannot run out of
  // room.
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_->append(digits, static_cast<size_t>(end - digits));
}

void JsonTextWriter::Uint(uint64_t value) {
  BeginValue();
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_->append(digits, static_cast<size_t>(end - digits));
}

void JsonTextWriter::Double(double value) {
  BeginValue();
  if (!std::isfinite(value)) {
    out_->append("null");
    return;
  }
  // The library's own shortest round-trip formatting (what its dump calls), so that the
  // digits and the exponent form are the same as in a dumped value.
  char digits[64];
  const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
  out_->append(digits, static_cast<size_t>(end - digits));
}

void JsonTextWriter::Bool(bool value) {
  BeginValue();
  out_->append(value ? "true" : "false");
}
