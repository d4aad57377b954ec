/*
 * Recognises a model's format from its bytes, then walks the counts the file announces to see that
 * the data behind them is there. The answer of model_format_recognise selects the walk in
 * model_format_check_layout, which must get the same bytes, because the walks rely on what
 * recognition established, such as a first token or a minimum size. The text walks share
 * LineReader, tokens_of and parse_count and hold views into the caller's bytes, so those bytes
 * must stay in place until the check returns. A refusal comes back as a short phrase, acceptance
 * as an empty string.
 */
#include "engine/geometry/import/model_format.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr uint64_t kMaxCount = 0xFFFFFFFFull;

// Form feed and vertical tab count as spaces too, so is_text lets them through along with tabs and
// line ends.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Reads a line at a time; the line excludes its "\n" and a "\r" before it.
class LineReader {
 public:
  // A start offset lets a second reader take up the data where the reader of the header stopped.
  LineReader(const uint8_t* bytes, size_t size, size_t from = 0)
      : text_(reinterpret_cast<const char*>(bytes), size), at_(from) {}
  bool Next(std::string_view* line) {
    if (at_ >= text_.size()) return false;
    size_t end = text_.find('\n', at_);
    // A last line without a newline is still returned, after which at_ equals the size and the
    // next call returns false. A file that does end in a newline gives no extra empty line.
    const bool terminated = end != std::string_view::npos;
    if (!terminated) end = text_.size();
    *line = text_.substr(at_, end - at_);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    at_ = terminated ? end + 1 : text_.size();
    last_terminated_ = terminated;
    return true;
  }
  // Offset of the first byte after the line last returned, newline included; for PLY this is where
  // the element data begins.
  size_t position() const { return at_; }
  bool last_terminated() const { return last_terminated_; }

 private:
  std::string_view text_;
  size_t at_;
  bool last_terminated_ = false;
};

// Runs of spaces give no empty tokens, so tokens[n][0] is valid for every token returned. A blank
// line gives an empty vector, which callers must rule out before they look at tokens[0].
std::vector<std::string_view> tokens_of(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// A whole token of decimal digits, at most 2^32 - 1.
bool parse_count(std::string_view token, uint64_t* out) {
  // 4294967295 has ten digits, so a longer token is refused before any arithmetic, even one that
  // is long only through leading zeros. Ten digits reach 9999999999 at most, which cannot overflow
  // the 64-bit value.
  if (token.empty() || token.size() > 10) return false;
  uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > kMaxCount) return false;
  *out = value;
  return true;
}

// ---- PLY ----

enum class PlyEncoding { kAscii, kLittle, kBig };

// The sizes come from ply_type_size, and check_ply refuses a zero in those that apply, so the
// walks can divide by size.
struct PlyProperty {
  bool list = false;
  uint32_t count_size = 0;  // bytes of a list's count
  bool count_signed = false;
  uint32_t size = 0;        // bytes of the value, or of each list entry
};

struct PlyElement {
  uint64_t count = 0;
  std::vector<PlyProperty> properties;
};

// Bytes of a PLY scalar type, 0 for an unknown name; signed types set *is_signed.
uint32_t ply_type_size(std::string_view name, bool* is_signed) {
  struct Type {
    const char* name;
    uint32_t size;
    bool is_signed;
  };
  static const Type kTypes[] = {{"char", 1, true},    {"int8", 1, true},    {"uchar", 1, false},  {"uint8", 1, false},
                                {"short", 2, true},   {"int16", 2, true},   {"ushort", 2, false}, {"uint16", 2, false},
                                {"int", 4, true},     {"int32", 4, true},   {"uint", 4, false},   {"uint32", 4, false},
                                {"float", 4, true},   {"float32", 4, true}, {"double", 8, true},  {"float64", 8, true}};
  for (const Type& type : kTypes) {
    if (name == type.name) {
      if (is_signed) *is_signed = type.is_signed;
      return type.size;
    }
  }
  return 0;
}

// A list's count as the file stores it; false for a negative one.
bool read_binary_count(const uint8_t* p, uint32_t size, bool is_signed, bool big_endian, uint64_t* out) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < size; ++i) {
    // Takes the most significant byte first in either order. The little-endian bytes 2C 01 are
    // read as 01, then 2C, giving 0x012C = 300.
    const uint8_t byte = big_endian ? p[i] : p[size - 1 - i];
    value = (value << 8) | byte;
  }
  // The top bit of a signed count is its sign: an int8 of 0xFF shifted right by 7 leaves 1 and is
  // refused, while 0x7F leaves 0 and passes as 127.
  if (is_signed && size < 8 && (value >> (size * 8 - 1)) != 0) return false;
  *out = value;
  return true;
}

// Every advance of `at` is first compared with the bytes left, so `at` never passes size and size
// - at cannot wrap below zero. Keep that order when adding a step. Bytes left over after the last
// element are accepted.
std::string check_ply_binary(const std::vector<PlyElement>& elements, const uint8_t* bytes, size_t size,
                             size_t at, bool big_endian) {
  // Every instance takes at least one byte (elements with properties only), so the walk
  // ends within the file's size.
  for (const PlyElement& element : elements) {
    for (uint64_t i = 0; i < element.count; ++i) {
      for (const PlyProperty& property : element.properties) {
        if (!property.list) {
          if (size - at < property.size) return "its elements need more bytes than it holds";
          at += property.size;
          continue;
        }
        if (size - at < property.count_size) return "its elements need more bytes than it holds";
        uint64_t n = 0;
        if (!read_binary_count(bytes + at, property.count_size, property.count_signed, big_endian, &n))
          return "a list has a negative length";
        at += property.count_size;
        if (n > kModelMaxPolygonCorners) return "a list is longer than a polygon may be";
        // Compares whole entries that still fit with the entries announced: with 10 bytes left and
        // 4-byte entries, 10 / 4 = 2, so a list of three is refused.
        if ((size - at) / property.size < n) return "its elements need more bytes than it holds";
        at += n * property.size;
      }
    }
  }
  return "";
}

// Each element instance uses up exactly one line, so a blank line among the data counts as an
// instance and fails for want of values. Tokens beyond the last property are ignored.
std::string check_ply_ascii(const std::vector<PlyElement>& elements, const uint8_t* bytes, size_t size,
                            size_t at) {
  LineReader lines(bytes, size, at);
  std::string_view line;
  for (const PlyElement& element : elements) {
    for (uint64_t i = 0; i < element.count; ++i) {
      if (!lines.Next(&line)) return "it holds fewer element lines than its header announces";
      const std::vector<std::string_view> tokens = tokens_of(line);
      size_t t = 0;
      for (const PlyProperty& property : element.properties) {
        if (t >= tokens.size()) return "an element line holds fewer values than its properties";
        if (!property.list) {
          ++t;
          continue;
        }
        uint64_t n = 0;
        if (!parse_count(tokens[t], &n)) return "a list length is not a count";
        ++t;
        if (n > kModelMaxPolygonCorners) return "a list is longer than a polygon may be";
        // t is at most tokens.size() here, so the subtraction cannot wrap. For "3 0 1 2" the count
        // is 3 and t is 1, leaving 4 - 1 = 3 values, just enough.
        if (tokens.size() - t < n) return "an element line holds fewer values than its properties";
        t += n;
      }
    }
  }
  return "";
}

// Run before any header line is interpreted, so a file cut off inside its header is reported as
// incomplete rather than by whichever line was damaged. An "end_header" without a newline after it
// does not count.
bool has_header_end(const uint8_t* bytes, size_t size) {
  LineReader lines(bytes, size);
  std::string_view line;
  while (lines.Next(&line)) {
    const std::vector<std::string_view> tokens = tokens_of(line);
    if (!tokens.empty() && tokens[0] == "end_header") return lines.last_terminated();
  }
  return false;
}

// Properties attach to the element declared last, so the vector keeps elements and their
// properties in the order in which the data stores them. The data walks depend on that order.
std::string check_ply(const uint8_t* bytes, size_t size) {
  if (!has_header_end(bytes, size)) return "its header is incomplete";
  LineReader lines(bytes, size);
  std::string_view line;
  lines.Next(&line);  // "ply", as recognised
  bool have_format = false, complete = false;
  PlyEncoding encoding = PlyEncoding::kAscii;
  std::vector<PlyElement> elements;
  while (lines.Next(&line)) {
    const std::vector<std::string_view> tokens = tokens_of(line);
    if (tokens.empty()) continue;
    const std::string_view keyword = tokens[0];
    if (keyword == "end_header") {
      if (!lines.last_terminated()) break;  // the data must start on a line of its own
      complete = true;
      break;
    }
    if (keyword == "comment" || keyword == "obj_info") continue;
    if (keyword == "format") {
      if (tokens.size() < 2) return "its format line is malformed";
      if (tokens[1] == "ascii") encoding = PlyEncoding::kAscii;
      else if (tokens[1] == "binary_little_endian") encoding = PlyEncoding::kLittle;
      else if (tokens[1] == "binary_big_endian") encoding = PlyEncoding::kBig;
      else return "its format is unknown";
      have_format = true;
    } else if (keyword == "element") {
      PlyElement element;
      // In "element vertex 8" the count is the third token; the element's name plays no part in
      // the check.
      if (tokens.size() < 3 || !parse_count(tokens[2], &element.count)) return "an element count is malformed";
      elements.push_back(element);
    } else if (keyword == "property") {
      if (elements.empty()) return "a property comes before any element";
      PlyProperty property;
      if (tokens.size() >= 2 && tokens[1] == "list") {
        // In "property list uchar int vertex_indices" the third token sizes the count (1 byte) and
        // the fourth each entry (4 bytes); the fifth, the name, must be present but is not read.
        if (tokens.size() < 5) return "a list property is malformed";
        property.list = true;
        property.count_size = ply_type_size(tokens[2], &property.count_signed);
        property.size = ply_type_size(tokens[3], nullptr);
      } else {
        if (tokens.size() < 3) return "a property is malformed";
        property.size = ply_type_size(tokens[1], nullptr);
      }
      // An unknown type has size 0, which would make the binary walk divide by zero and move past
      // values without consuming them.
      if (property.size == 0 || (property.list && property.count_size == 0)) return "a property type is unknown";
      elements.back().properties.push_back(property);
    } else {
      return "its header holds an unknown line";
    }
  }
  if (!complete) return "its header is incomplete";
  if (!have_format) return "its header names no format";
  // Instances without properties take no bytes, so a count in the billions would keep the binary
  // walk looping with no file size to stop it. A count of zero is harmless and passes.
  for (const PlyElement& element : elements) {
    if (element.count > 0 && element.properties.empty()) return "an element has no properties";
  }
  if (encoding == PlyEncoding::kAscii) return check_ply_ascii(elements, bytes, size, lines.position());
  return check_ply_binary(elements, bytes, size, lines.position(), encoding == PlyEncoding::kBig);
}

// ---- OFF ----

std::string check_off(const uint8_t* bytes, size_t size) {
  LineReader lines(bytes, size);
  std::string_view line;
  lines.Next(&line);
  // Recognition found "OFF" as the first token, so there is a token to erase below.
  std::vector<std::string_view> tokens = tokens_of(line);
  // The counts follow "OFF" on its own line, or on the next line.
  tokens.erase(tokens.begin());
  if (tokens.empty()) {
    if (!lines.Next(&line)) return "its counts are missing";
    tokens = tokens_of(line);
  }
  uint64_t vertices = 0, faces = 0;
  // The vertex and face counts are required; anything after them on the line is not looked at.
  if (tokens.size() < 2 || !parse_count(tokens[0], &vertices) || !parse_count(tokens[1], &faces))
    return "its counts are malformed";
  for (uint64_t v = 0; v < vertices; ++v) {
    if (!lines.Next(&line)) return "it holds fewer vertex lines than its header announces";
    if (tokens_of(line).size() < 3) return "a vertex line holds fewer than three values";
  }
  for (uint64_t f = 0; f < faces; ++f) {
    if (!lines.Next(&line)) return "it holds fewer face lines than its header announces";
    tokens = tokens_of(line);
    uint64_t corners = 0;
    if (tokens.empty() || !parse_count(tokens[0], &corners)) return "a face's corner count is malformed";
    if (corners > kModelMaxPolygonCorners) return "a face has more corners than a polygon may have";
    // The reader mishandles the faces it skips (fewer than three corners): refused here.
    if (corners < 3) return "a face has fewer than three corners";
    // "4 0 1 2 3" has five tokens, and 5 - 1 = 4 covers its four corners. Further values on the
    // line are allowed and ignored.
    if (tokens.size() - 1 < corners) return "a face line holds fewer corners than it announces";
    for (uint64_t c = 1; c <= corners; ++c) {
      uint64_t index = 0;
      // Indices start at zero: with 8 vertices, 0 to 7 pass and 8 is refused.
      if (!parse_count(tokens[c], &index) || index >= vertices) return "a face names a vertex it does not have";
    }
  }
  return "";
}

// ---- OBJ ----

// The OBJ statements a file may open with.
bool is_obj_keyword(std::string_view token) {
  static const char* kKeywords[] = {"v", "vt", "vn", "vp", "f", "l", "p", "o", "g", "s", "mtllib", "usemtl"};
  return std::any_of(std::begin(kKeywords), std::end(kKeywords), [&](const char* k) { return token == k; });
}

// Only control characters other than spaces rule a file out; bytes from 0x80 up pass, so names in
// UTF-8 do not stop it being text.
bool is_text(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = bytes[i];
    if (c < 0x20 && !is_space(static_cast<char>(c))) return false;
  }
  return true;
}

// The first line that is neither blank nor a comment decides. A file of nothing but such lines is
// not taken for OBJ.
bool looks_like_obj(const uint8_t* bytes, size_t size) {
  if (!is_text(bytes, size)) return false;
  LineReader lines(bytes, size);
  std::string_view line;
  while (lines.Next(&line)) {
    const std::vector<std::string_view> tokens = tokens_of(line);
    if (tokens.empty() || tokens[0][0] == '#') continue;
    return is_obj_keyword(tokens[0]);
  }
  return false;
}

// A corner such as "1/2/3" is a single token, so the tokens after "f" count the corners.
std::string check_obj(const uint8_t* bytes, size_t size) {
  LineReader lines(bytes, size);
  std::string_view line;
  while (lines.Next(&line)) {
    const std::vector<std::string_view> tokens = tokens_of(line);
    if (!tokens.empty() && tokens[0] == "f" && tokens.size() - 1 > kModelMaxPolygonCorners)
      return "a face has more corners than a polygon may have";
  }
  return "";
}

// ---- STL and LightWave ----

uint32_t read_le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint32_t read_be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

bool is_binary_stl(const uint8_t* bytes, size_t size) {
  // The size test comes first because the count sits in bytes 80 to 83. Two triangles need 84 + 50
  // * 2 = 184 bytes exactly; the 64-bit product cannot wrap for any 32-bit count.
  return size >= 84 && 84 + 50 * uint64_t{read_le32(bytes + 80)} == size;
}

bool is_text_stl(const uint8_t* bytes, size_t size) {
  size_t i = 0;
  while (i < size && is_space(static_cast<char>(bytes[i]))) ++i;
  // i stops at size at the latest, so size - i cannot wrap. The whole file must be text, since a
  // binary header may also begin with "solid".
  return size - i >= 5 && std::memcmp(bytes + i, "solid", 5) == 0 && is_text(bytes, size);
}

bool is_lwo(const uint8_t* bytes, size_t size) {
  // Twelve bytes cover "FORM", the chunk length and the type tag; model_format_check_layout relies
  // on this minimum when it reads the length.
  if (size < 12 || std::memcmp(bytes, "FORM", 4) != 0) return false;
  return std::memcmp(bytes + 8, "LWOB", 4) == 0 || std::memcmp(bytes + 8, "LWO2", 4) == 0 ||
         std::memcmp(bytes + 8, "LXOB", 4) == 0;
}

bool first_line_is(const uint8_t* bytes, size_t size, std::string_view word) {
  LineReader lines(bytes, size);
  std::string_view line;
  if (!lines.Next(&line)) return false;
  const std::vector<std::string_view> tokens = tokens_of(line);
  // The token test refuses a longer word such as "plyx"; the prefix test refuses a line with
  // spaces before the word.
  return !tokens.empty() && tokens[0] == word && starts_with(line, word);
}

}  // namespace

// The OBJ test comes last because it rests on the weakest evidence: text that opens with one of a
// few short words.
ModelFormat model_format_recognise(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0) return ModelFormat::kUnknown;
  if (first_line_is(bytes, size, "ply")) return ModelFormat::kPly;
  if (first_line_is(bytes, size, "OFF")) return ModelFormat::kOff;
  if (is_lwo(bytes, size)) return ModelFormat::kLwo;
  if (is_binary_stl(bytes, size) || is_text_stl(bytes, size)) return ModelFormat::kStl;
  if (looks_like_obj(bytes, size)) return ModelFormat::kObj;
  return ModelFormat::kUnknown;
}

const char* model_format_extension(ModelFormat format) {
  switch (format) {
    case ModelFormat::kObj: return "obj";
    case ModelFormat::kPly: return "ply";
    case ModelFormat::kStl: return "stl";
    case ModelFormat::kOff: return "off";
    case ModelFormat::kLwo: return "lwo";
    default: return "";
  }
}

std::string model_format_check_layout(ModelFormat format, const uint8_t* bytes, size_t size) {
  switch (format) {
    case ModelFormat::kPly: return check_ply(bytes, size);
    case ModelFormat::kOff: return check_off(bytes, size);
    case ModelFormat::kObj: return check_obj(bytes, size);
    case ModelFormat::kLwo: {
      // The length leaves out the 8 bytes of "FORM" and the length field itself, so a 100-byte
      // file may announce 92 at most. Held in 64 bits, the sum cannot wrap; bytes after the chunk
      // are accepted.
      const uint64_t chunk = read_be32(bytes + 4);
      return chunk + 8 <= size ? "" : "its chunk is longer than the file";
    }
    case ModelFormat::kStl: return "";  // binary: the size was checked; text: no counts
    default: return "its format is not supported";
  }
}
