// One member of a JSON object's text replaced with every other byte kept: members
// replaced in place (escaped keys, nested look-alikes, strings holding braces), added
// last when missing, and texts that are not one object refused.
#include "system/json_text_member.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonTextMember, ReplacesOrAddsTheMemberAndKeepsEveryOtherByte) {
  struct Row {
    const char* label;
    const char* text;
    const char* made;  // null: refused
  } rows[] = {
      {"replaced in place", "{\"a\":1,  \"k\" :\t[1, {\"x\": \"]}\"}] ,\"b\": \"k\"}",
       "{\"a\":1,  \"k\" :\t[9] ,\"b\": \"k\"}"},
      {"a nested member of the same name stays", "{\"o\": {\"k\": 1}, \"k\": 2}", "{\"o\": {\"k\": 1}, \"k\": [9]}"},
      {"an escaped key counts by its meaning", "{\"\\u006b\": null}", "{\"\\u006b\": [9]}"},
      {"a string value with quotes and braces", "{\"k\": \"a\\\"}{\", \"z\": 0}", "{\"k\": [9], \"z\": 0}"},
      {"every member of that name", "{\"k\": 1, \"k\": 2}", "{\"k\": [9], \"k\": [9]}"},
      {"added after the last member", "{\n  \"a\": true\n}\n", "{\n  \"a\": true,\n    \"k\": [9]\n}\n"},
      {"added to an empty object", "{ }", "{ \n    \"k\": [9]\n}"},
      {"after a byte-order mark", "\xEF\xBB\xBF{\"k\": 1}", "\xEF\xBB\xBF{\"k\": [9]}"},
      {"not JSON", "{\"a\": 1", nullptr},
      {"not an object", "[{\"k\": 1}]", nullptr},
      {"empty", "", nullptr},
  };
  for (const Row& row : rows) {
    std::string made = "untouched";
    EXPECT_EQ(jsonTextReplaceMember(row.text, "k", "[9]", 4, &made), row.made != nullptr) << row.label;
    EXPECT_EQ(made, row.made ? row.made : "untouched") << row.label;
  }
}

}  // namespace
