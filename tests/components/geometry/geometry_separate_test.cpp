// Mesh separation on the CPU: face codes and the separated mesh over small hand-made
// meshes, the variables and their file, the pins and snippets, publication through the
// operator frame, and a source only the GPU holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "components/framework/snippet_templates.h"
#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_mirror.h"
#include "components/geometry/geometry_separate.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/vertex_attribute.h"
#include "support/core_fixture.h"
#include "support/variable_table.h"

namespace {

using Triangle = std::array<uint32_t, 3>;

// A position for every vertex index, in general position.
std::array<float, 3> separate_test_position(uint32_t v) {
  const float f = static_cast<float>(v);
  return {std::cos(f * 1.3f) * (f + 1.0f), std::sin(f * 0.7f) + 0.2f * f, 0.3f * f * f - f};
}

// A CPU mesh of the given surfaces over `vertices` vertices (coordinates and normals;
// albedo too when colours are given, one RGB a vertex).
GeometryInformation* separate_test_mesh(uint32_t vertices, const std::vector<std::vector<Triangle>>& surfaces,
                                        const std::vector<std::array<float, 3>>& albedo = {}) {
  AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]};
  if (!albedo.empty()) attributes.push_back(BuiltinVertexAttributes[VTX_ALBEDO]);
  GeometryInformation* mesh = geomCreate(vertices, 1, 0, static_cast<uint32_t>(surfaces.size()), attributes);
  for (uint32_t v = 0; v < vertices; ++v) {
    const std::array<float, 3> p = separate_test_position(v);
    std::memcpy(geomGetAttributeData(mesh, VTX_COORDS, v), p.data(), sizeof(p));
    if (!albedo.empty()) std::memcpy(geomGetAttributeData(mesh, VTX_ALBEDO, v), albedo[v].data(), sizeof(albedo[v]));
  }
  for (size_t s = 0; s < surfaces.size(); ++s)
    for (const Triangle& t : surfaces[s]) mesh->surfaces[s]->AddTriangle(t[0], t[1], t[2]);
  return mesh;
}

std::array<float, 3> cross_unit(const std::array<float, 3>& a, const std::array<float, 3>& b,
                                const std::array<float, 3>& c) {
  const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  std::array<float, 3> n = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (float& x : n) x /= length;
  return n;
}

constexpr uint32_t face_code(int32_t distance, uint32_t slot) { return static_cast<uint32_t>(distance) * 4u + slot; }

// The separated mesh holds, for every source triangle in order, three vertices of its
// own at the source positions, the face's code, the colour of its distance and the
// triangle's unit normal.
void expect_separated(const GeometryInformation& source, const GeometryInformation& out,
                      const std::vector<uint32_t>& first_codes) {
  uint32_t triangles = 0;
  for (const Surface* s : source.surfaces) triangles += s->triangle_count;
  ASSERT_EQ(out.vertex_count, 3 * triangles);
  ASSERT_EQ(out.surfaces.size(), source.surfaces.size());
  EXPECT_EQ(out.card_count, 1);
  ASSERT_EQ(out.attributes.size(), 4u);
  const char* names[] = {"VTXCoords", "VTXNormals", "VTXAlbedo", "VTXTweenIdx"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out.attributes[i].name, names[i]);
  EXPECT_EQ(out.attributes[3].builtin_id, 6);
  EXPECT_EQ(out.attributes[3].component_type, 1);
  EXPECT_EQ(out.attributes[3].component_count, 1);

  auto* mesh = const_cast<GeometryInformation*>(&out);
  auto* src = const_cast<GeometryInformation*>(&source);
  const auto* codes = static_cast<const uint32_t*>(geometry_find_attribute_data(mesh, "VTXTweenIdx"));
  ASSERT_NE(codes, nullptr);
  uint32_t v = 0;
  for (size_t s = 0; s < source.surfaces.size(); ++s) {
    const Surface& in = *source.surfaces[s];
    ASSERT_EQ(out.surfaces[s]->triangle_count, in.triangle_count) << "surface " << s;
    const auto* in_indices = reinterpret_cast<const uint32_t*>(in.index_buffer->cpu_data.get());
    const auto* out_indices = reinterpret_cast<const uint32_t*>(out.surfaces[s]->index_buffer->cpu_data.get());
    for (uint32_t k = 0; k < in.triangle_count; ++k, v += 3) {
      SCOPED_TRACE(testing::Message() << "surface " << s << " face " << k);
      const uint32_t expected = k < first_codes.size() ? first_codes[k] : 0u;
      float colour[3];
      separate_face_colour(face_code_distance(expected), colour);
      std::array<float, 3> corners[3];
      for (uint32_t c = 0; c < 3; ++c) {
        std::memcpy(corners[c].data(), geomGetAttributeData(src, VTX_COORDS, in_indices[3 * k + c]), 12);
        EXPECT_EQ(out_indices[3 * k + c], v + c) << "no vertex shared";
        EXPECT_EQ(codes[v + c], expected);
        const auto* p = static_cast<const float*>(geomGetAttributeData(mesh, VTX_COORDS, v + c));
        const auto* a = static_cast<const float*>(geomGetAttributeData(mesh, VTX_ALBEDO, v + c));
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(p[i], corners[c][i]);
          EXPECT_EQ(a[i], colour[i]);
        }
      }
      const std::array<float, 3> normal = cross_unit(corners[0], corners[1], corners[2]);
      for (uint32_t c = 0; c < 3; ++c) {
        const auto* n = static_cast<const float*>(geomGetAttributeData(mesh, VTX_NORMALS, v + c));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(n[i], normal[i], 1e-5f) << "flat normal";
      }
    }
  }
}

// The separated mesh's normals are, to the bit, those geomRebuildNormals gives it.
void expect_rebuilt_normals(GeometryInformation& out) {
  const auto* written = static_cast<const float*>(geomGetAttributeData(&out, VTX_NORMALS, 0));
  ASSERT_NE(written, nullptr);
  const std::vector<float> separated(written, written + 3 * size_t{out.vertex_count});
  geomRebuildNormals(&out);
  const auto* rebuilt = static_cast<const float*>(geomGetAttributeData(&out, VTX_NORMALS, 0));
  for (size_t i = 0; i < separated.size(); ++i)
    ASSERT_EQ(std::memcmp(&separated[i], &rebuilt[i], sizeof(float)), 0)
        << "vertex " << i / 3 << " component " << i % 3 << ": " << separated[i] << " vs " << rebuilt[i];
}

struct SeparationCase {
  const char* label;
  uint32_t vertices;
  std::vector<std::vector<Triangle>> surfaces;
  std::vector<std::array<float, 3>> albedo;
  int32_t separation;
  std::vector<uint32_t> codes;  // of the first surface's faces
};

const std::vector<Triangle> kStrip = {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {3, 5, 4}};

std::vector<std::array<float, 3>> dim_albedo_with(uint32_t vertices, uint32_t bright) {
  std::vector<std::array<float, 3>> albedo(vertices, {0.54f, 0.54f, 0.54f});  // 0.935 long: no seed
  albedo[bright] = {0.6f, 0.6f, 0.6f};                                          // 1.04 long: a seed
  return albedo;
}

TEST(GeometrySeparation, FaceCodesAndTheSeparatedMesh) {
  const SeparationCase cases[] = {
      {"a single triangle", 3, {{{0, 1, 2}}}, {}, 0, {face_code(0, 2)}},
      // Each face is reached across the edge it shares with the face before it.
      {"a strip without albedo", 6, {kStrip}, {}, 0, {face_code(0, 2), face_code(1, 2), face_code(2, 0), face_code(3, 2)}},
      // Pieces start at k x separation from their lowest face, with slot 0.
      {"three pieces, separation 10", 11, {{{0, 1, 2}, {1, 3, 2}, {4, 5, 6}, {5, 7, 6}, {8, 9, 10}}}, {}, 10,
       {face_code(0, 2), face_code(1, 2), face_code(10, 0), face_code(11, 2), face_code(20, 0)}},
      {"three pieces, the default separation", 11, {{{0, 1, 2}, {1, 3, 2}, {4, 5, 6}, {5, 7, 6}, {8, 9, 10}}}, {}, 0,
       {face_code(0, 2), face_code(1, 2), face_code(0, 0), face_code(1, 2), face_code(0, 0)}},
      {"a negative separation is used as given", 11, {{{0, 1, 2}, {1, 3, 2}, {4, 5, 6}, {5, 7, 6}, {8, 9, 10}}}, {},
       -3, {face_code(0, 2), face_code(1, 2), face_code(-3, 0), face_code(-2, 2), face_code(-6, 0)}},
      // Face 3 lies between face 1 (distance 1, its slot 1) and face 2 (distance 2 in the
      // same ring, its slot 0): it takes distance 2 across slot 1.
      {"the nearer of two neighbours", 6, {{{0, 1, 2}, {2, 1, 3}, {3, 4, 2}, {4, 3, 1}}}, {}, 0,
       {face_code(0, 2), face_code(1, 0), face_code(2, 2), face_code(2, 1)}},
      // Face 3 touches face 2 (slot 0) and face 1 (slot 1), both at distance 1: the first
      // edge wins, although face 1 has the lower index.
      {"equal neighbours: the first edge", 5, {{{0, 1, 2}, {1, 0, 3}, {2, 1, 4}, {4, 1, 3}}}, {}, 0,
       {face_code(0, 2), face_code(1, 0), face_code(1, 0), face_code(2, 0)}},
      // One shared vertex joins nothing.
      {"a shared vertex is no edge", 8, {{{0, 1, 2}, {2, 3, 4}, {5, 6, 7}}}, {}, 5,
       {face_code(0, 2), face_code(5, 0), face_code(10, 0)}},
      // Vertex 5 is bright: face 3 is a seed, and face 2 is reached from it.
      {"a bright face is a seed", 6, {kStrip}, dim_albedo_with(6, 5), 0,
       {face_code(0, 2), face_code(1, 2), face_code(1, 1), face_code(0, 2)}},
      // The second surface takes the first surface's codes by index, 0 past its end.
      {"two surfaces", 8, {kStrip, {{5, 6, 7}, {0, 2, 1}, {7, 6, 5}, {1, 2, 3}, {4, 6, 7}}}, {}, 0,
       {face_code(0, 2), face_code(1, 2), face_code(2, 0), face_code(3, 2)}},
  };
  // Working memory kept across the cases, larger and smaller meshes in turn, as the
  // component keeps it across rebuilds: nothing of an earlier case may show.
  SeparateScratch kept;
  for (const SeparationCase& c : cases) {
    SCOPED_TRACE(c.label);
    GeometryInformation* source = separate_test_mesh(c.vertices, c.surfaces, c.albedo);
    ASSERT_EQ(separate_source_refusal(*source), "");
    const std::vector<uint32_t> codes = separate_face_codes(*source, c.separation);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(separate_face_codes(*source, c.separation, kept), c.codes) << "in kept working memory";
    GeometryInformation* out = separate_build_mesh(*source, codes);
    ASSERT_NE(out, nullptr);
    expect_separated(*source, *out, c.codes);
    expect_rebuilt_normals(*out);
    geomDestroy(out);
    geomDestroy(source);
  }
  // A single triangle's colour is the map's value at 0.
  float at_zero[3], seed[3];
  separate_colour_map(0.0f, at_zero);
  separate_face_colour(0, seed);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seed[i], at_zero[i]);
}

// Faces without area (a repeated index, a repeated position, three corners on a line)
// get zero normals, and axis-aligned faces (whose cross products hold -0) the same bits
// as geomRebuildNormals gives them.
TEST(GeometrySeparation, FlatNormalsAreTheRebuiltNormals) {
  const float corners[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {2, 0, 0}, {1, 0, 0}, {0, -3, 0}};
  GeometryInformation* source =
      geomCreate(7, 1, 0, 1, {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]});
  for (uint32_t v = 0; v < 7; ++v) std::memcpy(geomGetAttributeData(source, VTX_COORDS, v), corners[v], 12);
  for (const Triangle& t : std::vector<Triangle>{{0, 1, 2}, {0, 3, 1}, {3, 0, 6}, {0, 1, 5}, {0, 1, 4}, {2, 2, 3}})
    source->surfaces[0]->AddTriangle(t[0], t[1], t[2]);
  GeometryInformation* out = separate_build_mesh(*source, separate_face_codes(*source, 0));
  ASSERT_NE(out, nullptr);
  const auto* normal = static_cast<const float*>(geomGetAttributeData(out, VTX_NORMALS, 9));
  EXPECT_EQ(normal[0], 0.0f);  // the face with two corners at one place
  EXPECT_EQ(normal[1], 0.0f);
  expect_rebuilt_normals(*out);
  geomDestroy(out);
  geomDestroy(source);
}

// The fill against a plain rendering of its rules over random meshes: ordered maps and
// sets, the edge table as sets of faces in the order they were added, every ring's
// parents chosen among the faces reached before it by the least distance (a later
// candidate only when strictly nearer), in edge order, before any code is set; further
// pieces from the lowest unreached face. The meshes hold faces sharing an edge with
// many others, degenerate triangles, shared vertices without a shared edge, bright
// seeds and several pieces.
std::vector<uint32_t> reference_face_codes(const std::vector<Triangle>& faces, const std::vector<bool>& seed,
                                           int32_t separation) {
  const uint32_t count = static_cast<uint32_t>(faces.size());
  auto key = [&](uint32_t j, uint32_t e) { return GeometryEdgeTable::Key(faces[j][e], faces[j][(e + 1) % 3]); };
  std::map<uint64_t, std::vector<uint32_t>> edges;
  for (uint32_t j = 0; j < count; ++j)
    for (uint32_t e = 0; e < 3; ++e) {
      std::vector<uint32_t>& set = edges[key(j, e)];
      if (std::find(set.begin(), set.end(), j) == set.end()) set.push_back(j);
    }
  std::map<uint32_t, uint32_t> d;
  d[0] = 0;
  for (uint32_t j = 0; j < count; ++j)
    if (seed[j]) d[j] = 2;
  d[0] = 2;
  std::set<uint32_t> unreached, frontier;
  for (uint32_t j = 0; j < count; ++j) (d.count(j) ? frontier : unreached).insert(j);
  uint32_t k = 0;
  while (d.size() < count) {
    std::set<uint32_t> ring;
    for (uint32_t f : frontier)
      for (uint32_t e = 0; e < 3; ++e)
        for (uint32_t n : edges[key(f, e)])
          if (!d.count(n)) ring.insert(n);
    if (ring.empty()) {
      ++k;
      const uint32_t s = *unreached.begin();
      d[s] = k * static_cast<uint32_t>(separation) * 4u;
      frontier.insert(s);
      unreached.erase(s);
      continue;
    }
    std::map<uint32_t, uint32_t> chosen;
    for (uint32_t n : ring) {
      unreached.erase(n);
      int32_t best = 2147483647;
      uint32_t slot = 0;
      for (uint32_t e = 0; e < 3; ++e)
        for (uint32_t w : edges[key(n, e)]) {
          const auto found = d.find(w);
          if (found == d.end()) continue;
          const int32_t distance = face_code_distance(found->second);
          if (distance < best) {
            best = distance;
            slot = e;
          }
        }
      chosen[n] = (static_cast<uint32_t>(best) + 1u) * 4u + slot;
    }
    for (const auto& [n, code] : chosen) d[n] = code;
    frontier.insert(ring.begin(), ring.end());
    for (auto it = frontier.begin(); it != frontier.end();) {
      bool open = false;
      for (uint32_t e = 0; e < 3 && !open; ++e)
        for (uint32_t n : edges[key(*it, e)]) open = open || !d.count(n);
      it = open ? std::next(it) : frontier.erase(it);
    }
  }
  std::vector<uint32_t> codes(count);
  for (const auto& [j, code] : d) codes[j] = code;
  return codes;
}

TEST(GeometrySeparation, FaceCodesFollowTheirRulesOnRandomMeshes) {
  std::mt19937 random(116);
  SeparateScratch kept;
  for (int round = 0; round < 300; ++round) {
    // Few vertices crowd edges and close shapes; many leave pieces apart.
    const uint32_t vertices = std::uniform_int_distribution<uint32_t>(3, round % 3 == 0 ? 6 : 40)(random);
    const uint32_t count = std::uniform_int_distribution<uint32_t>(1, 60)(random);
    std::uniform_int_distribution<uint32_t> vertex(0, vertices - 1);
    std::vector<Triangle> faces(count);
    for (Triangle& t : faces) t = {vertex(random), vertex(random), vertex(random)};
    std::vector<std::array<float, 3>> albedo;
    if (round % 2 == 1) {
      albedo.assign(vertices, {0.3f, 0.3f, 0.3f});
      for (auto& a : albedo)
        if (random() % 9 == 0) a = {0.7f, 0.7f, 0.0f};
    }
    std::vector<bool> seed(count, false);
    for (uint32_t j = 0; j < count && !albedo.empty(); ++j)
      for (uint32_t v : faces[j]) seed[j] = seed[j] || albedo[v][0] > 0.5f;
    const int32_t separation = std::array<int32_t, 3>{0, 7, -3}[round % 3];
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << count << " faces over " << vertices
                                    << " vertices, separation " << separation);
    GeometryInformation* source = separate_test_mesh(vertices, {faces}, albedo);
    const std::vector<uint32_t> expected = reference_face_codes(faces, seed, separation);
    EXPECT_EQ(separate_face_codes(*source, separation, kept), expected);
    geomDestroy(source);
    if (HasFailure()) break;
  }
}

// The map's ends, its clamping and the fractional position a distance picks.
TEST(GeometrySeparation, ColourMapOfTheDistance) {
  struct Case {
    float t;
    std::array<float, 3> rgb;
  };
  const Case cases[] = {
      {0.0f, {0.13572139f, 0.09140261f, 0.1066733f}},
      {1.0f, {0.13572139f + 4.6153927f - 42.660324f + 132.13109f - 152.9424f + 59.28638f,
              0.09140261f + 2.1941884f + 4.8429666f - 14.185034f + 4.2772985f + 2.829566f,
              0.1066733f + 12.641946f - 60.582047f + 110.36277f - 89.90311f + 27.34825f}},
      {-2.0f, {0.13572139f, 0.09140261f, 0.1066733f}},
  };
  for (const Case& c : cases) {
    float rgb[3];
    separate_colour_map(c.t, rgb);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], c.rgb[i], 1e-4f) << c.t;
  }
  float above[3], one[3];
  separate_colour_map(7.0f, above);
  separate_colour_map(1.0f, one);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(above[i], one[i]);
  // Distance d picks frac(d x 0.0731): 14 gives 0.0234 (past one turn), -1 gives 0.9269.
  for (const auto& [distance, t] : {std::pair{14, 14 * 0.0731f - 1.0f}, std::pair{-1, 1.0f - 0.0731f}}) {
    float by_distance[3], by_t[3];
    separate_face_colour(distance, by_distance);
    separate_colour_map(t, by_t);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(by_distance[i], by_t[i], 1e-4f) << distance;
  }
}

// The edge table lists each face once per edge, in face order; a degenerate triangle
// naming an edge twice is listed once. The same mesh with a vertex index near 2^32
// (a stray index, which takes the table's sorting path) gives the same table.
TEST(GeometrySeparation, EdgeTableListsFacesInOrder) {
  const uint32_t far = 0xFFFFFFF0u;
  const std::vector<uint32_t> meshes[] = {{0, 1, 2, 2, 1, 3, 1, 2, 1, 3, 1, 2},
                                          {0, 1, 2, 2, 1, far, 1, 2, 1, far, 1, 2}};
  for (const std::vector<uint32_t>& indices : meshes) {
    SCOPED_TRACE(indices[5] == far ? "a far index" : "packed indices");
    GeometryEdgeTable table;
    table.Build(indices.data(), 4);
    EXPECT_EQ(table.EdgeCount(), 6u);  // (0,1) (1,2) (0,2) (1,3) (2,3) (1,1)
    EXPECT_EQ(table.FacesOfEdge(0, 1), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(table.Faces()[2].across[0], table.Faces()[2].across[1]);
    EXPECT_EQ(table.FacesOfEdge(2, 0), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(table.FacesOfEdge(1, 1), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(table.Faces()[1].across[1], 3u);  // two faces: each names the other
    EXPECT_EQ(table.Faces()[3].across[0], 1u);
    EXPECT_EQ(table.FacesOfEdge(0, 0), (std::vector<uint32_t>{0}));
    EXPECT_EQ(table.Faces()[0].across[0], GeometryEdgeTable::kNone);
    EXPECT_EQ(table.FacesOfEdge(2, 2), (std::vector<uint32_t>{2}));  // (1,1) has no other face
  }
  EXPECT_EQ(GeometryEdgeTable::Key(7, 3), GeometryEdgeTable::Key(3, 7));
  EXPECT_EQ(GeometryEdgeTable::Key(3, 7), (uint64_t{3} << 32) | 7u);
}

// A component publishing an object list on "out".
class SeparateSourcePublisher : public EngineComponent {
 public:
  SeparateSourcePublisher(const std::string& name, Resource* value) : EngineComponent(9, name), node_(name, nullptr) {
    node_.owner = this;
    out = AddOutputPin("out", PinTypeObjects);
    out->value = value;
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  OutputPin* out = nullptr;

 private:
  CvarTreeNode node_;
};

class SeparateComponent : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    geometry_components_init();
    // Two pieces: faces 0 and 1 joined, face 2 apart.
    source_ = entCreateObject(separate_test_mesh(7, {{{0, 1, 2}, {1, 3, 2}, {4, 5, 6}}}));
    list_.type = PinTypeObjects;
    list_.name = "src";
    list_.objects = {source_};
    CurrentRegistry->Insert("src", &list_);
  }
  void TearDown() override {
    project_contexts_reset_for_tests();
    entReleaseRetired();
    geomDestroy(source_->geometry);
    delete source_;
    component_type_set_factory_for_tests(kGeometryMirrorRow, nullptr);
    component_type_set_factory_for_tests(kGeometryCreateAttributeRow, nullptr);
    component_type_set_factory_for_tests(kGeometrySeparateRow, nullptr);
    CoreTest::TearDown();
  }

  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
  static void Name(GeometryOperatorComponent* op, const std::string& object) {
    op->ObjectVariable().text = object;
    op->VariableChanged(&op->ObjectVariable());
  }
  static void Link(GeometryOperatorComponent* op, const OutputPin* output) {
    InputPin* pin = op->FindInputPin("obj");
    pin->connections = {output->id};
    op->OnInputConnected(pin->id);
  }
  // The codes the output mesh holds, one per face.
  static std::vector<uint32_t> OutputCodes(geometryseparatefx* op) {
    GeometryInformation* mesh = op->OutputMesh();
    if (!mesh) return {};
    const auto* codes = static_cast<const uint32_t*>(geometry_find_attribute_data(mesh, "VTXTweenIdx"));
    std::vector<uint32_t> faces;
    for (uint32_t v = 0; codes && v < mesh->vertex_count; v += 3) faces.push_back(codes[v]);
    return faces;
  }
  static bool Registered(const Resource* resource) {
    for (const auto& entry : CurrentRegistry->resources)
      if (entry.second == resource) return true;
    return false;
  }
  size_t Logged(const std::string& text) const {
    const std::string log = log_text();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  Object* source_ = nullptr;
  ObjectListResource list_;
};

// Branches, variables, pins and snippets as the factory leaves them; ApplyVariables
// gives each snippet its catalogue texts.
TEST_F(SeparateComponent, VariablesPinsAndSnippets) {
  auto* op = Make<geometryseparatefx>("S");
  CvarTreeNode* node = op->GetVariablesNode();
  EXPECT_TRUE(node->variables.empty());
  const char* branches[] = {"Object", "Unwrap Modifier", "FaceIdx Modifier Factor (mf1)",
                            "Unwrap Factor Modifier Factor (mf2)"};
  ASSERT_EQ(node->children.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(node->children[i]->name, branches[i]);
  const VariableRow object_rows[] = {
      {"Export", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"Object", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"Mesh Piece Separation (%%)", CvarTypeInt, {0, 0, 0, 0}, 0, 0, false},
  };
  const VariableRow unwrap_rows[] = {
      {"Unwrap Factor", CvarTypeFloat, {0.5f, 0, 0, 0}, 0, 100, false},
      {"Face Stretching", CvarTypeFloat, {1, 0, 0, 0}, 0, 5, false},
      {"Unwrap Spacing", CvarTypeFloat, {1, 0, 0, 0}, 0, 2, false},
  };
  const VariableRow function_rows[] = {{"Modifier Function", CvarTypeChoice, {1, 0, 0, 0}, 0, 0, false}};
  expect_variable_table(*node->children[0], object_rows);
  expect_variable_table(*node->children[1], unwrap_rows);
  expect_variable_table(*node->children[2], function_rows);
  expect_variable_table(*node->children[3], function_rows);
  EXPECT_EQ(op->ObjectVariable().resource_type, PinTypeObjects);

  struct Pin {
    const char* name;
    int32_t type;
    Resource* value;
  };
  const Pin outputs[] = {{"obj", PinTypeObjects, &op->Published()},
                         {"vm", PinTypeVertexModifier, &op->VertexSnippet()},
                         {"mf1", PinTypeModifierFactor, &op->FaceIdxSnippet()},
                         {"mf2", PinTypeModifierFactor, &op->FactorSnippet()}};
  ASSERT_EQ(op->all_outputs.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(op->all_outputs[i]->name, outputs[i].name);
    EXPECT_EQ(op->all_outputs[i]->type, outputs[i].type);
    EXPECT_EQ(op->all_outputs[i]->value, outputs[i].value);
  }
  ASSERT_EQ(op->all_inputs.size(), 1u);
  EXPECT_EQ(op->all_inputs[0]->name, "obj");
  EXPECT_EQ(op->all_inputs[0]->accepted_types, std::vector<int32_t>{PinTypeObjects});
  EXPECT_FALSE(op->all_inputs[0]->several_links);
  EXPECT_EQ(op->Published().name, "geometryseparatefx/S/Object");
  EXPECT_EQ(op->Readback(), nullptr) << "no statistics to read back";

  struct SnippetRow {
    ModifierSnippet* snippet;
    const char* name;
    int32_t type;
    int variant;
  };
  const SnippetRow snippets[] = {{&op->VertexSnippet(), "geometryseparatefx/VM/S", PinTypeVertexModifier, 0},
                                 {&op->FaceIdxSnippet(), "geometryseparatefx/MF1/S", PinTypeModifierFactor, 1},
                                 {&op->FactorSnippet(), "geometryseparatefx/MF2/S", PinTypeModifierFactor, 2}};
  for (const SnippetRow& row : snippets) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.snippet->name, row.name);
    EXPECT_EQ(row.snippet->type, row.type);
    EXPECT_EQ(row.snippet->params_buffer, nullptr) << "no buffer before the first ApplyVariables or Process";
    EXPECT_TRUE(row.snippet->callCode.empty());
  }
  op->ApplyVariables();
  for (const SnippetRow& row : snippets) {
    SCOPED_TRACE(row.name);
    const SnippetTemplate* pair = modifier_snippet_template("geometryseparatefx", row.variant);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(row.snippet->callCode, pair->call);
    EXPECT_EQ(row.snippet->paramsCode, pair->params);
  }
}

// The output follows the source, "Object" and the separation; the unwrap variables
// never rebuild it; export and on-demand come from the frame; without a source the
// output is cleared while the snippets stay; replaced outputs are retired.
TEST_F(SeparateComponent, RebuildsOnItsSourceAndSeparationOnly) {
  auto* op = Make<geometryseparatefx>("S");
  op->ApplyVariables();
  EXPECT_TRUE(op->Published().objects.empty());
  Name(op, "src");
  EXPECT_EQ(OutputCodes(op), (std::vector<uint32_t>{face_code(0, 2), face_code(1, 2), face_code(0, 0)}));
  EXPECT_FALSE(op->OutputMesh()->gpu_allocated);

  op->separation.value[0] = 7.0f;
  op->VariableChanged(&op->separation);
  EXPECT_EQ(OutputCodes(op), (std::vector<uint32_t>{face_code(0, 2), face_code(1, 2), face_code(7, 0)}));

  Object* kept = op->OutputObject();
  for (Cvar* v : {&op->unwrap_factor, &op->face_stretching, &op->unwrap_spacing, &op->face_idx_function,
                  &op->factor_function}) {
    v->value[0] = 2.0f;
    op->VariableChanged(v);
    EXPECT_TRUE(op->VariableResourceReplaced(v, nullptr, nullptr));
  }
  op->Process(nullptr, Timestep{});
  EXPECT_EQ(op->OutputObject(), kept) << "no rebuild";
  EXPECT_TRUE(op->VariableResourceReplaced(&op->ObjectVariable(), nullptr, nullptr));
  EXPECT_NE(op->OutputObject(), kept) << "the replaced Object rebuilds";

  EXPECT_TRUE(op->IsOnDemand());
  EXPECT_FALSE(Registered(&op->Published()));
  op->ExportVariable().value[0] = 1.0f;
  op->ApplyVariables();
  EXPECT_FALSE(op->IsOnDemand());
  EXPECT_EQ(CurrentRegistry->resources.at("geometryseparatefx/S/Object"), &op->Published());
  op->name = "T";
  op->GetResourceName();
  EXPECT_EQ(CurrentRegistry->resources.at("geometryseparatefx/T/Object"), &op->Published());

  entReleaseRetired();
  const int64_t live = geomLiveCount();
  for (int i = 0; i < 50; ++i) op->ApplyVariables();
  entReleaseRetired();
  EXPECT_EQ(geomLiveCount(), live);

  Name(op, "missing");
  EXPECT_TRUE(op->Published().objects.empty());
  EXPECT_EQ(op->OutputObject(), nullptr);
  EXPECT_FALSE(Registered(&op->Published()));
  EXPECT_EQ(op->VertexOutput()->value, &op->VertexSnippet());
  EXPECT_EQ(op->FactorOutput()->value, &op->FactorSnippet());
  EXPECT_FALSE(op->FaceIdxSnippet().callCode.empty()) << "the snippets stay published";
}

// Another operator's output lives on the GPU alone: it is never read, the output is
// cleared and one warning names the component and the reason while it stays the source.
TEST_F(SeparateComponent, AGpuOnlySourceIsRefusedWithOneWarning) {
  auto* mirror = Make<geometrymirrorfx>("M");
  Name(mirror, "src");
  ASSERT_NE(mirror->OutputMesh(), nullptr);
  ASSERT_TRUE(mirror->OutputMesh()->gpu_allocated);
  auto* op = Make<geometryseparatefx>("S");
  Name(op, "src");
  ASSERT_NE(op->OutputObject(), nullptr);

  const std::string warning = "Geometry: Separate \"S\" cannot separate its source: its mesh is generated on the GPU";
  Link(op, mirror->all_outputs.front());
  EXPECT_TRUE(op->Published().objects.empty());
  EXPECT_EQ(op->OutputObject(), nullptr);
  op->ApplyVariables();
  op->InputChanged(op->FindInputPin("obj")->id);
  EXPECT_TRUE(op->Published().objects.empty());
  EXPECT_EQ(Logged(warning), 1u) << log_text();

  // A CPU source in between: separated again; the GPU one back: warned again.
  auto* publisher = new SeparateSourcePublisher("pub", &list_);
  CurrentRoot->AddComponent(publisher);
  Link(op, publisher->out);
  EXPECT_EQ(OutputCodes(op).size(), 3u);
  Link(op, mirror->all_outputs.front());
  EXPECT_EQ(Logged(warning), 2u);
}

// Every variable goes through variables.json and back, the separation's name with both
// percent signs and a negative value as it was.
TEST_F(SeparateComponent, VariablesRoundTripThroughTheFile) {
  auto* op = Make<geometryseparatefx>("Saved");
  op->ExportVariable().value[0] = 1.0f;
  op->ObjectVariable().text = "src";
  op->separation.value[0] = -3.0f;
  op->unwrap_factor.value[0] = 2.5f;
  op->face_stretching.value[0] = 0.25f;
  op->unwrap_spacing.value[0] = 1.5f;
  op->face_idx_function.value[0] = 3.0f;
  op->factor_function.value[0] = 4.0f;
  const std::string path = (dir_ / "variables.json").string();
  ASSERT_TRUE(CvarTreeSave(op->GetVariablesNode(), path));
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("\"Mesh Piece Separation (%%)\""), std::string::npos) << text.str();

  auto* loaded = Make<geometryseparatefx>("Saved");
  ASSERT_NE(CvarTreeLoadFromString(text.str(), CvarTreeTargetNode, loaded->GetVariablesNode(), "variables.json"),
            nullptr);
  loaded->ApplyVariables();
  EXPECT_EQ(loaded->ExportVariable().value[0], 1.0f);
  EXPECT_EQ(loaded->ObjectVariable().text, "src");
  EXPECT_EQ(loaded->separation.value[0], -3.0f);
  EXPECT_EQ(loaded->separation.name, "Mesh Piece Separation (%%)");
  EXPECT_EQ(loaded->unwrap_factor.value[0], 2.5f);
  EXPECT_EQ(loaded->face_stretching.value[0], 0.25f);
  EXPECT_EQ(loaded->unwrap_spacing.value[0], 1.5f);
  EXPECT_EQ(loaded->face_idx_function.value[0], 3.0f);
  EXPECT_EQ(loaded->factor_function.value[0], 4.0f);
  // The negative separation reaches the codes as given.
  EXPECT_EQ(OutputCodes(loaded), (std::vector<uint32_t>{face_code(0, 2), face_code(1, 2), face_code(-3, 0)}));
  const FaceUnwrapFactorParams factor = loaded->FactorParams();
  EXPECT_EQ(factor.modifier_function, 4);
  EXPECT_EQ(factor.unwrap_factor, 2.5f);
  EXPECT_EQ(factor.unwrap_spacing, 1.5f);
  EXPECT_EQ(loaded->FaceIdxParams().modifier_function, 3);
  const FaceUnwrapVertexParams vertex = loaded->VertexParams();
  EXPECT_EQ(vertex.unwrap_factor, 2.5f);
  EXPECT_EQ(vertex.face_stretching, 0.25f);
  EXPECT_EQ(vertex.unwrap_spacing, 1.5f);
  EXPECT_EQ(vertex.pad, 0.0f);
}

}  // namespace
