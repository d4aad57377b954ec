// The glTF parser: files refused at each step with their code and message, files that
// must load (escaped names, data URIs, the binary container), the element reads, and
// the public sample models.
#include "engine/geometry/import/gltf_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/gltf_writer.h"
#include "support/scratch_test.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::GltfWriter;
using testsupport::gltf_triangle;

// Fixture for tests that need real files. Models go below an assets folder inside the scratch
// folder, and the write helpers return the path relative to assets, which is the form parse_file
// takes and repeats in its messages. The helpers are public because the table rows call them from
// lambdas, which are not members of the fixture.
class GltfParserTest : public testsupport::ScratchTest {
 public:
  void SetUp() override {
    ScratchTest::SetUp();
    // Cleared before and after each test, so that files opened by one test do not show up in the
    // record another test reads.
    dataUsedFilesResetForTests();
  }
  void TearDown() override {
    dataUsedFilesResetForTests();
    ScratchTest::TearDown();
  }
  // The table rows below make their files through these.
  fs::path scratch() const { return dir_; }
  fs::path assets() const { return dir_ / "assets"; }
  // Writes the model as models/m.gltf with its buffer in models/model.bin.
  std::string write_gltf(const GltfWriter& writer, const std::string& bin_file = "model.bin") const {
    // The model sits one level below assets, so a row can place files above the model's folder and
    // still inside the scratch folder. The returned name is fixed, so a second call in the same
    // test replaces the first model.
    writer.write_gltf(assets() / "models" / "m.gltf", bin_file);
    return "models/m.gltf";
  }
  std::string write_glb(const std::vector<uint8_t>& bytes) const {
    testsupport::write_bytes(assets() / "models" / "m.glb", bytes);
    return "models/m.glb";
  }
};

// Goes through memcpy because a chunk field need not be aligned for a uint32_t. The bytes are
// taken in host order, which matches the little-endian container on a little-endian machine. The
// caller must make sure that at + 4 lies within the vector, since nothing checks it here.
uint32_t get_u32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
void set_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

// The triangle's container cut to size bytes, its header length left as it was or
// made to match the cut.
std::vector<uint8_t> glb_cut(size_t size, bool patch_length) {
  std::vector<uint8_t> bytes = gltf_triangle().glb();
  bytes.resize(size);
  // Byte 8 of the container holds its total length. With the length patched, the header agrees
  // with the cut file and the parser gets as far as the chunk checks; unpatched, the length
  // comparison refuses it first. Patching needs a size of at least 12, as the field ends there.
  if (patch_length) set_u32(bytes, 8, static_cast<uint32_t>(size));
  return bytes;
}

// A skin over nodes 0 and 1 with the given inverse bind matrices accessor.
GltfWriter skinned(int matrices_count, const std::string& type) {
  GltfWriter w = gltf_triangle();
  // The triangle brings node 0, so this one becomes node 1 and the joints {0, 1} both exist. The
  // skin is then refused for its matrices and not for a bad node index.
  w.add("nodes", {{"name", "joint"}});
  // Zeros are enough, because the rows test the count and type of the matrices and not their
  // contents. Two matrices of type VEC4 give 8 floats, for example, and one MAT4 gives 16.
  std::vector<float> values(GltfWriter::type_components(type) * matrices_count, 0.0f);
  const int matrices = w.add_floats(values, type);
  w.add("skins", {{"joints", {0, 1}}, {"inverseBindMatrices", matrices}});
  return w;
}

// An animation of node 0's path with keys and values as given.
GltfWriter animated(const std::vector<float>& times, const std::vector<float>& values, const std::string& type,
                    const std::string& path, const std::string& interpolation = "LINEAR") {
  GltfWriter w = gltf_triangle();
  // The triangle already holds accessors 0 and 1, so the key times become accessor 2 and the
  // values accessor 3. The expected messages name these numbers, so the order of the two calls
  // matters.
  const int input = w.add_floats(times, "SCALAR");
  const int output = w.add_floats(values, type);
  w.add("animations", {{"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", path}}}}}},
                       {"samplers", {{{"input", input}, {"output", output}, {"interpolation", interpolation}}}}});
  return w;
}

// One refused file. The maker is a function and not a finished path because the folder is emptied
// before each row, so the file may only be written when its turn comes.
struct BadFile {
  const char* name;
  std::function<std::string(GltfParserTest&)> make;  // writes the file, returns its asset path
  gltfp::Result code;
  std::string fault;   // what follows "glTF file <path>: "
  bool exact = true;   // else the fault is part of the library's own message
};

TEST_F(GltfParserTest, BadFilesAreRefusedWithTheirCodeAndMessage) {
  // The numbers in the container messages are read from a whole file and not written out, so they
  // follow the JSON text's length if the writer's output changes. The container begins with a
  // 12-byte header, then chunk 0's length at byte 12, its type at 16 and its JSON at 20. The
  // second chunk's header therefore starts at 20 + json_length.
  const std::vector<uint8_t> whole = gltf_triangle().glb();
  const uint32_t total = static_cast<uint32_t>(whole.size());
  const uint32_t json_length = get_u32(whole, 12);
  const size_t bin_at = 20 + json_length;
  const uint32_t bin_length = get_u32(whole, bin_at);

  // Turns a change to the model into a row's maker: a fresh triangle is changed and written as
  // .gltf with its buffer beside it. The change is captured by value because the parameter is gone
  // by the time the row runs. In the triangle, view 0 is 36 bytes of positions read by accessor 0,
  // and view 1 is 6 bytes of 16-bit indices read by accessor 1, 42 bytes in all.
  auto edit = [](std::function<void(GltfWriter&)> change) {
    return [change](GltfParserTest& t) {
      GltfWriter w = gltf_triangle();
      change(w);
      return t.write_gltf(w);
    };
  };
  // Takes a function that yields the bytes, so they are built when the row runs. The rows that
  // capture by reference use the locals above, which live until the loop at the end of this test
  // is done.
  auto glb = [](std::function<std::vector<uint8_t>()> bytes) {
    return [bytes](GltfParserTest& t) { return t.write_glb(bytes()); };
  };
  auto with_uri = [](const std::string& uri) {
    return [uri](GltfParserTest& t) {
      GltfWriter w = gltf_triangle();
      w.json()["buffers"][0]["uri"] = uri;
      // The buffer goes to assets/x.bin, one folder above the model. The file that ../x.bin names
      // thus exists with the right contents, so that row can only be refused for its path and not
      // for a missing file.
      testsupport::write_bytes(t.assets() / "x.bin", w.bin());
      return t.write_gltf(w, "");
    };
  };
  using R = gltfp::Result;
  const std::vector<BadFile> rows = {
      {"missing file", [](GltfParserTest&) { return std::string("models/none.gltf"); }, R::kFileUnreadable,
       "the file cannot be read"},
      {"glb cut inside the header", glb([] { return glb_cut(8, false); }), R::kGlbContainer,
       "8 bytes are too few for a binary glTF header"},
      {"glb cut after the header", glb([] { return glb_cut(12, false); }), R::kGlbContainer,
       "the header's length " + std::to_string(total) + " differs from the file size 12"},
      {"glb cut in the BIN chunk", glb([&] { return glb_cut(total - 4, false); }), R::kGlbContainer,
       "the header's length " + std::to_string(total) + " differs from the file size " + std::to_string(total - 4)},
      {"glb cut in the JSON chunk, length matching", glb([] { return glb_cut(24, true); }), R::kGlbContainer,
       "chunk 0's length " + std::to_string(json_length) + " reaches past the end of the file (24 bytes)"},
      {"glb cut in the BIN chunk header, length matching", glb([&] { return glb_cut(bin_at + 4, true); }),
       R::kGlbContainer,
       "chunk 1 at byte " + std::to_string(bin_at) + " has no room for its 8-byte header"},
      {"glb cut in the BIN chunk, length matching", glb([&] { return glb_cut(total - 4, true); }), R::kGlbContainer,
       "chunk 1's length " + std::to_string(bin_length) + " reaches past the end of the file (" +
           std::to_string(total - 4) + " bytes)"},
      {"JSON chunk length not a multiple of 4",
       glb([&] {
         std::vector<uint8_t> b = whole;
         // The stored length is a multiple of 4, as chunks are padded, so one less is the nearest
         // value that breaks the rule. The header's total length is left alone and still matches
         // the file, which lets the parser reach this check.
         set_u32(b, 12, json_length - 1);
         return b;
       }),
       R::kGlbContainer, "chunk 0's length " + std::to_string(json_length - 1) + " is not a multiple of 4"},
      {"BIN chunk longer than the file",
       glb([&] {
         std::vector<uint8_t> b = whole;
         // Eight more than the chunk holds keeps the length a multiple of 4, so the alignment rule
         // passes and the comparison with the end of the file has to catch it.
         set_u32(b, bin_at, bin_length + 8);
         return b;
       }),
       R::kGlbContainer,
       "chunk 1's length " + std::to_string(bin_length + 8) + " reaches past the end of the file (" +
           std::to_string(total) + " bytes)"},
      {"first chunk not JSON",
       glb([&] {
         std::vector<uint8_t> b = whole;
         // Byte 16 is the type field of chunk 0. Its length at byte 12 is untouched, so the type
         // is the only thing wrong.
         set_u32(b, 16, 0x004E4942);
         return b;
       }),
       R::kGlbContainer, "the first chunk is not of type JSON"},
      {"second chunk not BIN",
       glb([&] {
         std::vector<uint8_t> b = whole;
         // The type field follows the chunk's 4-byte length, hence bin_at + 4.
         set_u32(b, bin_at + 4, 0x4E4F534A);
         return b;
       }),
       R::kGlbContainer, "the second chunk is not of type BIN"},
      {"glb version 1",
       glb([&] {
         std::vector<uint8_t> b = whole;
         // The version is the second word of the header, between the magic at byte 0 and the
         // length at byte 8.
         set_u32(b, 4, 1);
         return b;
       }),
       R::kGlbContainer, "binary glTF version 1 is not 2"},
      {"glb without magic",
       glb([&] {
         std::vector<uint8_t> b = whole;
         b[0] = 'x';
         return b;
       }),
       R::kGlbContainer, "the binary glTF magic \"glTF\" is missing"},
      {"JSON syntax",
       [](GltfParserTest& t) {
         testsupport::write_file(t.assets() / "models" / "m.gltf", "{\"asset\": {\"version\": \"2.0\"},");
         return std::string("models/m.gltf");
       },
       R::kSyntax, "parse error", false},
      {"JSON nested too deep", edit([](GltfWriter& w) {
         // Each turn wraps the value in one more array, so 100 turns pass the limit of 64 with
         // room to spare. json::array is spelled out because a bare brace list with a single json
         // value may be taken as a copy of that value, which would add no level.
         json deep = json::array();
         for (int i = 0; i < 100; ++i) deep = json::array({deep});
         w.json()["extras"] = deep;
       }),
       R::kSyntax, "the JSON nests deeper than 64 levels"},
      {"asset version 1.0", edit([](GltfWriter& w) { w.json()["asset"]["version"] = "1.0"; }), R::kSyntax,
       "asset version \"1.0\" is not 2.x"},
      {"buffer URI ../x.bin", with_uri("../x.bin"), R::kBufferLoad, "buffer file \"../x.bin\" steps out with \"..\""},
      {"buffer URI /x.bin", with_uri("/x.bin"), R::kBufferLoad, "buffer file \"/x.bin\" is an absolute path"},
      {"buffer URI %2E%2E/x.bin", with_uri("%2E%2E/x.bin"), R::kBufferLoad,
       "buffer file \"../x.bin\" steps out with \"..\""},
      {"buffer URI with a backslash", with_uri("..\\x.bin"), R::kBufferLoad,
       "buffer file \"..\\x.bin\" holds a backslash"},
      {"buffer URI through a symbolic link out of the folder",
       [](GltfParserTest& t) {
         GltfWriter w = gltf_triangle();
         // The file behind the link has the right bytes and the URI is a plain name without "..",
         // so checking the text of the URI is not enough. Only resolving the link shows that it
         // ends outside models.
         testsupport::write_bytes(t.scratch() / "outside" / "x.bin", w.bin());
         // The link is made before the model is written, and create_symlink needs its folder to
         // exist.
         fs::create_directories(t.assets() / "models");
         fs::create_symlink(t.scratch() / "outside" / "x.bin", t.assets() / "models" / "link.bin");
         w.json()["buffers"][0]["uri"] = "link.bin";
         return t.write_gltf(w, "");
       },
       R::kBufferLoad, "buffer file \"link.bin\" leads outside the model's folder"},
      {"missing buffer", with_uri("missing.bin"), R::kBufferLoad,
       "buffer file \"missing.bin\" is not found in the model's folder"},
      {"buffer only in the working folder",
       [](GltfParserTest& t) {
         GltfWriter w = gltf_triangle();
         // The right bytes lie in the scratch folder, two levels above the model, under the very
         // name the URI uses. Loading them would mean that the parser had looked for buffers
         // somewhere other than the model's folder.
         testsupport::write_bytes(t.scratch() / "cwd.bin", w.bin());
         w.json()["buffers"][0]["uri"] = "cwd.bin";
         return t.write_gltf(w, "");
       },
       R::kBufferLoad, "buffer file \"cwd.bin\" is not found in the model's folder"},
      {"buffer of the wrong size", edit([](GltfWriter& w) { w.json()["buffers"][0]["byteLength"] = 40; }),
       R::kBufferLoad, "File size mismatch", false},
      {"buffer longer than the BIN chunk",
       [](GltfParserTest& t) {
         GltfWriter w = gltf_triangle();
         // The triangle's 42 bytes are padded to 44 in the BIN chunk, which is why the message
         // says 44. A buffer may be shorter than the chunk by its padding, but it may not claim
         // more than the chunk has.
         w.json()["buffers"][0]["byteLength"] = 100;
         return t.write_glb(w.glb());
       },
       R::kBufferLoad, "buffer 0 holds 100 bytes, more than the 44 of the BIN chunk"},
      {"undecodable data URI",
       [](GltfParserTest& t) {
         GltfWriter w = gltf_triangle();
         // Four base64 characters give three bytes, while the buffer still claims 42. The message
         // comes from the library, so the row looks for a part of it only.
         w.json()["buffers"][0]["uri"] = "data:application/octet-stream;base64,AAAA";
         return t.write_gltf(w, "");
       },
       R::kBufferLoad, "Failed to decode 'uri'", false},
      {"unknown required extension", edit([](GltfWriter& w) {
         // The extension is listed in both arrays, since glTF wants every required extension among
         // the used ones too.
         w.json()["extensionsUsed"] = {"KHR_draco_mesh_compression"};
         w.json()["extensionsRequired"] = {"KHR_draco_mesh_compression"};
       }),
       R::kRequiredExtension, "required extension \"KHR_draco_mesh_compression\" is not supported"},
      {"mesh index past the meshes", edit([](GltfWriter& w) { w.json()["nodes"][0]["mesh"] = 3; }),
       R::kIndexRange, "node 0 refers to mesh 3, but the file has 1"},
      {"negative accessor index", edit([](GltfWriter& w) {
         // In the parsed model -1 marks an absent reference, as the image test shows for
         // buffer_view. With -2 the index is negative but cannot pass for "no indices", so it has
         // to be refused.
         w.json()["meshes"][0]["primitives"][0]["indices"] = -2;
       }),
       R::kIndexRange, "mesh 0 primitive 0 indices refers to accessor -2, but the file has 2"},
      {"view of a missing buffer", edit([](GltfWriter& w) { w.json()["bufferViews"][1]["buffer"] = 1; }),
       R::kIndexRange, "buffer view 1 refers to buffer 1, but the file has 1"},
      {"view past its buffer", edit([](GltfWriter& w) { w.json()["bufferViews"][1]["byteLength"] = 10; }),
       R::kBufferView, "buffer view 1 (10 bytes from byte 36) reaches past the 42 bytes of buffer 0"},
      {"image view at an offset near 2^64", edit([](GltfWriter& w) {
         // Adding 4 to this offset wraps around in 64 bits and gives 3, which looks well inside
         // the 42 bytes. The range check must therefore not rely on the plain sum of offset and
         // length. The message has to show the offset unchanged.
         const int view = w.add("bufferViews", {{"buffer", 0}, {"byteOffset", 18446744073709551615ull},
                                                {"byteLength", 4}});
         w.add("images", {{"bufferView", view}, {"mimeType", "image/png"}});
       }),
       R::kBufferView, "buffer view 2 (4 bytes from byte 18446744073709551615) reaches past the 42 bytes of buffer 0"},
      {"empty view", edit([](GltfWriter& w) { w.json()["bufferViews"][1]["byteLength"] = 0; }), R::kBufferView,
       "buffer view 1 holds no bytes"},
      {"accessor past its view", edit([](GltfWriter& w) { w.json()["accessors"][0]["count"] = 4; }), R::kAccessor,
       "accessor 0 (4 elements from byte 0) reaches past the 36 bytes of buffer view 0"},
      {"accessor offset past its view", edit([](GltfWriter& w) { w.json()["accessors"][1]["byteOffset"] = 2; }),
       R::kAccessor, "accessor 1 (3 elements from byte 2) reaches past the 6 bytes of buffer view 1"},
      {"stride below the element size", edit([](GltfWriter& w) { w.json()["bufferViews"][0]["byteStride"] = 8; }),
       R::kAccessor, "accessor 0 has 12-byte elements, more than the stride 8 of buffer view 0"},
      {"count overflowing 64 bits",
       edit([](GltfWriter& w) { w.json()["accessors"][0]["count"] = 0x8000000000000000ull; }), R::kAccessor,
       "accessor 0 (9223372036854775808 elements from byte 0) reaches past the 36 bytes of buffer view 0"},
      {"accessor without elements", edit([](GltfWriter& w) { w.json()["accessors"][1]["count"] = 0; }),
       R::kAccessor, "accessor 1 has no elements"},
      {"accessor without a view claiming more than the buffers hold", edit([](GltfWriter& w) {
         // An accessor without a view stands for zeros, so no data in the file backs its count.
         // Here 1000 elements of 12 bytes would ask for 12000 bytes from a file with 42. Bounding
         // the claim by the buffers' size keeps a tiny file from demanding a huge allocation.
         w.add("accessors", {{"componentType", GltfWriter::kFloat}, {"count", 1000}, {"type", "VEC3"}});
       }),
       R::kAccessor, "accessor 2 has no buffer view and claims 1000 elements of 12 bytes, more than the 42 bytes of "
                     "the file's buffers"},
      {"sparse accessor", edit([](GltfWriter& w) {
         // The sparse block has all its parts and names existing views, so the refusal is about
         // sparse storage as such and not about a broken reference.
         w.json()["accessors"][0]["sparse"] = {{"count", 1},
                                               {"indices", {{"bufferView", 1}, {"componentType", 5123}}},
                                               {"values", {{"bufferView", 0}}}};
       }),
       R::kAccessor, "accessor 0 is sparse, which is not supported"},
      {"double components", edit([](GltfWriter& w) { w.json()["accessors"][0]["componentType"] = 5130; }),
       R::kAccessor, "accessor 0 has component type 5130, which glTF does not define"},
      {"normalized floats", edit([](GltfWriter& w) { w.json()["accessors"][0]["normalized"] = true; }),
       R::kAccessor, "accessor 0 is normalized with a component type of 32 bits"},
      {"indices of vectors", edit([](GltfWriter& w) { w.json()["meshes"][0]["primitives"][0]["indices"] = 0; }),
       R::kAccessor, "accessor 0 (mesh 0 primitive 0 indices) is VEC3, not SCALAR"},
      {"float indices", edit([](GltfWriter& w) {
         // SCALAR is the right type for indices, so the type check passes and the component check
         // has to refuse the accessor.
         const int floats = w.add_floats({0, 1, 2}, "SCALAR");
         w.json()["meshes"][0]["primitives"][0]["indices"] = floats;
       }),
       R::kAccessor, "accessor 2 (mesh 0 primitive 0 indices) is not of unsigned integers"},
      {"POSITION of 2-vectors", edit([](GltfWriter& w) {
         // Three 2-vectors, so the count still fits the triangle's three vertices and the type
         // alone is wrong.
         const int flat = w.add_floats({0, 0, 1, 0, 0, 1}, "VEC2");
         w.json()["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = flat;
       }),
       R::kAccessor, "accessor 2 (mesh 0 primitive 0 POSITION) is VEC2, not VEC3"},
      {"float joints", edit([](GltfWriter& w) {
         // Twelve floats are three VEC4, one for each vertex. Count and type are right for joints,
         // which leaves the float components as the reason.
         const int joints = w.add_floats(std::vector<float>(12, 0.0f), "VEC4");
         w.json()["meshes"][0]["primitives"][0]["attributes"]["JOINTS_0"] = joints;
       }),
       R::kAccessor, "accessor 2 (mesh 0 primitive 0 JOINTS_0) is not of unsigned integers"},
      {"index at the vertex count", edit([](GltfWriter& w) {
         // With three vertices the valid indices are 0 to 2, so 3 is the smallest wrong value and
         // catches a check that allows the count itself. The message gives the position first and
         // then the value: index 2 is 3.
         const int indices = w.add_integers<uint16_t>({0, 1, 3}, GltfWriter::kUnsignedShort, "SCALAR");
         w.json()["meshes"][0]["primitives"][0]["indices"] = indices;
       }),
       R::kPrimitive, "mesh 0 primitive 0: index 2 is 3, not below the 3 vertices of its POSITION"},
      {"8-bit index past the vertex count", edit([](GltfWriter& w) {
         // Read as a signed byte, 200 would be -56 and could slip below the vertex count. The
         // expected message proves that the value is read unsigned.
         const int indices = w.add_integers<uint8_t>({0, 200, 1}, GltfWriter::kUnsignedByte, "SCALAR");
         w.json()["meshes"][0]["primitives"][0]["indices"] = indices;
       }),
       R::kPrimitive, "mesh 0 primitive 0: index 1 is 200, not below the 3 vertices of its POSITION"},
      {"32-bit index past the vertex count", edit([](GltfWriter& w) {
         // This value does not fit a signed 32-bit integer, where it would turn into -294967296.
         // It must be compared and printed as unsigned.
         const int indices = w.add_integers<uint32_t>({2, 0, 4000000000u}, GltfWriter::kUnsignedInt, "SCALAR");
         w.json()["meshes"][0]["primitives"][0]["indices"] = indices;
       }),
       R::kPrimitive, "mesh 0 primitive 0: index 2 is 4000000000, not below the 3 vertices of its POSITION"},
      {"indices without POSITION", edit([](GltfWriter& w) {
         // Without POSITION the vertex count is 0, so no index can be valid. The message names the
         // index at position 2 although the one at position 0 fails as well, so the check does not
         // report the first failure it could find.
         w.json()["meshes"][0]["primitives"][0]["attributes"] = {{"NORMAL", 0}};
       }),
       R::kPrimitive, "mesh 0 primitive 0: index 2 is 2, not below the 0 vertices of its POSITION"},
      {"unknown primitive mode", edit([](GltfWriter& w) { w.json()["meshes"][0]["primitives"][0]["mode"] = 9; }),
       R::kPrimitive, "mesh 0 primitive 0 has mode 9, which glTF does not define"},
      {"translation of two numbers", edit([](GltfWriter& w) { w.json()["nodes"][0]["translation"] = {1, 2}; }),
       R::kNodeTree, "node 0's translation holds 2 numbers, not 3"},
      {"matrix of twelve numbers",
       edit([](GltfWriter& w) { w.json()["nodes"][0]["matrix"] = std::vector<float>(12, 0.0f); }), R::kNodeTree,
       "node 0's matrix holds 12 numbers, not 16"},
      {"node cycle", edit([](GltfWriter& w) {
         // Node 0 leads to node 1 and back. Each has exactly one parent, so the rule against a
         // second parent does not catch this and an ancestor check is needed.
         w.json()["nodes"][0]["children"] = {1};
         w.add("nodes", {{"children", {0}}});
       }),
       R::kNodeTree, "node 0 is its own ancestor: the nodes form a cycle"},
      {"cycle below a branch", edit([](GltfWriter& w) {
         // Node 1 leads to 2, node 2 to 3 and 4, and node 3 back to 1. Every node but the
         // triangle's node 0 has a parent, so a walk that starts only at parentless nodes would
         // never reach the cycle.
         w.add("nodes", {{"children", {2}}});
         w.add("nodes", {{"children", {3, 4}}});
         w.add("nodes", {{"children", {1}}});
         w.add("nodes", json::object());
       }),
       R::kNodeTree, "node 1 is its own ancestor: the nodes form a cycle"},
      {"node its own child", edit([](GltfWriter& w) { w.json()["nodes"][0]["children"] = {0}; }), R::kNodeTree,
       "node 0 is its own ancestor: the nodes form a cycle"},
      {"second parent", edit([](GltfWriter& w) {
         // Node 2 is claimed by node 0 and by node 1. There is no cycle here, but a node tree
         // allows one parent for each node, and the message names both in the order they were met.
         w.json()["nodes"][0]["children"] = {2};
         w.add("nodes", {{"children", {2}}});
         w.add("nodes", json::object());
       }),
       R::kNodeTree, "node 2 has a second parent: it is a child of node 0 and of node 1"},
      {"child listed twice", edit([](GltfWriter& w) {
         // The same parent twice counts as two parents. Otherwise a walk over the children would
         // visit node 1 two times.
         w.json()["nodes"][0]["children"] = {1, 1};
         w.add("nodes", json::object());
       }),
       R::kNodeTree, "node 1 has a second parent: it is a child of node 0 and of node 0"},
      {"fewer inverse bind matrices than joints",
       [](GltfParserTest& t) { return t.write_gltf(skinned(1, "MAT4")); }, R::kSkin,
       "skin 0 has 2 joints but 1 inverse bind matrices"},
      {"inverse bind matrices of vectors", [](GltfParserTest& t) { return t.write_gltf(skinned(2, "VEC4")); },
       R::kAccessor, "accessor 2 (inverse bind matrices of skin 0) is VEC4, not MAT4"},
      {"fewer values than keys",
       [](GltfParserTest& t) { return t.write_gltf(animated({0, 1, 2}, {0, 0, 0, 1, 1, 1}, "VEC3", "translation")); },
       R::kAnimation, "animation 0 channel 0 has 3 keys but 2 values (expected 3)"},
      {"cubic spline without tangents",
       [](GltfParserTest& t) {
         // A cubic spline stores an in-tangent, a value and an out-tangent for each key, so 2 keys
         // need 3 * 2 = 6 elements. The six floats make only two 3-vectors, which would be enough
         // for LINEAR.
         return t.write_gltf(animated({0, 1}, {0, 0, 0, 1, 1, 1}, "VEC3", "scale", "CUBICSPLINE"));
       },
       R::kAnimation, "animation 0 channel 0 has 2 keys but 2 values (expected 6)"},
      {"rotation of 3-vectors",
       [](GltfParserTest& t) { return t.write_gltf(animated({0, 1}, {0, 0, 0, 1, 1, 1}, "VEC3", "rotation")); },
       R::kAccessor, "accessor 3 (values of animation 0 channel 0) is VEC3, not VEC4"},
      {"key times of integers",
       [](GltfParserTest& t) {
         GltfWriter w = animated({0, 1}, {0, 0, 0, 1, 1, 1}, "VEC3", "translation");
         // The new accessor is number 4, after the triangle's two and the two of the animation. It
         // holds two keys just like the one it replaces, so only its component type is at fault.
         const int bytes = w.add_integers<uint8_t>({0, 1}, GltfWriter::kUnsignedByte, "SCALAR");
         w.json()["animations"][0]["samplers"][0]["input"] = bytes;
         return t.write_gltf(w);
       },
       R::kAccessor, "accessor 4 (key times of animation 0 sampler 0) is not of floats"},
      {"channel of a missing sampler",
       [](GltfParserTest& t) {
         GltfWriter w = animated({0, 1}, {0, 0, 0, 1, 1, 1}, "VEC3", "translation");
         // The animation has one sampler, so 1 is the first index out of range. Samplers are
         // counted within their own animation.
         w.json()["animations"][0]["channels"][0]["sampler"] = 1;
         return t.write_gltf(w);
       },
       R::kIndexRange, "animation 0 channel 0 refers to sampler 1, but the file has 1"},
  };

  for (const BadFile& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from empty folders. A model.bin or link.bin left by an earlier row could
    // otherwise be found by a later one and change why it fails.
    fs::remove_all(assets());
    fs::remove_all(dir_ / "outside");
    const std::string path = row.make(*this);
    const gltfp::ParseResult result = gltfp::parse_file(path);
    EXPECT_EQ(result.code, row.code);
    // A refused file must not hand out a half-filled document; callers get either a document or a
    // message.
    EXPECT_EQ(result.document.get(), nullptr);
    const std::string prefix = "glTF file <" + path + ">: ";
    if (row.exact) {
      EXPECT_EQ(result.message, prefix + row.fault);
    } else {
      // Searching backwards from position 0 can only match at the very start, so this tests that
      // the message begins with the prefix.
      EXPECT_EQ(result.message.rfind(prefix, 0), 0u) << result.message;
      EXPECT_NE(result.message.find(row.fault), std::string::npos) << result.message;
    }
  }
}

TEST_F(GltfParserTest, GoodFilesLoadTheirBuffersFromTheModelFolder) {
  struct GoodFile {
    const char* name;
    std::function<std::string(GltfParserTest&)> make;
  };
  const std::vector<GoodFile> rows = {
      {"%-escaped buffer name",
       [](GltfParserTest& t) {
         GltfWriter w = gltf_triangle();
         // The URI is escaped while the file on disk has a real space, so the buffer is found only
         // if the name is decoded before it is opened.
         w.json()["buffers"][0]["uri"] = "my%20data.bin";
         return t.write_gltf(w, "my data.bin");
       }},
      {"escaped slash into a subfolder",
       [](GltfParserTest& t) {
         GltfWriter w = gltf_triangle();
         // An escaped slash becomes a real one and leads into models/bin. Slashes are allowed in
         // buffer names as long as the path stays within the model's folder, unlike in image file
         // names.
         w.json()["buffers"][0]["uri"] = "bin%2Fdata.bin";
         testsupport::write_bytes(t.assets() / "models" / "bin" / "data.bin", w.bin());
         return t.write_gltf(w, "");
       }},
      {"buffer named from the current folder",
       [](GltfParserTest& t) {
         GltfWriter w = gltf_triangle();
         w.json()["buffers"][0]["uri"] = "./model.bin";
         return t.write_gltf(w, "model.bin");
       }},
      {"symbolic link inside the folder",
       [](GltfParserTest& t) {
         GltfWriter w = gltf_triangle();
         testsupport::write_bytes(t.assets() / "models" / "data" / "real.bin", w.bin());
         // A relative link target is resolved from the folder of the link, so this points to
         // models/data/real.bin. It is the counterpart of the refused link: links as such are
         // fine, and only where they end counts.
         fs::create_symlink("data/real.bin", t.assets() / "models" / "link.bin");
         w.json()["buffers"][0]["uri"] = "link.bin";
         return t.write_gltf(w, "");
       }},
      {"model in the asset base folder",
       [](GltfParserTest& t) {
         // The asset path has no folder part here, so the model's folder is the asset base itself
         // and the buffer must be found there.
         gltf_triangle().write_gltf(t.assets() / "m.gltf", "model.bin");
         return std::string("m.gltf");
       }},
      {"buffer as a data URI",
       [](GltfParserTest& t) {
         testsupport::write_file(t.assets() / "models" / "m.gltf", gltf_triangle().embedded_text());
         return std::string("models/m.gltf");
       }},
      {"binary container", [](GltfParserTest& t) { return t.write_glb(gltf_triangle().glb()); }},
      {"binary container whose vertices are in a file beside it",
       [](GltfParserTest& t) {
         // Buffer 0 is the BIN chunk, which holds the indices; buffer 1 the positions.
         GltfWriter w = gltf_triangle();
         // The side file is a full copy of the triangle's bytes, so view 0 keeps its offset when
         // it is moved to buffer 1. View 1 stays with the BIN chunk, and one mesh then draws on
         // both sources.
         testsupport::write_bytes(t.assets() / "models" / "beside.bin", w.bin());
         w.json()["buffers"].push_back({{"uri", "beside.bin"}, {"byteLength", w.bin().size()}});
         w.json()["bufferViews"][0]["buffer"] = 1;
         return t.write_glb(w.glb());
       }},
      {"binary container with a chunk of another type after BIN",
       [](GltfParserTest& t) {
         std::vector<uint8_t> bytes = gltf_triangle().glb();
         // Appends one more chunk of 12 bytes: the length 4, an unknown type and 4 bytes of data,
         // each word written lowest byte first. glTF asks readers to skip chunk types they do not
         // know.
         for (uint32_t word : {4u, 0x12345678u, 0u}) bytes.insert(bytes.end(), {uint8_t(word), uint8_t(word >> 8),
                                                                                uint8_t(word >> 16), uint8_t(word >> 24)});
         // The header's length has to grow by the same 12 bytes, or the file would be refused for
         // a size mismatch before the extra chunk is looked at.
         set_u32(bytes, 8, static_cast<uint32_t>(bytes.size()));
         return t.write_glb(bytes);
       }},
  };
  for (const GoodFile& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(assets());
    const gltfp::ParseResult result = gltfp::parse_file(row.make(*this));
    // These stop the test at the first bad row because the lines below go through the document,
    // which is null after a failure.
    ASSERT_EQ(result.code, gltfp::kSuccess) << result.message;
    ASSERT_NE(result.document, nullptr);
    EXPECT_TRUE(result.message.empty());
    const gltfp::Document& doc = *result.document;
    float positions[9] = {};
    // Reading values proves that the right bytes were loaded, which the success code alone does
    // not. Float 3 is the x of vertex 1 and float 7 the y of vertex 2, and the last index comes
    // from the end of the buffer.
    ASSERT_EQ(doc.unpack_floats(0, positions, 9), 9u);
    EXPECT_EQ(positions[3], 1.0f);
    EXPECT_EQ(positions[7], 1.0f);
    EXPECT_EQ(doc.read_index(1, 2), 2u);
  }
}

TEST_F(GltfParserTest, ImagesAreDescribedAndNeverOpened) {
  GltfWriter w = gltf_triangle();
  const std::vector<uint8_t> in_view = {0x89, 'P', 'N', 'G', 1, 2, 3, 4};
  const std::vector<uint8_t> in_uri = {0xFF, 0xD8, 0xFF, 9, 8, 7};
  // The three images cover the three places where an image can live: a buffer view, a file beside
  // the model and a data URI.
  const int view = w.add_view(in_view.data(), in_view.size());
  w.add("images", {{"name", "packed"}, {"bufferView", view}, {"mimeType", "image/png"}});
  w.add("images", {{"uri", "textures/my%20wall.png"}});
  w.add("images", {{"uri", "data:image/jpeg;base64," + GltfWriter::base64(in_uri)}});
  // The file exists, so an attempt to open it would succeed and could appear in the record of used
  // files. Its text is no image, so decoding it would not go unnoticed either.
  testsupport::write_file(assets() / "models" / "textures" / "my wall.png", "not read");

  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "glb" : "gltf");
    dataUsedFilesResetForTests();
    // The .gltf pass runs first and its record names model.bin. Were the file kept, the .glb pass
    // would find that name and fail, as it expects no buffer file.
    fs::remove(dir_ / "resources_used.txt");
    const std::string path = binary ? write_glb(w.glb()) : write_gltf(w);
    const gltfp::ParseResult result = gltfp::parse_file(path);
    ASSERT_EQ(result.code, gltfp::kSuccess) << result.message;
    const std::vector<gltfp::Image>& images = result.document->images;
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].name, "packed");
    EXPECT_EQ(images[0].buffer_view, view);
    EXPECT_EQ(images[0].mime_type, "image/png");
    // Packed images stay in their buffer: data is empty and the bytes are reached through the
    // view, so nothing is stored twice.
    const std::span<const uint8_t> bytes = result.document->view_bytes(images[0].buffer_view);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), in_view);
    EXPECT_TRUE(images[0].data.empty());
    // The URI is kept as written, escapes included. Decoding is left to the name functions, which
    // split at the slash first.
    EXPECT_EQ(images[1].uri, "textures/my%20wall.png");
    EXPECT_EQ(images[1].buffer_view, -1);
    EXPECT_TRUE(images[1].data.empty());
    // A data URI is the one case in which the image carries its own bytes. The URI is emptied
    // after decoding and the MIME type is taken from it, as the image entry gives none.
    EXPECT_TRUE(images[2].uri.empty());
    EXPECT_EQ(images[2].mime_type, "image/jpeg");
    EXPECT_EQ(images[2].data, in_uri);

    // The model and its buffer file are recorded as used; the image file is not.
    const std::string used = testsupport::read_file(dir_ / "resources_used.txt");
    EXPECT_NE(used.find(dataUsedFileLine(path)), std::string::npos) << used;
    // Compares two truths: model.bin must be recorded for the .gltf and must be missing for the
    // .glb, which carries its buffer inside.
    EXPECT_EQ(used.find("model.bin") != std::string::npos, !binary) << used;
    EXPECT_EQ(used.find("wall"), std::string::npos) << used;
  }
}

// Element reads: normalisation, strides, padding and integers.
TEST_F(GltfParserTest, ReadsUnpackEveryLayout) {
  GltfWriter w;
  struct Layout {
    const char* name;
    int accessor;
    std::vector<float> floats;  // every element unpacked
  };
  std::vector<Layout> rows;
  // Normalized unsigned values are divided by the type's maximum: 255 gives 1 and 51 / 255 gives
  // 0.2. The 16-bit row below does the same with 13107 / 65535.
  rows.push_back({"normalized u8", w.add_integers<uint8_t>({0, 255, 51}, GltfWriter::kUnsignedByte, "SCALAR", true),
                  {0.0f, 1.0f, 0.2f}});
  // Signed values are divided by 127 and held at -1 from below. Hence -128, which would give about
  // -1.008, and -127 both read as -1. The 16-bit rotation needs the same limit for -32768.
  rows.push_back({"normalized i8", w.add_integers<int8_t>({-128, -127, 127, 0}, GltfWriter::kByte, "VEC2", true),
                  {-1.0f, -1.0f, 1.0f, 0.0f}});
  rows.push_back({"normalized u16",
                  w.add_integers<uint16_t>({0, 65535, 13107, 0}, GltfWriter::kUnsignedShort, "VEC4", true),
                  {0.0f, 1.0f, 0.2f, 0.0f}});
  rows.push_back({"normalized i16 (a quantized rotation)",
                  w.add_integers<int16_t>({0, -32768, 32767, 0}, GltfWriter::kShort, "VEC4", true),
                  {0.0f, -1.0f, 1.0f, 0.0f}});
  rows.push_back({"plain u8", w.add_integers<uint8_t>({0, 255, 7, 1}, GltfWriter::kUnsignedByte, "VEC4"),
                  {0.0f, 255.0f, 7.0f, 1.0f}});
  // 70000 does not fit in 16 bits, so a read that is too narrow would show.
  rows.push_back({"plain u32", w.add_integers<uint32_t>({70000, 3}, GltfWriter::kUnsignedInt, "SCALAR"),
                  {70000.0f, 3.0f}});
  {
    // VEC3 floats padded to 16 bytes each.
    const std::vector<float> padded = {1, 2, 3, -1, 4, 5, 6, -1};
    // Each element takes 12 of its 16 bytes, and the -1 in the gap must never appear in the
    // output. Ignoring the stride would put it at the start of the second element.
    const int view = w.add_view(padded.data(), padded.size() * 4, 16);
    rows.push_back({"VEC3 floats with stride 16", w.add_accessor(view, GltfWriter::kFloat, 2, "VEC3"),
                    {1, 2, 3, 4, 5, 6}});
  }
  {
    // Interleaved position and normal, 24 bytes per vertex.
    const std::vector<float> vertices = {1, 2, 3, 0, 0, 1, 4, 5, 6, 0, 1, 0};
    const int view = w.add_view(vertices.data(), vertices.size() * 4, 24);
    rows.push_back({"interleaved first", w.add_accessor(view, GltfWriter::kFloat, 2, "VEC3"), {1, 2, 3, 4, 5, 6}});
    // Shares the view with the row above and starts 12 bytes in, so element 1 is read at byte 12 +
    // 24 = 36. That last element ends exactly at the view's 48 bytes, although a full stride from
    // there would reach past them.
    rows.push_back({"interleaved second", w.add_accessor(view, GltfWriter::kFloat, 2, "VEC3", 12), {0, 0, 1, 0, 1, 0}});
  }
  {
    // MAT2 of bytes: each 2-byte column starts on a 4-byte boundary.
    const std::vector<uint8_t> mat2 = {1, 2, 0xEE, 0xEE, 3, 4, 0xEE, 0xEE};
    // The 4 values take 8 bytes because of the padding. The filler 0xEE would read as 238, so a
    // reader that treats the columns as packed returns it in place of 3 and 4.
    const int view = w.add_view(mat2.data(), mat2.size());
    rows.push_back({"MAT2 of bytes", w.add_accessor(view, GltfWriter::kUnsignedByte, 1, "MAT2"), {1, 2, 3, 4}});
    // MAT3 of shorts: each 6-byte column padded to 8.
    const std::vector<uint16_t> mat3 = {1, 2, 3, 0xEEEE, 4, 5, 6, 0xEEEE, 7, 8, 9, 0xEEEE};
    const int view3 = w.add_view(mat3.data(), mat3.size() * 2);
    rows.push_back({"MAT3 of shorts", w.add_accessor(view3, GltfWriter::kUnsignedShort, 1, "MAT3"),
                    {1, 2, 3, 4, 5, 6, 7, 8, 9}});
  }
  // Without a view every element reads as zero. Its 16 claimed bytes are fewer than the views
  // above have put into the buffer, so the limit on such accessors lets it pass.
  rows.push_back({"no buffer view", w.add("accessors", {{"componentType", GltfWriter::kFloat}, {"count", 2},
                                                        {"type", "VEC2"}}),
                  {0, 0, 0, 0}});
  // The file is written only now because every row above added to the same writer; the rows keep
  // accessor numbers, which stay valid as more are added.
  const gltfp::ParseResult result = gltfp::parse_file(write_glb(w.glb()));
  ASSERT_EQ(result.code, gltfp::kSuccess) << result.message;
  const gltfp::Document& doc = *result.document;

  for (const Layout& row : rows) {
    SCOPED_TRACE(row.name);
    const gltfp::Accessor& accessor = doc.accessors[row.accessor];
    const size_t components = gltfp::num_components(accessor.type);
    // With a null output the call only reports how many floats the accessor holds, so a caller can
    // size its array before the real read.
    ASSERT_EQ(doc.unpack_floats(row.accessor, nullptr, 0), row.floats.size());
    // Filled with -9, which no row expects, so a float that was never written shows up as a
    // mismatch.
    std::vector<float> all(row.floats.size(), -9.0f);
    ASSERT_EQ(doc.unpack_floats(row.accessor, all.data(), all.size()), row.floats.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_NEAR(all[i], row.floats[i], 1e-6f) << "float " << i;
    // Each element alone, and a short output that holds only whole elements.
    for (uint64_t k = 0; k < accessor.count; ++k) {
      std::vector<float> one(components, -9.0f);
      ASSERT_TRUE(doc.read_float(row.accessor, k, one.data(), one.size()));
      for (size_t i = 0; i < components; ++i) EXPECT_NEAR(one[i], row.floats[k * components + i], 1e-6f);
    }
    std::vector<float> small(components, -9.0f);
    // The count is the first element number out of range. The read must return false and not touch
    // what lies behind the data.
    EXPECT_FALSE(doc.read_float(row.accessor, accessor.count, small.data(), small.size()));
    if (components > 1) {
      // One float less than an element is refused outright, so a caller never gets part of an
      // element from this call.
      EXPECT_FALSE(doc.read_float(row.accessor, 0, small.data(), components - 1));
    }
    // The room is one float short of two elements. For VEC3 that is 5 floats, and 3 are written:
    // the output is cut to whole elements and the result tells how many floats are there.
    EXPECT_EQ(doc.unpack_floats(row.accessor, all.data(), components + components - 1), components);
  }
}

TEST_F(GltfParserTest, IndicesJointsAndSizes) {
  GltfWriter w;
  // The first three accessors hold large values for their width, such as 255 and 65535, which
  // would come out wrong if they were read as signed or with another size.
  const int u8 = w.add_integers<uint8_t>({7, 0, 255}, GltfWriter::kUnsignedByte, "SCALAR");
  const int u16 = w.add_integers<uint16_t>({65535, 1, 2}, GltfWriter::kUnsignedShort, "SCALAR");
  const int u32 = w.add_integers<uint32_t>({4000000000u, 5, 6}, GltfWriter::kUnsignedInt, "SCALAR");
  const int joints8 = w.add_integers<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}, GltfWriter::kUnsignedByte, "VEC4");
  const int joints16 = w.add_integers<uint16_t>({300, 2, 0, 1}, GltfWriter::kUnsignedShort, "VEC4");
  const gltfp::ParseResult result = gltfp::parse_file(write_glb(w.glb()));
  ASSERT_EQ(result.code, gltfp::kSuccess) << result.message;
  const gltfp::Document& doc = *result.document;

  EXPECT_EQ(doc.read_index(u8, 2), 255u);
  EXPECT_EQ(doc.read_index(u16, 0), 65535u);
  EXPECT_EQ(doc.read_index(u32, 0), 4000000000u);
  // Past the end read_index gives 0, which is also a valid index. Callers have to compare with the
  // count themselves, since the result does not tell the two apart.
  EXPECT_EQ(doc.read_index(u32, 3), 0u);  // past the count
  uint32_t joints[4] = {};
  // Element 1 is the second group of four, so the read has to skip 4 bytes and return 5 to 8.
  ASSERT_TRUE(doc.read_uint(joints8, 1, joints, 4));
  EXPECT_EQ(std::vector<uint32_t>(joints, joints + 4), (std::vector<uint32_t>{5, 6, 7, 8}));
  // 300 does not fit in a byte, so this joint survives only if all 16 bits are read.
  ASSERT_TRUE(doc.read_uint(joints16, 0, joints, 4));
  EXPECT_EQ(std::vector<uint32_t>(joints, joints + 4), (std::vector<uint32_t>{300, 2, 0, 1}));
  // The accessor has a single element, so number 1 is already too far. Unlike read_index, this
  // read reports it through its return value.
  EXPECT_FALSE(doc.read_uint(joints16, 1, joints, 4));

  struct Size {
    int component_type;
    gltfp::AccessorType type;
    size_t bytes;
  };
  using T = gltfp::AccessorType;
  // Matrix columns start on 4-byte boundaries. A MAT3 of bytes takes 3 columns of 4 bytes, 12 in
  // all and not 9, and one of shorts takes 3 * 8 = 24. Where a column already fills whole words,
  // as in a MAT2 of shorts or a MAT4 of bytes, nothing is added.
  const Size sizes[] = {
      {GltfWriter::kFloat, T::kScalar, 4},        {GltfWriter::kUnsignedShort, T::kVec3, 6},
      {GltfWriter::kByte, T::kVec4, 4},           {GltfWriter::kUnsignedByte, T::kMat2, 8},
      {GltfWriter::kShort, T::kMat2, 8},          {GltfWriter::kUnsignedByte, T::kMat3, 12},
      {GltfWriter::kUnsignedShort, T::kMat3, 24}, {GltfWriter::kFloat, T::kMat3, 36},
      {GltfWriter::kFloat, T::kMat4, 64},         {GltfWriter::kUnsignedByte, T::kMat4, 16},
  };
  for (const Size& row : sizes) {
    gltfp::Accessor accessor;
    accessor.component_type = row.component_type;
    accessor.type = row.type;
    EXPECT_EQ(gltfp::element_size(accessor), row.bytes) << row.component_type << " " << int(row.type);
  }
  // A component type that glTF does not define has size 0, so callers must check for it before
  // they divide by the size or trust a computed range.
  EXPECT_EQ(gltfp::component_size(5130), 0u);
}

TEST_F(GltfParserTest, NodesKeepTheirTransformsWithPresenceFlags) {
  GltfWriter w;
  // Node 0 has all three transform parts, node 1 a matrix only and node 2 a translation only. The
  // flags tell "not given" from "given with the default value", which the stored numbers alone
  // cannot show.
  w.add("nodes", {{"name", "trs"}, {"translation", {1, 2, 3}}, {"rotation", {0, 0, 0.70710678, 0.70710678}},
                  {"scale", {2, 2, 2}}, {"children", {1, 2}}});
  w.add("nodes", {{"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}}});
  w.add("nodes", {{"translation", {0, 0, 1}}});
  w.add("scenes", {{"name", "Level"}, {"nodes", {0}}});
  w.json()["scene"] = 0;
  const gltfp::ParseResult result = gltfp::parse_file(write_gltf(w, ""));
  ASSERT_EQ(result.code, gltfp::kSuccess) << result.message;
  const gltfp::Document& doc = *result.document;
  ASSERT_EQ(doc.nodes.size(), 3u);
  const gltfp::Node& trs = doc.nodes[0];
  EXPECT_EQ(trs.name, "trs");
  EXPECT_EQ(trs.children, (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(trs.has_translation && trs.has_rotation && trs.has_scale && !trs.has_matrix);
  EXPECT_EQ(trs.translation[2], 3.0f);
  EXPECT_FLOAT_EQ(trs.rotation[3], 0.70710678f);
  EXPECT_EQ(trs.scale[0], 2.0f);
  const gltfp::Node& matrix = doc.nodes[1];
  EXPECT_TRUE(matrix.has_matrix && !matrix.has_translation && !matrix.has_rotation && !matrix.has_scale);
  // In column-major order the last column fills elements 12 to 15, so the translation 5, 6, 7
  // starts at 12.
  EXPECT_EQ(matrix.matrix[12], 5.0f);  // column-major, as written
  // Parts that the file does not give keep their identity values: 1 for the w of the rotation
  // here, and 1 for the scale of node 2 below. Code that skips the flags still gets a usable
  // transform.
  EXPECT_EQ(matrix.rotation[3], 1.0f);
  const gltfp::Node& moved = doc.nodes[2];
  EXPECT_TRUE(moved.has_translation && !moved.has_rotation && !moved.has_scale && !moved.has_matrix);
  EXPECT_EQ(moved.scale[1], 1.0f);
  EXPECT_EQ(doc.default_scene, 0);
  EXPECT_EQ(doc.scenes[0].name, "Level");
}

// The public sample models, read where they are (the copies are not to be edited).
TEST_F(GltfParserTest, PublicSampleModelsParse) {
  const fs::path samples = testsupport::test_data_dir("gltf");
  ASSERT_TRUE(fs::is_directory(samples)) << "missing test data: " << samples;
  // Points the asset base at the samples in place of the scratch folder. The closing slash is
  // added because the names passed to parse_file below are relative and start without one.
  dataSetBasePath((fs::canonical(samples).string() + "/").c_str());
  int parsed = 0;
  for (const auto& entry : fs::recursive_directory_iterator(samples)) {
    const std::string extension = entry.path().extension().string();
    // The sample folders hold buffers and images too, and those are not models to be parsed by
    // themselves.
    if (extension != ".gltf" && extension != ".glb") continue;
    // The generic form has forward slashes on every platform, as asset paths do.
    const std::string name = fs::relative(entry.path(), samples).generic_string();
    SCOPED_TRACE(name);
    const gltfp::ParseResult result = gltfp::parse_file(name);
    EXPECT_EQ(result.code, gltfp::kSuccess) << result.message;
    ++parsed;
  }
  // The loop passes without a single check if it finds no models. This lower bound makes an empty
  // or incomplete sample folder fail.
  EXPECT_GE(parsed, 18);

  // A few facts the importer relies on.
  const gltfp::ParseResult box = gltfp::parse_file("Box/glTF-Binary/Box.glb");
  // Stops here if the file did not parse, since the next line reads through the document.
  ASSERT_NE(box.document, nullptr);
  EXPECT_TRUE(box.document->nodes[0].has_matrix);
  const gltfp::ParseResult skin = gltfp::parse_file("SimpleSkin/glTF/SimpleSkin.gltf");
  ASSERT_NE(skin.document, nullptr);
  // The size is asserted and not just expected, because skins[0] is read right after it.
  ASSERT_EQ(skin.document->skins.size(), 1u);
  EXPECT_EQ(skin.document->skins[0].joints.size(), 2u);
  const gltfp::ParseResult interpolation = gltfp::parse_file("InterpolationTest/glTF-Binary/InterpolationTest.glb");
  ASSERT_NE(interpolation.document, nullptr);
  EXPECT_EQ(interpolation.document->animations.size(), 9u);
}

}  // namespace
