// Model formats recognised from their bytes, and the layout checks that refuse a file
// announcing more than it holds, before the import library allocates for it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/geometry/import/model_format.h"

namespace {

// Small model files are assembled in memory and handed to two functions: one must name the format
// from the bytes, the other must return an empty string for a layout that fits or a reason for one
// that does not. The helpers build binary files whose announced sizes can differ from the bytes
// really present, which is what the refusals depend on. Both tests walk a table and label each
// failure with the row's name, so a new case is normally one more row.
std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Appends the object bytes of the value in the host's own order, so the little-endian files built
// with it come out right on a little-endian host. T must be trivially copyable.
template <typename T>
void put(std::vector<uint8_t>& out, T value) {
  // An offset is kept instead of a pointer because the resize may move the storage.
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

// `triangles` decides how many 50-byte records are present and `announced` what the count field
// says. With (2, 3) the file has 84 + 100 = 184 bytes, while a count of 3 would need 234.
std::vector<uint8_t> binary_stl(uint32_t triangles, uint32_t announced) {
  std::vector<uint8_t> out(80, 0);
  put(out, announced);
  out.resize(84 + 50 * size_t{triangles}, 0);
  return out;
}

// `chunk_size` is what the header claims and `actual` the number of bytes after the first eight.
// The LWO2 tag is part of those bytes, so `actual` must be at least 4 or the final resize cuts
// into the tag.
std::vector<uint8_t> lwo(uint32_t chunk_size, size_t actual) {
  std::vector<uint8_t> out = bytes_of("FORM");
  // The size goes out by hand with its highest byte first, as the format is big-endian and put()
  // would use the host's order: 4000000 becomes 00 3D 09 00.
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(chunk_size >> shift));
  const std::vector<uint8_t> tag = bytes_of("LWO2");
  out.insert(out.end(), tag.begin(), tag.end());
  out.resize(8 + actual, 0);
  return out;
}

const char* kPlyHeader = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                         "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";

// A binary PLY triangle, with the face's list length as given.
std::vector<uint8_t> binary_ply(uint8_t corners, size_t drop_tail = 0) {
  // The body that follows is 36 bytes of positions, 1 byte of list length and 12 bytes of indices,
  // 49 in all, before `drop_tail` shortens it.
  std::vector<uint8_t> out = bytes_of(kPlyHeader);
  for (int v = 0; v < 9; ++v) put(out, static_cast<float>(v));
  out.push_back(corners);
  // Three indices are written whatever `corners` says, so 200 announces 800 bytes of indices where
  // 12 exist. The loop variable is int32_t because its type sets the width that put() writes, and
  // the header declares int.
  for (int32_t i = 0; i < 3; ++i) put(out, i);
  out.resize(out.size() - drop_tail);
  return out;
}

TEST(ModelFormat, RecognisedFromTheBytesAlone) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    ModelFormat format;
  };
  const std::vector<Row> rows = {
      {"ply", bytes_of("ply\nformat ascii 1.0\nend_header\n"), ModelFormat::kPly},
      {"ply with CRLF", bytes_of("ply\r\nformat ascii 1.0\r\nend_header\r\n"), ModelFormat::kPly},
      {"off", bytes_of("OFF\n3 1 0\n"), ModelFormat::kOff},
      {"obj", bytes_of("# made by hand\nv 0 0 0\nf 1 2 3\n"), ModelFormat::kObj},
      {"obj with mtllib first", bytes_of("mtllib a.mtl\n"), ModelFormat::kObj},
      {"text stl", bytes_of("solid cube\nfacet normal 0 0 1\nendsolid\n"), ModelFormat::kStl},
      {"binary stl", binary_stl(2, 2), ModelFormat::kStl},
      {"binary stl whose header says solid", [] {
         std::vector<uint8_t> b = binary_stl(1, 1);
         // Only the first five header bytes change, so the length still agrees with the count, 84
         // + 50 = 134. The file begins like a text STL but has the size of a binary one.
         std::memcpy(b.data(), "solid", 5);
         b[90] = 0;  // binary data
         return b;
       }(), ModelFormat::kStl},
      {"lightwave", lwo(4, 4), ModelFormat::kLwo},
      {"empty", {}, ModelFormat::kUnknown},
      {"png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0}, ModelFormat::kUnknown},
      {"glb", bytes_of("glTF\x02"), ModelFormat::kUnknown},
      {"comments only", bytes_of("# nothing\n# at all\n"), ModelFormat::kUnknown},
      {"text of another format", bytes_of("xof 0303txt 0032\n"), ModelFormat::kUnknown},
      {"binary stl with a count that does not match", binary_stl(2, 3), ModelFormat::kUnknown},
      {"obj keyword after binary bytes", bytes_of(std::string("v 0 0 0\n\x01\x02", 10)), ModelFormat::kUnknown},
      {"lowercase off", bytes_of("off\n3 1 0\n"), ModelFormat::kUnknown},
  };
  for (const Row& row : rows) {
    // The empty row passes size 0 with a pointer that may be null, so the size has to be looked at
    // before any byte.
    EXPECT_EQ(model_format_recognise(row.bytes.data(), row.bytes.size()), row.format) << row.name;
  }
}

TEST(ModelFormat, LayoutChecksRefuseWhatTheBytesCannotHold) {
  struct Row {
    const char* name;
    ModelFormat format;
    std::vector<uint8_t> bytes;
    const char* refusal;  // a part of the reason, "" for a file that passes
  };
  // Matches kPlyHeader except for the format line, so the rows below only append a body of three
  // vertex lines and one face line.
  const std::string ascii_header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                   "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
  const std::vector<Row> rows = {
      {"binary ply triangle", ModelFormat::kPly, binary_ply(3), ""},
      {"ascii ply triangle", ModelFormat::kPly, bytes_of(ascii_header + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"), ""},
      {"ply announcing 2e9 vertices", ModelFormat::kPly,
       bytes_of("ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\nend_header\n"),
       "more bytes"},
      {"ascii ply announcing 2e8 vertices with one line", ModelFormat::kPly,
       bytes_of("ply\nformat ascii 1.0\nelement vertex 200000000\nproperty float x\nend_header\n1\n"), "fewer element"},
      {"ply count past 32 bits", ModelFormat::kPly,
       bytes_of("ply\nformat ascii 1.0\nelement vertex 4294967296\nproperty float x\nend_header\n"), "count"},
      {"ply header cut short", ModelFormat::kPly, bytes_of("ply\nformat binary_little_endian 1.0\nelement vertex 3\n"),
       "incomplete"},
      {"ply header without its last line break", ModelFormat::kPly, bytes_of("ply\nformat ascii 1.0\nend_header"),
       "incomplete"},
      {"ply without format", ModelFormat::kPly, bytes_of("ply\nelement vertex 0\nend_header\n"), "no format"},
      {"ply with unknown type", ModelFormat::kPly,
       bytes_of("ply\nformat ascii 1.0\nelement vertex 1\nproperty quad x\nend_header\n1\n"), "unknown"},
      {"ply element without properties", ModelFormat::kPly,
       bytes_of("ply\nformat binary_little_endian 1.0\nelement vertex 1000000\nend_header\n"), "no properties"},
      {"binary ply cut in its face", ModelFormat::kPly, binary_ply(3, 2), "more bytes"},
      {"binary ply list longer than its bytes", ModelFormat::kPly, binary_ply(200), "more bytes"},
      {"ascii ply list longer than its line", ModelFormat::kPly,
       bytes_of(ascii_header + "0 0 0\n1 0 0\n0 1 0\n9 0 1 2\n"), "fewer values"},
      {"ascii ply negative list length", ModelFormat::kPly,
       bytes_of(ascii_header + "0 0 0\n1 0 0\n0 1 0\n-3 0 1 2\n"), "not a count"},
      {"ascii ply polygon of 2000 corners", ModelFormat::kPly, [&] {
         // All 2000 indices follow the length, so the line holds what it announces and the refusal
         // can only come from the size of the polygon.
         std::string body = "0 0 0\n1 0 0\n0 1 0\n2000";
         for (int i = 0; i < 2000; ++i) body += " 0";
         return bytes_of(ascii_header + body + "\n");
       }(), "polygon"},
      {"off triangle", ModelFormat::kOff, bytes_of("OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"), ""},
      {"off counts on the first line", ModelFormat::kOff, bytes_of("OFF 3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"), ""},
      {"off announcing 2e9 vertices", ModelFormat::kOff, bytes_of("OFF\n2000000000 1 0\n0 0 0\n"), "fewer vertex"},
      {"off without counts", ModelFormat::kOff, bytes_of("OFF\n"), "missing"},
      {"off face with more corners than its line", ModelFormat::kOff,
       bytes_of("OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4000000000 0 1 2\n"), "polygon"},
      {"off face of two corners", ModelFormat::kOff, bytes_of("OFF\n1 1 0\n0 0 0\n 0 0\n"), "fewer than three"},
      {"off face naming vertex 7 of 3", ModelFormat::kOff,
       bytes_of("OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n"), "does not have"},
      {"off face line short of its corners", ModelFormat::kOff,
       bytes_of("OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n5 0 1 2\n"), "fewer corners"},
      {"obj polygon of 2000 corners", ModelFormat::kObj, [] {
         // The same limit for OBJ, where the corners are counted from the line itself. Repeating
         // vertex 1, the only one defined, keeps each reference valid.
         std::string text = "v 0 0 0\nf";
         for (int i = 0; i < 2000; ++i) text += " 1";
         return bytes_of(text + "\n");
       }(), "polygon"},
      {"lightwave chunk that fits", ModelFormat::kLwo, lwo(4, 4), ""},
      {"lightwave chunk longer than the file", ModelFormat::kLwo, lwo(4000000, 4), "longer"},
  };
  for (const Row& row : rows) {
    const std::string refusal = model_format_check_layout(row.format, row.bytes.data(), row.bytes.size());
    // Passing rows need an exact comparison: searching for "" succeeds in any string, so the
    // branch below would accept every refusal.
    if (row.refusal[0] == '\0') {
      EXPECT_EQ(refusal, "") << row.name;
    } else {
      // Matching a fragment leaves the rest of the wording free. A file wrongly accepted still
      // fails here, since a non-empty fragment is not found in an empty string.
      EXPECT_NE(refusal.find(row.refusal), std::string::npos) << row.name << ": " << refusal;
    }
  }
}

}  // namespace
