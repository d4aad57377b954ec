#pragma once
// One member of a JSON object replaced in the object's text, every other byte kept: for
// files that the program owns only a part of (the global gradients inside a resources
// file the user also keeps other keys in).
// - The text must be one JSON object (checked with the JSON library first); otherwise
//   nothing is made and the answer is false.
// - Every member named `key` at the top level gets `value_text` as its value (a key
//   written with escapes counts by what it means); the bytes around the values stay.
// - When the object has no such member, it is added last, on a line of its own indented
//   by `indent` spaces (an empty object becomes a two-line object).
// - `value_text` is pasted as given: the caller makes it valid JSON, indented for the
//   member's level.
#include <string>

bool jsonTextReplaceMember(const std::string& text, const std::string& key, const std::string& value_text,
                           int indent, std::string* out);
