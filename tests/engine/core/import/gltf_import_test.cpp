// glTF files imported into a project's registry on the CPU: resource names, surfaces per
// material, the Y mirror with winding and normals, skinned attributes and their copies,
// the surface limit, primitive modes, levels of detail, reloading and broken files. Real
// files from the Khronos samples show the same on published models.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/skinned_mesh.h"
#include "engine/geometry/geometry_ops.h"
#include "support/gltf_import_fixture.h"
#include "support/scratch_test.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::attribute_values;
using testsupport::GltfWriter;
using testsupport::surface_indices;

// Fixture for the imports: ScratchTest supplies the scratch folder dir_ and the captured log,
// state_ the registry that a test loads into. A test builds a file with GltfWriter, passes it to
// Load, then looks up what was registered by its resource name. GoogleTest makes a new fixture
// object for each test, so nothing registered in one carries over in state_ to the next.
class GltfImportTest : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    // The import state begins after the scratch folder is set up and ends before it is torn down,
    // so it exists only while the folder does. Keep the two orders mirrored when adding a step.
    state_.Begin();
  }
  void TearDown() override {
    state_.End();
    ScratchTest::TearDown();
  }
  // Writes the file and imports it in one step. The name given here, extension included, becomes
  // the first part of the resource names; the file itself is afterwards reachable as
  // models/<name>, which the reload test relies on.
  bool Load(const GltfWriter& writer, const std::string& name) { return state_.Load(dir_, writer, name); }
  size_t count_in_log(const std::string& text) const {
    const std::string log = log_text();
    size_t n = 0;
    // The search resumes one character after the last hit, not after its end, so overlapping hits
    // count too: "aa" is found twice in "aaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  testsupport::GltfImportState state_;
};

using State = testsupport::GltfImportState;

// A negative indices or material leaves the key out of the JSON altogether, since an accessor or
// material number in glTF cannot be negative. Without indices the vertices are drawn in their
// stored order.
json primitive(int positions, int indices, int material) {
  json p = {{"attributes", {{"POSITION", positions}}}};
  if (indices >= 0) p["indices"] = indices;
  if (material >= 0) p["material"] = material;
  return p;
}

TEST_F(GltfImportTest, MaterialsABAGiveTwoSurfacesInFirstUseOrder) {
  GltfWriter w;
  const int a = w.add("materials", {{"name", "A"}});
  const int b = w.add("materials", {{"name", "B"}});
  // One index accessor serves the three primitives, each counting from its own vertex 0. The
  // importer has to add the number of vertices placed before a primitive: 0, 3 and 6 here.
  const int idx = w.add_integers<uint16_t>({0, 1, 2}, GltfWriter::kUnsignedShort, "SCALAR");
  json primitives = json::array();
  for (int material : {a, b, a}) {
    // Each primitive has a position accessor of its own, which is why the merged geometry is
    // expected to have 9 vertices and not 3.
    const int pos = w.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    primitives.push_back(primitive(pos, idx, material));
  }
  w.add("meshes", {{"name", "three"}, {"primitives", primitives}});
  ASSERT_TRUE(Load(w, "abc.glb"));
  ObjectListResource* mesh = State::Mesh("abc.glb/mesh/0/three");
  ASSERT_NE(mesh, nullptr);
  const GeometryInformation* g = mesh->objects[0]->geometry;
  EXPECT_EQ(g->vertex_count, 9u);
  ASSERT_EQ(g->surfaces.size(), 2u);
  EXPECT_EQ(g->surfaces[0]->name, "A");
  EXPECT_EQ(g->surfaces[1]->name, "B");
  // A holds the first and third primitive (vertices 0.. and 6..), wound the other way.
  EXPECT_EQ(surface_indices(g->surfaces[0]), (std::vector<uint32_t>{2, 1, 0, 8, 7, 6}));
  // The only primitive of B is the second, starting at vertex 3: 0, 1, 2 becomes 3, 4, 5 and,
  // wound the other way, 5, 4, 3.
  EXPECT_EQ(surface_indices(g->surfaces[1]), (std::vector<uint32_t>{5, 4, 3}));
  // The materials give no colour, so the surfaces must show the white that glTF prescribes as the
  // default base colour.
  for (const Surface* s : g->surfaces) EXPECT_EQ(std::vector<float>(s->color, s->color + 3), (std::vector<float>{1, 1, 1}));
}

TEST_F(GltfImportTest, ResourceAndObjectNames) {
  GltfWriter w = testsupport::gltf_triangle();  // mesh 0
  w.json()["meshes"][0]["name"] = "body";
  // This has to be a copy and not a reference: the calls to add below append to the same meshes
  // array and may move its elements. It is taken after the renaming, so the name must be erased
  // again for the unnamed mesh.
  const json first_mesh = w.json()["meshes"][0];
  json unnamed = first_mesh;
  unnamed.erase("name");
  w.add("meshes", {{"name", "arm"}, {"primitives", first_mesh["primitives"]}});
  w.add("meshes", unnamed);
  ASSERT_TRUE(Load(w, "robot.glb"));
  // The resource name joins file, mesh index and mesh name, while the object carries the mesh name
  // alone. The index keeps two meshes of the same name apart; a mesh without a name gets the
  // placeholder in both places.
  struct Row {
    const char* resource;
    const char* object;
  };
  for (const Row& row : {Row{"robot.glb/mesh/0/body", "body"}, Row{"robot.glb/mesh/1/arm", "arm"},
                         Row{"robot.glb/mesh/2/<unnamed>", "<unnamed>"}}) {
    ObjectListResource* mesh = State::Mesh(row.resource);
    ASSERT_NE(mesh, nullptr) << row.resource;
    EXPECT_EQ(mesh->type, resource_type::kObjectList) << row.resource;
    EXPECT_EQ(mesh->objects[0]->name, row.object) << row.resource;
  }
  // Three meshes give exactly three resources, so the import has registered nothing besides them.
  EXPECT_EQ(CurrentRegistry->resources.size(), 3u);
}

// A triangle wound counter-clockwise seen from +Z in the file, with the face normal
// (0, 0.6, 0.8) of its plane tilted towards Y, so that any wrong sign shows.
GltfWriter tilted_triangle(bool with_normals, bool with_animation) {
  GltfWriter w;
  // The edges from the first corner are (1, 0, 0) and (0, 0.8, -0.6). Their cross product is (0,
  // 0.6, 0.8), of length 1 because 0.36 + 0.64 = 1, so the normals below can be compared without
  // scaling.
  const int pos = w.add_floats({0, 0, 0, 1, 0, 0, 0, 0.8f, -0.6f}, "VEC3");
  json attributes = {{"POSITION", pos}};
  // Without this attribute the importer has to work the normals out from the triangle itself,
  // which is the second row of the test below.
  if (with_normals) attributes["NORMAL"] = w.add_floats({0, 0.6f, 0.8f, 0, 0.6f, 0.8f, 0, 0.6f, 0.8f}, "VEC3");
  const int idx = w.add_integers<uint16_t>({0, 1, 2}, GltfWriter::kUnsignedShort, "SCALAR");
  w.add_mesh(attributes, idx);
  if (with_animation) {
    // Two keys, at 0 and 1 second, move node 0 from the origin to (1, 0, 0). The test only needs
    // the file to contain an animation; the movement itself is not checked.
    const int times = w.add_floats({0, 1}, "SCALAR");
    const int values = w.add_floats({0, 0, 0, 1, 0, 0}, "VEC3");
    // The additional braces around the sampler and the channel make each an array holding one
    // object, as glTF wants. With one pair fewer, nlohmann::json would build a plain object.
    w.add("animations", {{"samplers", {{{"input", times}, {"output", values}}}},
                         {"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}}}});
  }
  return w;
}

TEST_F(GltfImportTest, MirrorWindingAndNormalsWithAndWithoutAnimations) {
  struct Row {
    const char* name;
    bool normals, animation;
    std::vector<uint32_t> indices;
    std::vector<float> normal;  // of every vertex
  };
  const std::vector<Row> rows = {
      // Mirrored in Y and wound the other way: the normal mirrors to (nx, -ny, nz).
      {"normals, no animation", true, false, {2, 1, 0}, {0, -0.6f, 0.8f}},
      // Rebuilt from the mirrored, rewound triangle: the same normal.
      {"no normals, no animation", false, false, {2, 1, 0}, {0, -0.6f, 0.8f}},
      // Animated files keep the file's winding and normals.
      {"normals, animation", true, true, {0, 1, 2}, {0, 0.6f, 0.8f}},
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    SCOPED_TRACE(row.name);
    // The rows share one registry, and a name that is already registered is not built anew. A file
    // name per row keeps each row looking at its own import.
    const std::string file = "tri" + std::to_string(r) + ".glb";
    ASSERT_TRUE(Load(tilted_triangle(row.normals, row.animation), file));
    ObjectListResource* mesh = State::Mesh(file + "/mesh/0/<unnamed>");
    ASSERT_NE(mesh, nullptr);
    GeometryInformation* g = mesh->objects[0]->geometry;
    EXPECT_EQ(surface_indices(g->surfaces[0]), row.indices);
    // The positions are mirrored in all three rows, so Y = 0.8 of the last corner becomes -0.8
    // with or without an animation. Only the winding and the normals depend on the animation.
    EXPECT_EQ(attribute_values<float>(g, "VTXCoords", 9), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, -0.8f, -0.6f}));
    const std::vector<float> normals = attribute_values<float>(g, "VTXNormals", 9);
    // Rebuilt normals come out of float arithmetic, so they are compared with a tolerance, whereas
    // the positions above must match exactly.
    for (int v = 0; v < 3; ++v)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(normals[3 * v + c], row.normal[c], 1e-6f) << "vertex " << v << " " << c;
    // The animated row is left out because its mirrored positions keep the file's winding. The
    // cross product of corners 0, 1, 2 would then be (0, 0.6, -0.8), which differs from the stored
    // (0, 0.6, 0.8).
    if (!row.animation) {
      // The normals agree with what the winding gives.
      GeometryInformation* rebuilt = geomClone(g);
      // Rebuilding writes into the geometry it is given, so it works on a clone and the registered
      // mesh stays as imported. The clone belongs to the test, which destroys it below.
      geomRebuildNormals(rebuilt);
      const std::vector<float> expected = attribute_values<float>(rebuilt, "VTXNormals", 9);
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(normals[i], expected[i], 1e-6f) << "component " << i;
      geomDestroy(rebuilt);
    }
  }
}

TEST_F(GltfImportTest, SkinnedMeshHasSevenAttributesAndBindPoseCopies) {
  GltfWriter w;
  const int pos = w.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  const int nrm = w.add_floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
  // The colours have four components with an alpha of 0.5, but three floats per vertex are
  // expected further down: alpha is dropped, and a wrong stride would show as a 0.5 among the
  // colours.
  const int col = w.add_floats({0.1f, 0.2f, 0.3f, 0.5f, 0.4f, 0.5f, 0.6f, 0.5f, 0.7f, 0.8f, 0.9f, 0.5f}, "VEC4");
  const int uv = w.add_floats({0, 0, 1, 0, 0, 1}, "VEC2");
  // The joints are bytes in the file and 16-bit numbers in the geometry, each followed by its
  // weight. Four pairs for each of three vertices make the 24 values read below.
  const int joints = w.add_integers<uint8_t>({0, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0}, GltfWriter::kUnsignedByte, "VEC4");
  // Vertex 1 shows the conversion: 0.25 * 65535 = 16383.75 is cut to 16383 and 0.75 * 65535 =
  // 49151.25 to 49151. Cutting can leave a sum below 65535, as with 0.5 and 0.5, which give 32767
  // twice.
  const int weights = w.add_floats({1, 0, 0, 0, 0.25f, 0.75f, 0, 0, 0.5f, 0.5f, 0, 0}, "VEC4");
  const int idx = w.add_integers<uint16_t>({0, 1, 2}, GltfWriter::kUnsignedShort, "SCALAR");
  w.add("meshes", {{"name", "skin"},
                   {"primitives", {{{"attributes", {{"POSITION", pos}, {"NORMAL", nrm}, {"COLOR_0", col},
                                                    {"TEXCOORD_0", uv}, {"JOINTS_0", joints}, {"WEIGHTS_0", weights}}},
                                    {"indices", idx}}}}});
  // The order of these calls sets the node numbers: 0 is the root, 1 its child, 2 the node that
  // shows the mesh. The children, the joints of the skin and the nodes[2] checks below all depend
  // on it.
  w.add("nodes", {{"name", "root"}, {"children", {1}}});
  w.add("nodes", {{"name", "bone"}});
  w.add("nodes", {{"mesh", 0}, {"skin", 0}});
  w.add("skins", {{"joints", {0, 1}}});
  ASSERT_TRUE(Load(w, "skinned.glb"));
  ObjectListResource* mesh = State::Mesh("skinned.glb/mesh/0/skin");
  ASSERT_NE(mesh, nullptr);
  GeometryInformation* g = mesh->objects[0]->geometry;
  // The order counts as well as the content, since the loop compares position by position: normals
  // come before coordinates, and the two copies come last.
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"VTXNormals", VTX_NORMALS},         {"VTXCoords", VTX_COORDS},
      {"VTXAlbedo", VTX_ALBEDO},           {"VTXUV0", VTX_UV0},
      {"VTXBonesWeights", VTX_BONES_WEIGHTS}, {"VTXCoordsCopy", VTX_CUSTOM_ATTRIBUTE},
      {"VTXNormalsCopy", VTX_CUSTOM_ATTRIBUTE}};
  // This has to stop the test when it fails, because the loop below indexes the attributes up to
  // the expected count.
  ASSERT_EQ(g->attributes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(g->attributes[i].name, expected[i].first) << "attribute " << i;
    EXPECT_EQ(g->attributes[i].builtin_id, expected[i].second) << "attribute " << i;
  }
  // The copies claim no builtin slot: no duplicate warning, no Custom0 in the header.
  EXPECT_FALSE(logged("Duplicate of builtin attribute found"));
  EXPECT_EQ(geomBuildHeader(*g).builtin_attribute_mask & (1u << VTX_CUSTOM0), 0u);
  // The copies hold positions and normals as imported (mirrored, normals mirrored).
  EXPECT_EQ(attribute_values<float>(g, "VTXCoordsCopy", 9), attribute_values<float>(g, "VTXCoords", 9));
  EXPECT_EQ(attribute_values<float>(g, "VTXNormalsCopy", 9), attribute_values<float>(g, "VTXNormals", 9));
  // The third corner (0, 1, 0) shows the mirror. A zero that was negated to -0 still compares
  // equal to 0, so the exact comparison holds. The file's normals have no Y part and look the same
  // before and after.
  EXPECT_EQ(attribute_values<float>(g, "VTXCoords", 9), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, -1, 0}));
  EXPECT_EQ(attribute_values<float>(g, "VTXAlbedo", 9),
            (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f}));
  EXPECT_EQ(attribute_values<float>(g, "VTXUV0", 6), (std::vector<float>{0, 0, 1, 0, 0, 1}));
  // Joint, weight pairs; weights in 65535ths, truncated.
  EXPECT_EQ(attribute_values<uint16_t>(g, "VTXBonesWeights", 24),
            (std::vector<uint16_t>{0, 65535, 1, 0, 0, 0, 0, 0,  //
                                   1, 16383, 0, 49151, 0, 0, 0, 0,  //
                                   1, 32767, 1, 32767, 0, 0, 0, 0}));
  // The file's SkinnedMesh is on level 0 only, and the node shows the mesh's resource.
  ASSERT_NE(mesh->objects[0]->skinned_mesh, nullptr);
  // If the simplifier makes no further level of this single triangle, the loop has nothing to
  // check.
  for (size_t l = 1; l < mesh->objects.size(); ++l) EXPECT_EQ(mesh->objects[l]->skinned_mesh, nullptr);
  EXPECT_EQ(mesh->objects[0]->skinned_mesh->nodes[2]->mesh, mesh);
  // The node points at a skin that the same SkinnedMesh holds in a smart pointer, so the link is
  // valid only as long as that SkinnedMesh lives.
  EXPECT_EQ(mesh->objects[0]->skinned_mesh->nodes[2]->skin, mesh->objects[0]->skinned_mesh->skins[0].get());
}

// Sixty-three surfaces is the most a mesh may have: reaching the number 64 already counts as too
// many. The refusal concerns the one mesh, not the file.
TEST_F(GltfImportTest, SixtyThreeMaterialsLoadSixtyFourAreRefused) {
  struct Row {
    int materials;
    bool loads;
  };
  for (const Row& row : {Row{63, true}, Row{64, false}}) {
    SCOPED_TRACE(row.materials);
    GltfWriter w;
    const int pos = w.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    json primitives = json::array();
    // The primitives share one position accessor and differ only in their material, so the number
    // of surfaces equals the number of materials and nothing else about the mesh grows with it in
    // a way that matters here.
    for (int m = 0; m < row.materials; ++m) {
      w.add("materials", {{"name", "m" + std::to_string(m)}});
      primitives.push_back(primitive(pos, -1, m));
    }
    w.add("meshes", {{"name", "big"}, {"primitives", primitives}});
    const int small_pos = w.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    // This mesh names no material and comes after the big one, so it shows that the import goes on
    // past a refused mesh.
    w.add("meshes", {{"name", "small"}, {"primitives", {primitive(small_pos, -1, -1)}}});
    const std::string file = "m" + std::to_string(row.materials) + ".glb";
    // The load reports success in both rows, even where the big mesh is refused. A caller learns
    // of the refusal from the log and from the absent resource.
    ASSERT_TRUE(Load(w, file));
    ObjectListResource* big = State::Mesh(file + "/mesh/0/big");
    EXPECT_EQ(big != nullptr, row.loads);
    if (big) { EXPECT_EQ(big->objects[0]->geometry->surfaces.size(), 63u); }
    EXPECT_NE(State::Mesh(file + "/mesh/1/small"), nullptr) << "the other meshes still load";
    // Comparing with !row.loads checks both directions: the line must appear for 64 materials and
    // must be absent for 63.
    EXPECT_EQ(logged("Too many surfaces (64 vs max of 64) in object big"), !row.loads);
  }
}

TEST_F(GltfImportTest, PrimitiveModesAndPrimitivesWithoutIndices) {
  struct Row {
    const char* name;
    int mode;
    std::vector<uint16_t> indices;  // empty: none
    uint32_t vertices;              // POSITION count
    std::vector<uint32_t> file_triangles;  // in the file's winding
  };
  // A strip or fan of n vertices gives n - 2 triangles. Strip 0 to 4 gives (0, 1, 2), (1, 3, 2),
  // (2, 3, 4), the middle one turned so that all face the same way. With indices 3, 2, 1, 0 the
  // second triangle (2, 1, 0) is turned into (2, 0, 1). The fan puts its shared vertex 0 last in
  // each triangle.
  const std::vector<Row> rows = {
      {"list without indices", 4, {}, 6, {0, 1, 2, 3, 4, 5}},
      {"list with indices", 4, {0, 2, 1, 1, 2, 3}, 4, {0, 2, 1, 1, 2, 3}},
      {"strip: every other triangle turned", 5, {}, 5, {0, 1, 2, 1, 3, 2, 2, 3, 4}},
      {"strip with indices", 5, {3, 2, 1, 0}, 4, {3, 2, 1, 2, 0, 1}},
      {"fan", 6, {}, 5, {1, 2, 0, 2, 3, 0, 3, 4, 0}},
      {"points", 0, {}, 3, {}},
      {"lines", 1, {}, 4, {}},
      {"line strip", 3, {}, 4, {}},
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    SCOPED_TRACE(row.name);
    GltfWriter w;
    std::vector<float> positions;
    // Y alternates between 0 and 1, so the points zigzag and no three successive ones lie on a
    // line. The triangles in the table all have an area.
    for (uint32_t v = 0; v < row.vertices; ++v) positions.insert(positions.end(), {float(v), float(v % 2), 0});
    const int pos = w.add_floats(positions, "VEC3");
    json p = primitive(pos, -1, -1);
    p["mode"] = row.mode;
    if (!row.indices.empty())
      p["indices"] = w.add_integers<uint16_t>(row.indices, GltfWriter::kUnsignedShort, "SCALAR");
    w.add("meshes", {{"primitives", {p}}});
    const std::string file = "mode" + std::to_string(r) + ".glb";
    ASSERT_TRUE(Load(w, file));
    ObjectListResource* mesh = State::Mesh(file + "/mesh/0/<unnamed>");
    ASSERT_NE(mesh, nullptr);
    std::vector<uint32_t> expected = row.file_triangles;
    // Swapping the first and third corner turns the file's winding into the imported one: (1, 3,
    // 2) becomes (2, 3, 1). For points and lines the list is empty and the loop does not run.
    for (size_t t = 0; t + 2 < expected.size(); t += 3) std::swap(expected[t], expected[t + 2]);
    // A primitive of points or lines still leaves its mesh and surface in place; the surface just
    // has no indices.
    EXPECT_EQ(surface_indices(mesh->objects[0]->geometry->surfaces[0]), expected);
    EXPECT_EQ(logged("draws points or lines"), expected.empty());
  }
}

TEST_F(GltfImportTest, LevelsOfDetailStopAtTheFirstTheSimplifierCannotMake) {
  // A 32 x 32 grid of quads with a bump simplifies; a lone quad cannot be halved.
  GltfWriter w;
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  // 33 vertices on a side make 32 quads, so the grid has 1089 vertices and 2 * 32 * 32 = 2048
  // triangles.
  const int n = 33;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) positions.insert(positions.end(), {float(x), float(y), 0.2f * std::sin(x * 0.3f)});
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      // i is the corner of the quad with the smallest x and y. With n = 33 the first quad gives
      // (0, 1, 33) and (1, 34, 33), both wound the same way and sharing the diagonal from 1 to 33.
      const uint32_t i = y * n + x;
      indices.insert(indices.end(), {i, i + 1, i + n, i + 1, i + n + 1, i + n});
    }
  w.add("meshes", {{"name", "grid"},
                   {"primitives", {primitive(w.add_floats(positions, "VEC3"),
                                             w.add_integers<uint32_t>(indices, GltfWriter::kUnsignedInt, "SCALAR"), -1)}}});
  w.add("meshes", {{"name", "quad"},
                   {"primitives", {primitive(w.add_floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3"),
                                             w.add_integers<uint16_t>({0, 1, 2, 0, 2, 3}, GltfWriter::kUnsignedShort,
                                                                      "SCALAR"),
                                             -1)}}});
  ASSERT_TRUE(Load(w, "lod.glb"));
  ObjectListResource* grid = State::Mesh("lod.glb/mesh/0/grid");
  ASSERT_NE(grid, nullptr);
  // The bounds ask for at least one simplified level and allow at most four of them after level 0.
  ASSERT_GE(grid->objects.size(), 2u);
  ASSERT_LE(grid->objects.size(), 5u);
  const int32_t full = geomGetTriangleCount(grid->objects[0]->geometry);
  // Each level may keep half the triangles of the one before, with a tenth on top since a
  // simplifier need not hit its target exactly. For 2048 triangles that is at most 1126 on level 1
  // and 563 on level 2.
  float ratio = 0.5f;
  for (size_t l = 1; l < grid->objects.size(); ++l, ratio *= 0.5f) {
    const int32_t triangles = geomGetTriangleCount(grid->objects[l]->geometry);
    EXPECT_LE(triangles, full * ratio * 1.1f) << "level " << l;
    // A level simplified down to nothing would pass the upper bound, so this has to be checked
    // separately.
    EXPECT_GT(triangles, 0) << "level " << l;
  }
  ObjectListResource* quad = State::Mesh("lod.glb/mesh/1/quad");
  ASSERT_NE(quad, nullptr);
  EXPECT_EQ(quad->objects.size(), 1u) << "level 0 alone";
}

TEST_F(GltfImportTest, SecondLoadRegistersNothingAndReportsEachTextureOnce) {
  GltfWriter w = testsupport::gltf_triangle();
  const uint8_t not_an_image[4] = {1, 2, 3, 4};
  // Four bytes that are no PNG, and below a path to a file the test does not write: both images
  // must still be registered. The first has no name and gets the placeholder, the second is named
  // after the last part of its path.
  w.add("images", {{"bufferView", w.add_view(not_an_image, 4)}, {"mimeType", "image/png"}});
  w.add("images", {{"uri", "textures/wall.png"}});
  ASSERT_TRUE(Load(w, "twice.gltf"));
  // The copy holds names and pointers, not the resources. Comparing it after the second load
  // therefore shows both that no name was added and that no resource was replaced by a new one
  // under its old name.
  const std::map<std::string, Resource*> first = CurrentRegistry->resources;
  // One mesh and two textures.
  EXPECT_EQ(first.size(), 3u);
  ASSERT_NE(State::Texture("twice.gltf/images/0/<unnamed>"), nullptr);
  ASSERT_NE(State::Texture("twice.gltf/images/1/wall.png"), nullptr);
  const SkinnedMesh* first_skinned = State::Mesh("twice.gltf/mesh/0/<unnamed>")->objects[0]->skinned_mesh;
  // Zero before the reload makes the counts of 1 below belong to the reload alone.
  EXPECT_EQ(count_in_log("was already loaded. Skipping"), 0u);

  // The importer is called directly because Load would write the file again; this way the second
  // import reads the very same file.
  ASSERT_TRUE(cgltf_load_file("models/twice.gltf"));
  EXPECT_EQ(CurrentRegistry->resources, first) << "the same resources, nothing new";
  EXPECT_EQ(count_in_log("Texture twice.gltf/images/0/<unnamed> was already loaded. Skipping"), 1u);
  EXPECT_EQ(count_in_log("Texture twice.gltf/images/1/wall.png was already loaded. Skipping"), 1u);
  // A new SkinnedMesh, also on the reused object.
  const SkinnedMesh* second_skinned = State::Mesh("twice.gltf/mesh/0/<unnamed>")->objects[0]->skinned_mesh;
  EXPECT_NE(second_skinned, nullptr);
  // Only the addresses are compared. first_skinned must not be read through here, as the object
  // now points to another SkinnedMesh.
  EXPECT_NE(second_skinned, first_skinned);
}

TEST_F(GltfImportTest, BrokenFileLogsTheParsersMessageAndRegistersNothing) {
  struct Row {
    const char* name;
    std::string text;  // written as models/<file>.gltf; empty: no file
    const char* message;  // part of the logged line
  };
  GltfWriter bad_index = testsupport::gltf_triangle();
  // The JSON stays well formed and just refers to an accessor that does not exist, so this row
  // gets past the JSON parser and fails on the reference.
  bad_index.json()["meshes"][0]["primitives"][0]["indices"] = 7;
  // The messages contain the file number, which is the row's position in this table. A row
  // inserted or moved means renumbering the messages after it.
  const std::vector<Row> rows = {
      {"missing", "", "Failed to load glTF file: glTF file <models/broken0.gltf>"},
      {"not JSON", "{ nope", "Failed to load glTF file: glTF file <models/broken1.gltf>"},
      {"index out of range", bad_index.embedded_text(), "Failed to load glTF file: glTF file <models/broken2.gltf>"},
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(rows[r].name);
    const std::string file = "models/broken" + std::to_string(r) + ".gltf";
    // The row without text writes nothing and so becomes the missing file. The others are written
    // below assets, while the importer is given the path relative to it.
    if (!rows[r].text.empty()) testsupport::write_file(dir_ / "assets" / file, rows[r].text);
    EXPECT_FALSE(cgltf_load_file(file));
    // Exactly one line is expected, so a failure must not be reported a second time on its way
    // out.
    EXPECT_EQ(count_in_log(rows[r].message), 1u) << log_text();
    // Checked after each row, so a file that fails midway may not leave some of its resources
    // behind.
    EXPECT_TRUE(CurrentRegistry->resources.empty());
  }
}

// Published sample models, as they are, load with the names, counts and attributes their
// files give.
TEST_F(GltfImportTest, KhronosSampleModels) {
  // The vertex counts are those of the file, not of distinct positions: a box has 24 because each
  // of its 6 faces has 4 corners of its own.
  struct Row {
    const char* file;  // under the samples folder
    const char* mesh;  // resource of mesh 0
    uint32_t vertices;
    int32_t triangles;
    bool skinned;
    const char* image;  // resource of image 0, or null
  };
  const std::vector<Row> rows = {
      {"Box/glTF-Binary/Box.glb", "Box.glb/mesh/0/Mesh", 24, 12, false, nullptr},
      {"TriangleWithoutIndices/glTF/TriangleWithoutIndices.gltf", "TriangleWithoutIndices.gltf/mesh/0/<unnamed>", 3, 1,
       false, nullptr},
      {"BoxTextured/glTF/BoxTextured.gltf", "BoxTextured.gltf/mesh/0/Mesh", 24, 12, false,
       "BoxTextured.gltf/images/0/CesiumLogoFlat.png"},
      {"CesiumMan/glTF/CesiumMan.gltf", "CesiumMan.gltf/mesh/0/Cesium_Man", 3273, 4672, true,
       "CesiumMan.gltf/images/0/CesiumMan_img0.jpg"},
  };
  const fs::path samples = testsupport::test_data_dir("gltf");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const fs::path source = samples / row.file;
    ASSERT_TRUE(fs::exists(source)) << "missing test data: " << source;
    // The folder is named after the last directory of the path, so Box goes to samples/glTF-Binary
    // while the other three rows share samples/glTF. Copying into a folder already filled needs
    // overwrite_existing, or a file name occurring twice would make fs::copy throw.
    const fs::path folder = dir_ / "assets" / "samples" / fs::path(row.file).parent_path().filename();
    fs::create_directories(folder);
    // The whole folder is copied, because a .gltf file refers to buffers and images lying beside
    // it.
    fs::copy(source.parent_path(), folder, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    const std::string name = "samples/" + fs::path(row.file).parent_path().filename().string() + "/" +
                             source.filename().string();
    ASSERT_TRUE(cgltf_load_file(name)) << log_text();
    // The resource names start with the bare file name; the folders passed to the importer do not
    // appear in them.
    ObjectListResource* mesh = State::Mesh(row.mesh);
    ASSERT_NE(mesh, nullptr);
    const GeometryInformation* g = mesh->objects[0]->geometry;
    EXPECT_EQ(g->vertex_count, row.vertices);
    EXPECT_EQ(geomGetTriangleCount(g), row.triangles);
    // The bone weights and the bind pose copies come together: a model without a skin must have
    // neither.
    EXPECT_EQ(geometry_find_attribute(g, "VTXBonesWeights") != nullptr, row.skinned);
    EXPECT_EQ(geometry_find_attribute(g, "VTXCoordsCopy") != nullptr, row.skinned);
    if (row.image) { EXPECT_NE(State::Texture(row.image), nullptr); }
    // Every level but 0 is smaller; level 0 alone carries the file's SkinnedMesh.
    if (row.skinned) { EXPECT_GE(mesh->objects.size(), 2u) << "a figure of thousands of triangles simplifies"; }
    // This holds for the boxes and the triangle too: level 0 carries a SkinnedMesh even when the
    // file has no skin.
    EXPECT_NE(mesh->objects[0]->skinned_mesh, nullptr);
    for (size_t l = 1; l < mesh->objects.size(); ++l) {
      EXPECT_LT(geomGetTriangleCount(mesh->objects[l]->geometry), row.triangles) << "level " << l;
      EXPECT_EQ(mesh->objects[l]->skinned_mesh, nullptr) << "level " << l;
    }
  }
}

}  // namespace
