// A glTF file's node tree, skins and animation channels as built from written files:
// rest matrices, names, the tree, the mirrored inverse bind matrices, durations and
// the channels' value layout that sampling indexes into.
#include "engine/core/skinned_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/geometry/import/gltf_parser.h"
#include "support/gltf_writer.h"
#include "support/scratch_test.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::GltfWriter;

// Writes small glTF files, builds a SkinnedMesh from each and compares the result with values
// worked out by hand. A test fills a GltfWriter, build() writes it to disk and parses it, and the
// mesh that comes back is read through the indices the items had in the file, so the order of the
// add() calls decides every index below. Matrices are expected row by row although glTF stores
// them column by column. The sampling test goes one step further and looks up floats with the
// offsets that keyframe_find_interval returns. The last test runs the same import over public
// sample models.
constexpr float kSqrtHalf = 0.70710678f;

class SkinnedMeshTest : public testsupport::ScratchTest {
 protected:
  // Parses the written file and builds its SkinnedMesh.
  std::unique_ptr<SkinnedMesh> build(const GltfWriter& writer) {
    // The file goes below assets/ in the scratch directory, while the parser gets the path
    // relative to assets/. Both paths have to change together.
    testsupport::write_bytes(dir_ / "assets" / "models" / "m.glb", writer.glb());
    gltfp::ParseResult parsed = gltfp::parse_file("models/m.glb");
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. A failed parse therefore gives nullptr, which each caller has to
    // check before using the mesh.
    EXPECT_EQ(parsed.code, gltfp::kSuccess) << parsed.message;
    if (!parsed.document) return nullptr;
    // The parse result ends with this function, so the tests read the mesh after its document is
    // gone.
    return gltf_build_skinned_mesh(*parsed.document);
  }
};

// Element i is row i / 4, column i % 4, so a translation stands at 3, 7 and 11. `rows` must hold
// 16 floats. The tolerance absorbs the rounding of kSqrtHalf when a quaternion becomes a matrix.
void expect_matrix(const Matrix& got, const std::vector<float>& rows, const std::string& label) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], rows[i], 1e-6f) << label << " element " << i;
}

// The identity reads the same by rows and by columns, so it serves both as an expected matrix and
// as glTF input.
const std::vector<float> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST_F(SkinnedMeshTest, RestMatricesFromTransformsOrMatrices) {
  struct Row {
    const char* name;
    json node;
    std::vector<float> rest;  // row by row
    std::vector<float> translation, scale;
    std::vector<float> rotation;  // row by row
  };
  // The first column is (0, 1, 0): X turns onto Y. The transposed matrix would be the turn by -90
  // degrees, so a mix-up of rows and columns shows.
  const std::vector<float> rot_z90 = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // T x R x S multiplies the columns of R by the scale: with (2, 3, 4) the -1 at element 1 becomes
  // -3 and the 1 at element 4 becomes 2. The "matrix" row fills only the rest matrix; its
  // translation, scale and rotation keep their defaults, as the matrix is not split into parts.
  const std::vector<Row> rows = {
      {"no transform", json::object(), kIdentity, {0, 0, 0}, {1, 1, 1}, kIdentity},
      // The translation is not rotated: T x R x S applies the rotation first.
      {"translation (1, 0, 0) and 90 degrees about Z",
       {{"translation", {1, 0, 0}}, {"rotation", {0, 0, kSqrtHalf, kSqrtHalf}}},
       {0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {1, 0, 0}, {1, 1, 1}, rot_z90},
      {"scale (2, 3, 4) after the rotation",
       {{"rotation", {0, 0, kSqrtHalf, kSqrtHalf}}, {"scale", {2, 3, 4}}},
       {0, -3, 0, 0, 2, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}, {0, 0, 0}, {2, 3, 4}, rot_z90},
      // Written column by column: translation (5, 6, 7) and 90 degrees about Z.
      {"matrix", {{"matrix", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}}},
       {0, -1, 0, 5, 1, 0, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1}, {0, 0, 0}, {1, 1, 1}, kIdentity},
  };
  GltfWriter writer;
  // One node per row in the same order, so node i belongs to rows[i].
  for (const Row& row : rows) writer.add("nodes", row.node);
  std::unique_ptr<SkinnedMesh> mesh = build(writer);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->nodes.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const GltfNode& node = *mesh->nodes[i];
    expect_matrix(node.rest, rows[i].rest, "rest");
    // Before any animation is applied the current matrix equals the rest matrix.
    expect_matrix(node.current, rows[i].rest, "current");
    expect_matrix(node.rotation, rows[i].rotation, "rotation");
    // Translation and scale are compared exactly: they are small whole numbers copied from the
    // file, with no arithmetic in between.
    EXPECT_EQ(std::vector<float>(node.translation, node.translation + 3), rows[i].translation);
    EXPECT_EQ(std::vector<float>(node.scale, node.scale + 3), rows[i].scale);
  }
}

TEST_F(SkinnedMeshTest, TreeNamesAndSkins) {
  GltfWriter writer = testsupport::gltf_triangle();  // node 0 shows mesh 0
  writer.json()["nodes"][0]["name"] = "body";
  writer.json()["nodes"][0]["skin"] = 0;
  // The children are listed as 3, 2 and not in ascending order, so a build that sorted them or
  // walked the nodes by index would fail the check on hip->children.
  writer.add("nodes", {{"name", "hip"}, {"children", {3, 2}}});
  writer.add("nodes", json::object());
  writer.add("nodes", {{"name", "knee"}});
  writer.add("nodes", {{"name", "lone"}});
  // Inverse bind matrices, written column by column: a translation by (1, 2, 3), and
  // the identity.
  std::vector<float> matrices = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  matrices.insert(matrices.end(), kIdentity.begin(), kIdentity.end());
  const int ibm = writer.add_floats(matrices, "MAT4");
  // This skin has no name and brings one matrix per joint. The next one has a name but no
  // matrices, which covers the other half of both cases.
  writer.add("skins", {{"joints", {1, 2}}, {"inverseBindMatrices", ibm}});
  writer.add("skins", {{"name", "bare"}, {"joints", {3}}});
  std::unique_ptr<SkinnedMesh> mesh = build(writer);
  ASSERT_NE(mesh, nullptr);

  ASSERT_EQ(mesh->nodes.size(), 5u);
  // Roots are the nodes that no other node lists as a child, in file order: 2 and 3 belong to node
  // 1, which leaves 0, 1 and 4.
  const std::vector<GltfNode*> roots = {mesh->nodes[0].get(), mesh->nodes[1].get(), mesh->nodes[4].get()};
  EXPECT_EQ(mesh->roots, roots);
  GltfNode* hip = mesh->nodes[1].get();
  EXPECT_EQ(hip->children, (std::vector<GltfNode*>{mesh->nodes[3].get(), mesh->nodes[2].get()}));
  EXPECT_EQ(mesh->nodes[2]->parent, hip);
  EXPECT_EQ(mesh->nodes[3]->parent, hip);
  EXPECT_EQ(mesh->nodes[2]->name, "<unnamed>");
  EXPECT_EQ(mesh->nodes[0]->mesh, nullptr);  // the importer sets it

  ASSERT_EQ(mesh->skins.size(), 2u);
  const GltfSkin& skin = *mesh->skins[0];
  // The node must point at the very skin object the mesh owns, so addresses are compared, not
  // contents.
  EXPECT_EQ(mesh->nodes[0]->skin, &skin);
  EXPECT_EQ(mesh->nodes[1]->skin, nullptr);
  EXPECT_EQ(skin.name, " <unnamned>");
  EXPECT_EQ(skin.joints, (std::vector<GltfNode*>{hip, mesh->nodes[2].get()}));
  // IB x diag(1, -1, 1, 1): the second column negated.
  expect_matrix(skin.inverse_bind_matrices[0], {1, 0, 0, 1, 0, -1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}, "joint 0");
  // The mirror is multiplied on the right, so it touches the second column only. Joint 0 keeps its
  // translation (1, 2, 3) at elements 3, 7 and 11, and here just element 5 changes its sign.
  expect_matrix(skin.inverse_bind_matrices[1], {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "joint 1");
  const GltfSkin& bare = *mesh->skins[1];
  EXPECT_EQ(bare.name, "bare");
  // A skin without matrices still gets one per joint: the identity, mirrored like a matrix read
  // from the file.
  ASSERT_EQ(bare.inverse_bind_matrices.size(), 1u);
  expect_matrix(bare.inverse_bind_matrices[0], {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "no matrices");

  // The joints of both skins are logged, the unnamed one with its placeholder; "knee" can only
  // come from the second skin.
  EXPECT_TRUE(logged("[cgltf_load_skin : "));
  EXPECT_TRUE(logged("\"  Loading joint:hip\""));
  EXPECT_TRUE(logged("\"  Loading joint:<unnamed>\""));
  EXPECT_TRUE(logged("\"  Loading joint:knee\""));
}

// Missing skins and animations give empty lists, not a failed build.
TEST_F(SkinnedMeshTest, FileWithoutSkinsOrAnimationsStillHasItsTree) {
  std::unique_ptr<SkinnedMesh> mesh = build(testsupport::gltf_triangle());
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->nodes.size(), 1u);
  EXPECT_EQ(mesh->roots, std::vector<GltfNode*>{mesh->nodes[0].get()});
  EXPECT_TRUE(mesh->skins.empty());
  EXPECT_TRUE(mesh->animations.empty());
}

// An animation channel over node 0.
json channel(int sampler, int node, const std::string& path) {
  // The JSON library turns a braced list into an object when each element is a pair that starts
  // with a string, as here. A node of -1 is written as it stands and gives a channel without a
  // target.
  return {{"sampler", sampler}, {"target", {{"node", node}, {"path", path}}}};
}
json sampler(int input, int output, const std::string& interpolation = "LINEAR") {
  return {{"input", input}, {"output", output}, {"interpolation", interpolation}};
}

TEST_F(SkinnedMeshTest, AnimationsKeepChannelsTargetsAndDurations) {
  GltfWriter writer;
  writer.add("nodes", {{"name", "a"}});
  writer.add("nodes", {{"name", "b"}});
  const int short_keys = writer.add_floats({0.0f, 1.5f}, "SCALAR");
  const int long_keys = writer.add_floats({0.5f, 1.0f, 2.25f}, "SCALAR");
  const int moves2 = writer.add_floats({0, 0, 0, 1, 1, 1}, "VEC3");
  const int moves3 = writer.add_floats({0, 0, 0, 1, 1, 1, 2, 2, 2}, "VEC3");
  // Three quaternions in x, y, z, w order: the identity twice, then 90 degrees about Z.
  const int turns3 = writer.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, kSqrtHalf, kSqrtHalf}, "VEC4");
  const int weights = writer.add_floats({0, 1}, "SCALAR");
  // Key times without "max": the duration comes from the keys themselves.
  writer.json()["accessors"][short_keys].erase("max");
  writer.json()["accessors"][long_keys].erase("max");
  writer.add("animations",
             {{"name", "walk"},
              {"samplers", {sampler(short_keys, moves2), sampler(long_keys, turns3, "STEP"),
                            sampler(long_keys, moves3, "SMOOTH"), sampler(short_keys, weights)}},
              {"channels", {channel(0, 1, "translation"), channel(1, 1, "rotation"), channel(1, 0, "rotation"),
                            channel(2, 0, "scale"), channel(3, 0, "weights"), channel(0, -1, "scale")}}});
  // Plain braces would not give an empty array, so json::array() is spelled out.
  writer.add("animations", {{"channels", json::array()}, {"samplers", json::array()}});
  std::unique_ptr<SkinnedMesh> mesh = build(writer);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->animations.size(), 2u);
  GltfNode* a = mesh->nodes[0].get();
  GltfNode* b = mesh->nodes[1].get();

  const GltfAnimation& walk = *mesh->animations[0];
  EXPECT_EQ(walk.name, "walk");
  // The latest key over the channels counts: 2.25 from long_keys, not the 1.5 of the first
  // channel.
  EXPECT_FLOAT_EQ(walk.duration, 2.25f);
  // The unknown interpolation ("SMOOTH") and the weights channel are left out; the
  // channel without node stays, with no target, and is no target itself.
  struct Expected {
    GltfNode* target;
    int32_t path, interpolation, floats_per_key;
    size_t keys;
  };
  const Expected expected[] = {
      {b, kGltfTranslation, kGltfLinear, 3, 2},
      {b, kGltfRotation, kGltfStep, 4, 3},
      {a, kGltfRotation, kGltfStep, 4, 3},
      {nullptr, kGltfScale, kGltfLinear, 3, 2},
  };
  // Six channels were written. Those at 3 and 4 are dropped, so the one without a node moves from
  // 5 to 3. ASSERT, because the loop indexes `expected` by channel.
  ASSERT_EQ(walk.channels.size(), std::size(expected));
  for (size_t c = 0; c < walk.channels.size(); ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    const GltfChannel& got = walk.channels[c];
    EXPECT_EQ(got.target, expected[c].target);
    EXPECT_EQ(got.path, expected[c].path);
    EXPECT_EQ(got.interpolation, expected[c].interpolation);
    EXPECT_EQ(got.keys.floats_per_key, expected[c].floats_per_key);
    EXPECT_EQ(got.keys.times.size(), expected[c].keys);
    // Values are packed without gaps: 2 keys x 3 floats for a translation, 3 keys x 4 for a
    // rotation.
    EXPECT_EQ(got.values.size(), expected[c].keys * expected[c].floats_per_key);
  }
  // Each target appears once, in the order of its first channel: b drives channels 0 and 1, a
  // channel 2.
  EXPECT_EQ(walk.targets, (std::vector<GltfNode*>{b, a}));
  EXPECT_EQ(walk.channels[1].keys.times, (std::vector<float>{0.5f, 1.0f, 2.25f}));
  // Float 11 is key 2 x 4 + 3, the w of the last rotation.
  EXPECT_FLOAT_EQ(walk.channels[1].values[11], kSqrtHalf);

  const GltfAnimation& empty = *mesh->animations[1];
  EXPECT_EQ(empty.name, "<unnamed>");
  EXPECT_EQ(empty.duration, 0.0f);
  EXPECT_TRUE(empty.channels.empty());
  EXPECT_TRUE(empty.targets.empty());
}

// Sampling indexes values by key x floats per key (x 3 for cubic splines): that must
// land on the right key whatever the file's stride and component type.
TEST_F(SkinnedMeshTest, PaddedAndQuantizedOutputsSampleRight) {
  GltfWriter writer;
  writer.add("nodes", json::object());
  const int keys = writer.add_floats({0.0f, 1.0f, 2.0f}, "SCALAR");
  // VEC3 floats padded to 16 bytes: keys (10, 11, 12), (20, 21, 22), (30, 31, 32).
  const std::vector<float> padded = {10, 11, 12, -1, 20, 21, 22, -1, 30, 31, 32, -1};
  // Every fourth float is -1. A reader that ignored the stride of 16 would bring these into the
  // values and shift each later key.
  const int padded_view = writer.add_view(padded.data(), padded.size() * 4, 16);
  const int moves = writer.add_accessor(padded_view, GltfWriter::kFloat, 3, "VEC3");
  // Rotations as normalized shorts: identity, 90 degrees about Z, 180 degrees about Z.
  const int16_t s = 23170;  // 0.70710678 x 32767
  const int turns = writer.add_integers<int16_t>({0, 0, 0, 32767, 0, 0, s, s, 0, 0, 32767, 0},
                                                 GltfWriter::kShort, "VEC4", true);
  // Cubic spline translation: per key in-tangent, value, out-tangent, padded to 16.
  std::vector<float> cubic;
  // Key 200 gives the triples 201, 202 and 203, so a value read back tells both its key and its
  // part.
  for (float key : {100.0f, 200.0f, 300.0f}) {
    for (float part : {1.0f, 2.0f, 3.0f}) cubic.insert(cubic.end(), {key + part, key + part, key + part, -1});
  }
  const int cubic_view = writer.add_view(cubic.data(), cubic.size() * 4, 16);
  // Nine elements for three key times: a cubic spline stores three per key.
  const int splines = writer.add_accessor(cubic_view, GltfWriter::kFloat, 9, "VEC3");
  // Channels 0 and 2 both move the same node, which does not matter here because each is sampled
  // on its own by index.
  writer.add("animations", {{"samplers", {sampler(keys, moves), sampler(keys, turns), sampler(keys, splines, "CUBICSPLINE")}},
                            {"channels", {channel(0, 0, "translation"), channel(1, 0, "rotation"),
                                          channel(2, 0, "translation")}}});
  std::unique_ptr<SkinnedMesh> mesh = build(writer);
  ASSERT_NE(mesh, nullptr);
  const GltfAnimation& animation = *mesh->animations[0];
  ASSERT_EQ(animation.channels.size(), 3u);
  EXPECT_FLOAT_EQ(animation.duration, 2.0f);

  struct Row {
    const char* name;
    int channel;
    int scale;  // 3 for cubic splines
    float time;
    std::vector<float> at_k0;  // the floats at the first key's offset
    std::vector<float> at_k1;
  };
  const std::vector<Row> rows = {
      {"padded VEC3 at 0.5", 0, 1, 0.5f, {10, 11, 12}, {20, 21, 22}},
      {"padded VEC3 at 1.5", 0, 1, 1.5f, {20, 21, 22}, {30, 31, 32}},
      {"quantized rotation at 1.25", 1, 1, 1.25f, {0, 0, kSqrtHalf, kSqrtHalf}, {0, 0, 1, 0}},
      // In-tangent of key 1 is at offset, its value 3 floats on, its out-tangent 6 on.
      {"cubic spline at 1.5", 2, 3, 1.5f, {201, 201, 201, 202, 202, 202, 203, 203, 203},
       {301, 301, 301, 302, 302, 302, 303, 303, 303}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const GltfChannel& channel = animation.channels[row.channel];
    KeyframeInterval interval;
    // The offsets are key x floats per key x scale. For the spline at 1.5 the keys are 1 and 2,
    // giving 1 x 3 x 3 = 9 and 18; for the rotation at 1.25 they are 4 and 8.
    keyframe_find_interval(interval, channel.keys, row.time, row.scale);
    // Stops before the loop could read past the values. The spline row just fits: 18 + 9 = 27
    // floats.
    ASSERT_LE(size_t(interval.offset1) + row.at_k1.size(), channel.values.size());
    for (size_t i = 0; i < row.at_k0.size(); ++i) {
      // The tolerance is wide enough for the shorts, whose steps are about 1/32767.
      EXPECT_NEAR(channel.values[interval.offset0 + i], row.at_k0[i], 1e-4f) << "k0 float " << i;
      EXPECT_NEAR(channel.values[interval.offset1 + i], row.at_k1[i], 1e-4f) << "k1 float " << i;
    }
  }
}

// The public skinned and animated samples, where they are.
TEST_F(SkinnedMeshTest, PublicSkinnedSamplesBuild) {
  const fs::path samples = testsupport::test_data_dir("gltf");
  // Missing sample files fail the test instead of skipping it.
  ASSERT_TRUE(fs::is_directory(samples)) << "missing test data: " << samples;
  dataSetBasePath((fs::canonical(samples).string() + "/").c_str());
  struct Row {
    const char* file;
    size_t joints;      // of the first skin (0: no skin)
    size_t animations;  // all of them move nodes
  };
  const Row rows[] = {
      {"SimpleSkin/glTF/SimpleSkin.gltf", 2, 1},
      {"RiggedSimple/glTF-Binary/RiggedSimple.glb", 2, 1},
      {"RiggedFigure/glTF-Binary/RiggedFigure.glb", 19, 1},
      {"CesiumMan/glTF-Binary/CesiumMan.glb", 19, 1},
      {"InterpolationTest/glTF-Binary/InterpolationTest.glb", 0, 9},
      {"AnimatedTriangle/glTF/AnimatedTriangle.gltf", 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    gltfp::ParseResult parsed = gltfp::parse_file(row.file);
    ASSERT_EQ(parsed.code, gltfp::kSuccess) << parsed.message;
    std::unique_ptr<SkinnedMesh> mesh = gltf_build_skinned_mesh(*parsed.document);
    EXPECT_EQ(mesh->skins.empty() ? 0u : mesh->skins[0]->joints.size(), row.joints);
    ASSERT_EQ(mesh->animations.size(), row.animations);
    for (const auto& animation : mesh->animations) {
      EXPECT_GT(animation->duration, 0.0f) << animation->name;
      EXPECT_FALSE(animation->targets.empty()) << animation->name;
      for (const GltfChannel& channel : animation->channels) {
        // Holds for linear and cubic channels alike: the values must divide evenly among the keys,
        // or key offsets would drift.
        EXPECT_EQ(channel.values.size() % channel.keys.times.size(), 0u);
        // The count describes one element, not one key of a spline; the extra factor of 3 is
        // passed as the scale when sampling.
        EXPECT_EQ(channel.keys.floats_per_key, channel.path == kGltfRotation ? 4 : 3);
      }
    }
  }
}

}  // namespace
