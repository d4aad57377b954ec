// The glTF fuzz target's seeds are files the test writer makes: each stored seed must
// be what the writer makes today, and each must parse as it is meant to (all but the
// one naming a buffer outside its folder). With SOLVANE_WRITE_GLTF_SEEDS=1 the test
// writes them into fuzz/corpus/gltf instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/geometry/import/gltf_parser.h"
#include "support/gltf_writer.h"
#include "support/scratch_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::GltfWriter;

// Turns glTF text into bytes, so that text and binary seeds share one type in the table.
std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A skinned, animated and textured triangle touching most of what the parser reads.
GltfWriter skinned_animated() {
  // glTF refers to things by their place in an array. The nodes added below are 0 for the body, 1
  // for the hip and 2 for its child, and the skin, scene and channels use these numbers literally,
  // so the order of the calls matters.
  GltfWriter w;
  const int positions = w.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  const int normals = w.add_floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
  // In normalised unsigned shorts 65535 means 1.0, so the corners are (0, 0), (1, 0) and (0, 1).
  const int uvs = w.add_integers<uint16_t>({0, 0, 65535, 0, 0, 65535}, GltfWriter::kUnsignedShort, "VEC2", true);
  const int colors = w.add_integers<uint8_t>({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255},
                                             GltfWriter::kUnsignedByte, "VEC4", true);
  // These are places in the skin's joint list, not node numbers: 0 is node 1 and 1 is node 2. The
  // weights add up to 1 for each vertex, with the middle one split in halves.
  const int joints = w.add_integers<uint8_t>({0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}, GltfWriter::kUnsignedByte, "VEC4");
  const int weights = w.add_floats({1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0}, "VEC4");
  const int indices = w.add_integers<uint8_t>({0, 1, 2, 0}, GltfWriter::kUnsignedByte, "SCALAR");
  // Four bytes were written but a triangle needs three indices, so the count is lowered and the
  // last byte is mere padding.
  w.json()["accessors"][indices]["count"] = 3;
  const int material = w.add("materials", {{"name", "skin"}});
  w.add("meshes", {{"name", "body"},
                   {"primitives", {{{"attributes", {{"POSITION", positions}, {"NORMAL", normals}, {"TEXCOORD_0", uvs},
                                                    {"COLOR_0", colors}, {"JOINTS_0", joints}, {"WEIGHTS_0", weights}}},
                                    {"indices", indices},
                                    {"material", material}}}}});
  w.add("nodes", {{"name", "body"}, {"mesh", 0}, {"skin", 0}});
  w.add("nodes", {{"name", "hip"}, {"children", {2}}, {"rotation", {0, 0, 0.70710678, 0.70710678}}});
  w.add("nodes", {{"translation", {0, 1, 0}}, {"scale", {1, 2, 1}}});
  w.add("scenes", {{"name", "Level"}, {"nodes", {0, 1}}});
  w.json()["scene"] = 0;
  // One column-major matrix for each of the two joints: the identity, then a shift by -1 along y,
  // which sits in the fourth column.
  std::vector<float> matrices = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  matrices.insert(matrices.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1});
  w.add("skins", {{"joints", {1, 2}}, {"inverseBindMatrices", w.add_floats(matrices, "MAT4")}, {"skeleton", 1}});
  // Three keys, unevenly spaced. The outputs below must supply values for three keys as well.
  const int times = w.add_floats({0, 1, 2.25f}, "SCALAR");
  // Each key takes 16 bytes of which a VEC3 uses 12, so the stride must be honoured to read (0, 0,
  // 0), (0, 1, 0) and (0, 2, 0).
  const std::vector<float> padded = {0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0};
  const int moves = w.add_accessor(w.add_view(padded.data(), padded.size() * 4, 16), GltfWriter::kFloat, 3, "VEC3");
  // Normalised shorts, with 32767 for 1.0 and 23170 for about 0.7071: turns of 0, 90 and 180
  // degrees about z.
  const int turns = w.add_integers<int16_t>({0, 0, 0, 32767, 0, 0, 23170, 23170, 0, 0, 32767, 0}, GltfWriter::kShort,
                                            "VEC4", true);
  // A cubic spline stores an in-tangent, a value and an out-tangent per key: 3 keys x 3 x 3 floats
  // = 27.
  std::vector<float> cubic(27, 1.0f);
  const int splines = w.add_floats(cubic, "VEC3");
  w.add("animations",
        {{"name", "wave"},
         {"samplers", {{{"input", times}, {"output", moves}},
                       {{"input", times}, {"output", turns}, {"interpolation", "STEP"}},
                       {{"input", times}, {"output", splines}, {"interpolation", "CUBICSPLINE"}}}},
         {"channels", {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "translation"}}}},
                       {{"sampler", 1}, {"target", {{"node", 1}, {"path", "rotation"}}}},
                       {{"sampler", 2}, {"target", {{"node", 2}, {"path", "scale"}}}}}}});
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The images use the three ways glTF has to name one: a buffer view, a data URI and a relative
  // path, here with a percent-escaped space.
  w.add("images", {{"name", "packed"}, {"bufferView", w.add_view(png.data(), png.size())}, {"mimeType", "image/png"}});
  w.add("images", {{"uri", "data:image/png;base64," + GltfWriter::base64(png)}});
  w.add("images", {{"uri", "textures/wall%20x.png"}});
  w.add("textures", {{"source", 0}});
  return w;
}

// Interleaved vertices, padded matrices of small integers, 32-bit indices and an
// accessor without a buffer view.
GltfWriter interleaved() {
  GltfWriter w;
  // Position and normal alternate, six floats or 24 bytes to a vertex. Both accessors share the
  // view, and the normals start at byte 12.
  const std::vector<float> vertices = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1};
  const int view = w.add_view(vertices.data(), vertices.size() * 4, 24);
  const int positions = w.add_accessor(view, GltfWriter::kFloat, 3, "VEC3");
  const int normals = w.add_accessor(view, GltfWriter::kFloat, 3, "VEC3", 12);
  const int indices = w.add_integers<uint32_t>({2, 1, 0}, GltfWriter::kUnsignedInt, "SCALAR");
  w.add_mesh({{"POSITION", positions}, {"NORMAL", normals}}, indices);
  // glTF starts matrix columns on four-byte boundaries, so two-byte columns carry two bytes of
  // padding: the matrix is 1, 2 and 3, 4.
  const std::vector<uint8_t> mat2 = {1, 2, 0, 0, 3, 4, 0, 0};
  w.add_accessor(w.add_view(mat2.data(), mat2.size()), GltfWriter::kUnsignedByte, 1, "MAT2");
  // The same rule for shorts: a column of three takes 6 bytes and is padded to 8.
  const std::vector<uint16_t> mat3 = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  w.add_accessor(w.add_view(mat3.data(), mat3.size() * 2), GltfWriter::kUnsignedShort, 1, "MAT3");
  // glTF defines an accessor without a buffer view as all zeros, so there is no data to point at.
  w.add("accessors", {{"componentType", GltfWriter::kFloat}, {"count", 2}, {"type", "VEC2"}});
  // Column-major, so the last four numbers hold the translation (1, 2, 3).
  w.json()["nodes"][0]["matrix"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  return w;
}

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
  gltfp::Result expected;
};

std::vector<Seed> seeds() {
  // The path climbs out of the file's own folder, so the parse must end in kBufferLoad, not in
  // success.
  GltfWriter outside = testsupport::gltf_triangle();
  outside.json()["buffers"][0]["uri"] = "../x.bin";
  return {
      {"triangle.glb", testsupport::gltf_triangle().glb(), gltfp::kSuccess},
      {"triangle_embedded.gltf", bytes_of(testsupport::gltf_triangle().embedded_text()), gltfp::kSuccess},
      {"skinned_animated.glb", skinned_animated().glb(), gltfp::kSuccess},
      {"skinned_animated_embedded.gltf", bytes_of(skinned_animated().embedded_text()), gltfp::kSuccess},
      {"interleaved.glb", interleaved().glb(), gltfp::kSuccess},
      {"buffer_outside.gltf", bytes_of(outside.text()), gltfp::kBufferLoad},
  };
}

// Runs the seeds through the same steps: build the bytes, store them if asked, compare with the
// stored file, then parse a copy in the scratch folder and check the result code.
class GltfFuzzSeeds : public testsupport::ScratchTest {};

TEST_F(GltfFuzzSeeds, StoredSeedsAreTheWritersFilesAndParse) {
  const fs::path corpus = fs::path(SOLVANE_SOURCE_DIR) / "fuzz" / "corpus" / "gltf";
  const char* update = std::getenv("SOLVANE_WRITE_GLTF_SEEDS");
  for (const Seed& seed : seeds()) {
    SCOPED_TRACE(seed.name);
    // Writing comes before reading, so an update run still goes through the comparison and the
    // parse. Other values of the variable leave the corpus alone.
    if (update && std::string(update) == "1") testsupport::write_bytes(corpus / seed.name, seed.bytes);
    const std::string stored = testsupport::read_file(corpus / seed.name);
    EXPECT_EQ(stored, std::string(seed.bytes.begin(), seed.bytes.end()))
        << "the stored seed differs from the writer's file; SOLVANE_WRITE_GLTF_SEEDS=1 writes it anew";
    // Parsed under the name the fuzz target gives its input.
    testsupport::write_bytes(dir_ / "assets" / "models" / "in.gltf", seed.bytes);
    // The binary seeds are parsed under the .gltf name too and must succeed, so the parser has to
    // tell the two forms apart by content, not by extension.
    const gltfp::ParseResult result = gltfp::parse_file("models/in.gltf");
    EXPECT_EQ(result.code, seed.expected) << result.message;
  }
}

}  // namespace
