// The direct JSON text writer against the JSON library's own dump of the same value:
// layouts at several indents, numbers (chosen edge cases and a sweep of random bit
// patterns), strings with escapes, UTF-8 and broken UTF-8 under both error handlers.
#include "system/json_text_writer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using Handler = json::error_handler_t;

// Writes a value through the writer the way the program's writers do: object members in
// the library's (sorted) order.
void write_value(JsonTextWriter& w, const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      w.BeginObject();
      for (const auto& member : value.items()) {
        w.Key(member.key());
        write_value(w, member.value());
      }
      w.EndObject();
      break;
    case json::value_t::array:
      w.BeginArray();
      for (const json& element : value) write_value(w, element);
      w.EndArray();
      break;
    case json::value_t::string:
      w.String(value.get_ref<const std::string&>());
      break;
    case json::value_t::boolean:
      w.Bool(value.get<bool>());
      break;
    case json::value_t::number_integer:
      w.Int(value.get<int64_t>());
      break;
    case json::value_t::number_unsigned:
      w.Uint(value.get<uint64_t>());
      break;
    case json::value_t::number_float:
      w.Double(value.get<double>());
      break;
    default:
      FAIL() << "no writer call for " << value.type_name();
  }
}

std::string written(const json& value, int indent, Handler handler = Handler::strict) {
  std::string text;
  JsonTextWriter writer(&text, indent, handler);
  write_value(writer, value);
  return text;
}

std::string double_text(double d) {
  std::string text;
  JsonTextWriter(&text, 1).Double(d);
  return text;
}

TEST(JsonTextWriter, LayoutMatchesTheLibraryDumpAtEveryIndent) {
  const char* shapes[] = {
      "{}",
      "[]",
      "{\"a\": {}, \"b\": [], \"c\": [[]], \"d\": [{}]}",
      "[[[], [1]], {\"x\": {\"y\": {\"z\": [true, false]}}}, []]",
      ("{\"components\": [{\"id\": 1, \"inputs\": [{\"name\": \"in\", \"outputs\": [2, 3]}], \"name\": \"n\"}],"
       " \"group_is_open\": true, \"groups\": [{\"group_name\": \"g\", \"groups\": [{}]}]}"),
      "{\"deep\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
      "5",
      "-0.5",
      "\"top\"",
      "true",
  };
  for (const char* shape : shapes) {
    const json value = json::parse(shape);
    for (int indent : {0, 1, 2, 4, 40}) {
      EXPECT_EQ(written(value, indent), value.dump(indent)) << shape << " at indent " << indent;
    }
  }
  // A writer appends: what the string held before stays in front.
  std::string text = "prefix ";
  JsonTextWriter writer(&text, 1);
  writer.BeginArray();
  writer.EndArray();
  EXPECT_EQ(text, "prefix []");
}

TEST(JsonTextWriter, NumbersAreFormattedAsTheLibraryFormatsThem) {
  const double picked[] = {
      0.0, -0.0, 1.0, -1.0, 0.5, 0.1, static_cast<double>(0.1f), static_cast<double>(1e-5f), 1e-5, 1e-4, 0.001,
      123456.0, 1e15, 1e16, 1e17, 123456789012345678.0, 1e21, 1e22, 1e300, -1e300, DBL_MAX, DBL_MIN,
      std::numeric_limits<double>::denorm_min(), static_cast<double>(FLT_MAX), static_cast<double>(-FLT_MAX),
      static_cast<double>(FLT_MIN), static_cast<double>(std::numeric_limits<float>::denorm_min()), 2.5, -2.5,
      3.141592653589793, 1.0 / 3.0, 4294967295.0, 9007199254740993.0,
      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
  };
  for (double d : picked) EXPECT_EQ(double_text(d), json(d).dump()) << d;

  // Random bit patterns of doubles and of widened floats: every exponent, NaNs,
  // infinities and subnormals among them.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    float f;
    const auto low = static_cast<uint32_t>(bits);
    std::memcpy(&f, &low, sizeof f);
    ASSERT_EQ(double_text(d), json(d).dump()) << "bits " << bits;
    ASSERT_EQ(double_text(f), json(static_cast<double>(f)).dump()) << "float bits " << low;
  }

  const int64_t signed_values[] = {0, 1, -1, 42, -2147483648LL, 2147483647, INT64_MIN, INT64_MAX};
  for (int64_t v : signed_values) {
    std::string text;
    JsonTextWriter(&text, 1).Int(v);
    EXPECT_EQ(text, json(v).dump());
  }
  const uint64_t unsigned_values[] = {0, 1, 4294967295u, 1840403813388u, UINT64_MAX};
  for (uint64_t v : unsigned_values) {
    std::string text;
    JsonTextWriter(&text, 1).Uint(v);
    EXPECT_EQ(text, json(v).dump());
  }
}

// The same string under every handler: the same bytes, or the same exception text.
void expect_string_as_library(const std::string& s, const std::string& label) {
  for (Handler handler : {Handler::strict, Handler::replace, Handler::ignore}) {
    std::string expected, expected_error, text, error;
    try {
      expected = json(s).dump(2, ' ', false, handler);
    } catch (const json::exception& e) {
      expected_error = e.what();
    }
    try {
      JsonTextWriter(&text, 2, handler).String(s);
    } catch (const json::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, expected_error) << label << " handler " << static_cast<int>(handler);
    if (expected_error.empty()) {
      EXPECT_EQ(text, expected) << label << " handler " << static_cast<int>(handler);
    }
  }
}

TEST(JsonTextWriter, StringsAreEscapedAndCheckedAsTheLibraryDoes) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  const struct {
    const char* label;
    std::string text;
  } rows[] = {
      {"empty", ""},
      {"plain", "Root group_name 42"},
      {"quote and backslash", "say \"hi\" \\ C:\\path\\"},
      {"tab, newline, return, backspace, form feed", "a\tb\nc\rd\be\ff"},
      {"other control characters", std::string("\x01\x1f\x00z", 4)},
      {"delete stays as it is", "\x7f"},
      {"every ASCII byte", every_ascii},
      {"two-, three- and four-byte UTF-8", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9D\x84\x9E"},
      {"lone continuation byte", "ab\x80" "cd"},
      {"byte that never starts UTF-8", "\xFF"},
      {"sequence cut by the end", "end \xE2\x9C"},
      {"sequence cut by ASCII", "\xE2\x9C" "x\xC3"},
      {"overlong slash", "\xC0\xAF"},
      {"encoded surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"broken after an escape", "\"\n\xC3("},
  };
  for (const auto& row : rows) expect_string_as_library(row.text, row.label);

  // Random short strings over the bytes that matter to the escaper and the decoder.
  const char alphabet[] = {'a', '"', '\\', '\n', '\x01', '\x7f', '\x80', '\xBF', '\xC3', '\xA9',
                           '\xE2', '\x9C', '\x93', '\xED', '\xF0', '\x9F', '\xF4', '\xFF'};
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string s(random() % 9, ' ');
    for (char& c : s) c = alphabet[random() % sizeof alphabet];
    expect_string_as_library(s, "random string " + std::to_string(i));
    if (HasFailure()) break;
  }
}

TEST(JsonTextWriter, TheFirstBrokenStringInKeyOrderFailsTheText) {
  // Two broken strings: the library's dump meets the one under the smaller key first,
  // and so does the writer, whatever order the value was built in.
  json value;
  value["b"] = "ok \xFE";
  value["a"] = {{"y", "fine"}, {"x", "\xC3 broken"}};
  std::string expected;
  try {
    (void)value.dump(1);
    FAIL() << "the library accepted broken UTF-8";
  } catch (const json::type_error& e) {
    expected = e.what();
  }
  try {
    (void)written(value, 1);
    FAIL() << "the writer accepted broken UTF-8";
  } catch (const json::type_error& e) {
    EXPECT_EQ(std::string(e.what()), expected);
    EXPECT_EQ(e.id, 316);
  }
  EXPECT_EQ(written(value, 4, Handler::replace), value.dump(4, ' ', false, Handler::replace));
}

}  // namespace
