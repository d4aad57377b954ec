// The built-in mesh generators on the CPU: counts and values at their edge cases, the
// winding of every triangle against the outward direction, the welded cubes' lattice,
// the triangle cloud's generator, and counts too large to hold.
#include "engine/geometry/procedural_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/geometry/geometry.h"
#include "support/mesh_readers.h"
#include "support/scratch_test.h"

namespace {

using namespace meshtest;

// Made on first use: the builtin table lives in another file, whose statics may not be
// constructed yet while this file's are.
const AttributeList& all_attributes() {
  // These five entries are why the refused-count rows further down expect 5 attributes from each
  // generator that is handed this list.
  static const AttributeList all = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                    BuiltinVertexAttributes[VTX_ALBEDO], BuiltinVertexAttributes[VTX_UV0],
                                    BuiltinVertexAttributes[VTX_CUSTOM0]};
  return all;
}

class ProceduralMesh : public testsupport::ScratchTest {
 protected:
  // An error line is recognised by its red colour escape, so the count holds only while each error
  // writes that sequence once and no other log line uses it.
  int ErrorLines() const { return count_of(log_text(), "\x1b[31m"); }
};

// One generator call with the counts it must give. The call is stored as a function so that the
// mesh is built inside the test loop, where a GeometryPtr takes ownership of it at once; check may
// be null when the counts say enough.
struct EdgeRow {
  const char* name;
  std::function<GeometryInformation*()> make;
  uint32_t vertices;
  uint32_t triangles;  // per surface
  uint32_t surfaces;
  // Further checks on the built mesh; failures name the row.
  std::function<void(const GeometryInformation*, const std::string&)> check;
};

// The checks are non-fatal, so a wrong vector reports each component that is off and not just the
// first.
void expect_near3(const Vec3& got, const Vec3& want, const std::string& what, float tolerance = 1e-6f) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << what << " component " << k;
}

// Every triangle of surface 0 has zero area.
void expect_all_degenerate(const GeometryInformation* g, const std::string& row, uint32_t first = 0) {
  const std::vector<float> p = floats_of(g, VTX_COORDS, 3);
  const std::vector<Tri> triangles = triangles_of(g);
  // The length of face_normal serves as the measure of area. A non-zero first skips leading
  // triangles that do have area: the cube with bevel 0 passes 12, two for each of its six faces.
  for (uint32_t t = first; t < triangles.size(); ++t)
    EXPECT_NEAR(length(face_normal(p, triangles[t])), 0.0f, 1e-6f) << row << " triangle " << t;
}

// Each row is built once, put through the checks that hold for every generator, then through its
// own. Rows are independent, but a failed ASSERT ends the whole table.
TEST_F(ProceduralMesh, EdgeCasesAsOneTable) {
  const std::vector<EdgeRow> rows = {
      {"torus 3x3", [] { return geomCreateTorus(all_attributes(), 2.0f, 0.5f, 3, 3); }, 9, 18, 1,
       [](const GeometryInformation* g, const std::string& row) {
         // Vertex 0 sits on the outer rim along +x, at the ring radius plus the tube radius: 2 +
         // 0.5 = 2.5.
         expect_near3(vec3_at(floats_of(g, VTX_COORDS, 3), 0), {2.5f, 0, 0}, row + " vertex 0");
         expect_near3(vec3_at(floats_of(g, VTX_NORMALS, 3), 0), {1, 0, 0}, row + " normal 0");
         const std::vector<float> uv = floats_of(g, VTX_UV0, 2);
         // Three rings of three steps give 9 vertices with no repeated seam, so index 5 is 1 * 3 +
         // 2. The u coordinate is the step over 3 and v the ring over 3, and neither reaches 1.
         EXPECT_FLOAT_EQ(uv[2 * 5], 2.0f / 3.0f) << row << ": vertex 5 is ring 1, step 2";
         EXPECT_FLOAT_EQ(uv[2 * 5 + 1], 1.0f / 3.0f) << row;
       }},
      {"split-faces cube n = 1, size 1", [] { return geomCreateCubeSplitFaces(all_attributes(), 1.0f, 1); }, 24, 12, 1,
       [](const GeometryInformation* g, const std::string& row) {
         expect_near3(vec3_at(floats_of(g, VTX_COORDS, 3), 0), {-0.5f, -0.5f, -0.5f}, row + " vertex 0");
         const std::vector<float> uv = floats_of(g, VTX_UV0, 2);
         // These UVs start at -0.5, unlike those of the welded cubes below, which must stay within
         // 0..1.
         EXPECT_EQ(uv[0], -0.5f) << row;
         EXPECT_EQ(uv[1], -0.5f) << row;
       }},
      {"welded cube n = 1", [] { return geomCreateCube(all_attributes(), 1.0f, 1); }, 8, 12, 1,
       [](const GeometryInformation* g, const std::string& row) {
         // With n = 1 only the 8 corners exist, and the faces share them, so a UV belongs to a
         // corner and not to a face.
         for (float value : floats_of(g, VTX_UV0, 2)) {
           EXPECT_GE(value, 0.0f) << row;
           EXPECT_LE(value, 1.0f) << row;
         }
       }},
      {"welded cube n = 2", [] { return geomCreateCube(all_attributes(), 3.0f, 2); }, 26, 48, 1,
       [](const GeometryInformation* g, const std::string& row) {
         // With n = 2 the lattice has 3 * 3 * 3 = 27 points, and the one in the middle is left
         // out, which gives 26 vertices. Each of the six faces has 2 * 2 cells of two triangles,
         // 48 in all.
         for (float value : floats_of(g, VTX_UV0, 2)) {
           EXPECT_GE(value, 0.0f) << row;
           EXPECT_LE(value, 1.0f) << row;
         }
       }},
      {"Z-separate cube 2/1", [] { return geomCreateCubeZSeparate(all_attributes(), 1.0f, 2, 1); }, 18, 32, 1, nullptr},
      {"bevelled cube n = 1, bevel 0", [] { return geomCreateBeveledCube(all_attributes(), 1.0f, 0.0f, 1); }, 24, 44, 1,
       [](const GeometryInformation* g, const std::string& row) {
         // The 44 triangles are 12 on the faces, 24 in the strips along the twelve edges and 8 at
         // the corners. The face triangles come first in the index order, so the check starts at
         // 12.
         expect_all_degenerate(g, row, 12);  // strips and corners join coincident edges
         const std::vector<float> n = floats_of(g, VTX_NORMALS, 3);
         // The zero-area strips and corners must not disturb the normals, which keep unit length
         // at every vertex.
         for (uint32_t v = 0; v < 24; ++v) EXPECT_NEAR(length(vec3_at(n, v)), 1.0f, 1e-5f) << row << " vertex " << v;
       }},
      {"bevelled cube n = 1, bevel 1", [] { return geomCreateBeveledCube(all_attributes(), 2.0f, 1.0f, 1); }, 24, 44, 1,
       [](const GeometryInformation* g, const std::string& row) {
         const std::vector<float> p = floats_of(g, VTX_COORDS, 3);
         const std::vector<float> n = floats_of(g, VTX_NORMALS, 3);
         for (uint32_t v = 0; v < 24; ++v) {
           // Every face collapses to its centre, one unit out along an axis.
           EXPECT_NEAR(length(vec3_at(p, v)), 1.0f, 1e-6f) << row << " vertex " << v;
           // A face without area has no direction, so its normals must come out as exact zeros;
           // dividing by their zero length would give NaN.
           for (float c : vec3_at(n, v)) EXPECT_EQ(c, 0.0f) << row << " normal of vertex " << v;
         }
       }},
      {"plane XY single-sided n = 1", [] { return geomCreatePlane(all_attributes(), 2.0f, 1, false, 0); }, 4, 2, 1,
       [](const GeometryInformation* g, const std::string& row) {
         // The vertices run along x first and then along y, so index 3 of a 2 x 2 grid is the far
         // corner, half the size out on both axes.
         expect_near3(vec3_at(floats_of(g, VTX_COORDS, 3), 3), {1, 1, 0}, row + " vertex 3");
         expect_near3(vec3_at(floats_of(g, VTX_NORMALS, 3), 3), {0, 0, -1}, row + " normal 3");
       }},
      {"plane XZ double-sided n = 1", [] { return geomCreatePlane(all_attributes(), 2.0f, 1, true, 1); }, 4, 2, 2,
       [](const GeometryInformation* g, const std::string& row) {
         // Index 2 opens the second row: x is back at -1 while z has moved on to 1.
         expect_near3(vec3_at(floats_of(g, VTX_COORDS, 3), 2), {-1, 0, 1}, row + " vertex 2");
         expect_near3(vec3_at(floats_of(g, VTX_NORMALS, 3), 2), {0, 1, 0}, row + " normal 2");
         // Both surfaces index the same 4 vertices. The back is the front with the corner order of
         // each triangle reversed, so {a, b, c} becomes {c, b, a}.
         const std::vector<Tri> front = triangles_of(g, 0), back = triangles_of(g, 1);
         for (size_t t = 0; t < front.size(); ++t)
           EXPECT_EQ(back[t], (Tri{front[t][2], front[t][1], front[t][0]})) << row << " triangle " << t;
       }},
      {"infinite ground plane x = 1", [] { return geomCreateInfiniteGroundPlane(1.0f); }, 8, 8, 1,
       [](const GeometryInformation* g, const std::string& row) { expect_all_degenerate(g, row); }},
      {"triangle cloud of 5", [] { return geomCreateTriangleCloud(3.0f, 0.5f, 5); }, 15, 5, 1, nullptr},
  };
  for (const EdgeRow& row : rows) {
    GeometryPtr g(row.make());
    // Fatal, because everything below reads through the pointer.
    ASSERT_NE(g, nullptr) << row.name;
    EXPECT_EQ(g->vertex_count, row.vertices) << row.name;
    ASSERT_EQ(g->surfaces.size(), row.surfaces) << row.name;
    for (const Surface* s : g->surfaces) EXPECT_EQ(s->triangle_count, row.triangles) << row.name;
    EXPECT_EQ(g->card_count, 1) << row.name;
    EXPECT_EQ(g->creation_value, 1024) << row.name;
    EXPECT_TRUE(g->HasDirtyBuffers()) << row.name << ": a generator flags what it made and does not upload";
    // This reads surface 0 only; the reversed copy in a double-sided plane's back surface is
    // compared in that row's own check.
    for (const Tri& t : triangles_of(g.get()))
      for (uint32_t v : t) EXPECT_LT(v, g->vertex_count) << row.name;
    // Albedo is white wherever the mesh has it; "VTXCustom0" keeps its zeros.
    for (float c : floats_of(g.get(), VTX_ALBEDO, 3)) EXPECT_EQ(c, 1.0f) << row.name;
    // A negative slot means the mesh has no such attribute, as with the triangle cloud, and must
    // not be used as an index.
    if (g->builtin_slots[VTX_CUSTOM0] >= 0) {
      const GpuBuffer* custom = g->attribute_buffers[g->builtin_slots[VTX_CUSTOM0]];
      EXPECT_TRUE(std::all_of(custom->cpu_data.get(), custom->cpu_data.get() + custom->size,
                              [](uint8_t b) { return b == 0; }))
          << row.name;
    }
    // The rows whose triangles have no area are the ones at risk here, since normalising a zero
    // vector yields NaN.
    for (float value : floats_of(g.get(), VTX_NORMALS, 3)) EXPECT_FALSE(std::isnan(value)) << row.name;
    if (row.check) row.check(g.get(), row.name);
  }
  // One check after the loop covers all rows: these inputs are small or degenerate but still
  // accepted, so no generator may log an error.
  EXPECT_EQ(ErrorLines(), 0) << log_text();
}

// Where a point of the mesh should face: which way is out from there.
using Outward = std::function<Vec3(const Vec3& centroid)>;

// For each triangle the face normal is compared with a direction known to point out at its
// centroid. The sign of the dot product then tells the winding, so neither vector needs unit
// length.
TEST_F(ProceduralMesh, EveryTriangleWindsOutward) {
  struct Row {
    const char* name;
    std::function<GeometryInformation*()> make;
    size_t surface;
    Outward outward;
    // A plane's back surface and the ground ring wind against their outward direction.
    bool clockwise;
  };
  // The cubes are centred on the origin and convex, so the centroid itself serves as the outward
  // direction.
  const Outward from_centre = [](const Vec3& c) { return c; };
  const Outward torus_out = [](const Vec3& c) {
    // Finds the point of the tube's centre circle nearest to the centroid and points away from it.
    // The radius 3 has to match the first radius in the torus row, or inner triangles could be
    // judged the wrong way round.
    const float angle = std::atan2(c[2], c[0]);
    return sub(c, Vec3{3.0f * std::cos(angle), 0.0f, 3.0f * std::sin(angle)});
  };
  // The planes pass through the origin, so a direction taken from the centre would lie in the
  // plane and give a dot product of zero; they need a fixed direction instead.
  const Outward minus_z = [](const Vec3&) { return Vec3{0, 0, -1}; };
  const Outward plus_y = [](const Vec3&) { return Vec3{0, 1, 0}; };
  const std::vector<Row> rows = {
      {"torus 7x5", [] { return geomCreateTorus(all_attributes(), 3.0f, 1.0f, 7, 5); }, 0, torus_out, false},
      {"split-faces cube", [] { return geomCreateCubeSplitFaces(all_attributes(), 2.0f, 3); }, 0, from_centre, false},
      {"welded cube", [] { return geomCreateCube(all_attributes(), 2.0f, 3); }, 0, from_centre, false},
      {"Z-separate cube", [] { return geomCreateCubeZSeparate(all_attributes(), 2.0f, 3, 2); }, 0, from_centre, false},
      {"bevelled cube", [] { return geomCreateBeveledCube(all_attributes(), 2.0f, 0.3f, 3); }, 0, from_centre, false},
      {"plane XY front", [] { return geomCreatePlane(all_attributes(), 2.0f, 3, true, 0); }, 0, minus_z, false},
      {"plane XY back", [] { return geomCreatePlane(all_attributes(), 2.0f, 3, true, 0); }, 1, minus_z, true},
      {"plane XZ front", [] { return geomCreatePlane(all_attributes(), 2.0f, 3, true, 1); }, 0, plus_y, false},
      {"plane XZ back", [] { return geomCreatePlane(all_attributes(), 2.0f, 3, true, 1); }, 1, plus_y, true},
      {"ground plane x = 5", [] { return geomCreateInfiniteGroundPlane(5.0f); }, 0, plus_y, true},
  };
  for (const Row& row : rows) {
    GeometryPtr g(row.make());
    ASSERT_NE(g, nullptr) << row.name;
    const std::vector<float> p = floats_of(g.get(), VTX_COORDS, 3);
    const std::vector<Tri> triangles = triangles_of(g.get(), row.surface);
    ASSERT_FALSE(triangles.empty()) << row.name;
    for (size_t t = 0; t < triangles.size(); ++t) {
      const Vec3 n = face_normal(p, triangles[t]);
      // A triangle without area has no winding to test. The inputs avoid that case: the ground
      // plane uses x = 5 here because x = 1 collapses it, as the edge-case table shows.
      ASSERT_GT(length(n), 1e-6f) << row.name << " triangle " << t << " has no area";
      const float side = dot(n, row.outward(centroid(p, triangles[t])));
      if (row.clockwise)
        EXPECT_LT(side, 0.0f) << row.name << " triangle " << t;
      else
        EXPECT_GT(side, 0.0f) << row.name << " triangle " << t;
    }
  }
  // The cloud winds against its own stored normals.
  GeometryPtr cloud(geomCreateTriangleCloud(2.0f, 0.3f, 50));
  const std::vector<float> p = floats_of(cloud.get(), VTX_COORDS, 3);
  const std::vector<float> n = floats_of(cloud.get(), VTX_NORMALS, 3);
  const std::vector<Tri> triangles = triangles_of(cloud.get());
  // The normal of the first corner is enough, since all three corners of a cloud triangle carry
  // the same one.
  for (size_t t = 0; t < triangles.size(); ++t)
    EXPECT_LT(dot(face_normal(p, triangles[t]), vec3_at(n, triangles[t][0])), 0.0f) << "cloud triangle " << t;
}

// In a closed solid, two neighbouring triangles run along their common edge in opposite
// directions. Edges are matched by vertex index alone, so only meshes whose parts share vertices
// belong here; the split-faces cube does not, as each face has vertices of its own.
TEST_F(ProceduralMesh, ClosedSolidsHaveEveryEdgeOnceEachWay) {
  const std::vector<std::pair<const char*, std::function<GeometryInformation*()>>> rows = {
      {"torus", [] { return geomCreateTorus(all_attributes(), 3.0f, 1.0f, 6, 4); }},
      {"welded cube", [] { return geomCreateCube(all_attributes(), 1.0f, 4); }},
      {"Z-separate cube", [] { return geomCreateCubeZSeparate(all_attributes(), 1.0f, 3, 5); }},
      {"bevelled cube", [] { return geomCreateBeveledCube(all_attributes(), 1.0f, 0.25f, 3); }},
  };
  for (const auto& [name, make] : rows) {
    GeometryPtr g(make());
    EXPECT_EQ(open_or_misoriented_edge(triangles_of(g.get())), "") << name;
  }
}

// The lattice point of a welded cube's vertex, from its position.
std::tuple<int, int, int> lattice_point(const Vec3& p, float size, int n, int nz) {
  // Inverts position = i * size / n - size / 2. With size 2 and n = 5, x = -0.6 gives (-0.3 + 0.5)
  // * 5 = 1. Rounding to the nearest integer absorbs the float error, where truncation could drop
  // to the point below.
  return {static_cast<int>(std::lround((p[0] / size + 0.5f) * n)), static_cast<int>(std::lround((p[1] / size + 0.5f) * n)),
          static_cast<int>(std::lround((p[2] / size + 0.5f) * nz))};
}

// Three checks together prove the vertex set exact: every vertex lies on the surface, no two share
// a lattice point, and their number equals that of the surface points.
TEST_F(ProceduralMesh, WeldedCubesHoldEachSurfaceLatticePointOnce) {
  struct Row {
    int n, nz;
    bool separate;
  };
  // The separate rows take nz both below and above n, so a generator that mixed up the two counts
  // would fail.
  for (const Row& row : {Row{1, 1, false}, Row{2, 2, false}, Row{5, 5, false}, Row{3, 1, true}, Row{2, 4, true}}) {
    const std::string name = "n " + std::to_string(row.n) + " nz " + std::to_string(row.nz);
    GeometryPtr g(row.separate ? geomCreateCubeZSeparate(all_attributes(), 2.0f, row.n, row.nz) : geomCreateCube(all_attributes(), 2.0f, row.n));
    const std::vector<float> p = floats_of(g.get(), VTX_COORDS, 3);
    const std::vector<float> uv = floats_of(g.get(), VTX_UV0, 2);
    std::set<std::tuple<int, int, int>> seen;
    for (uint32_t v = 0; v < g->vertex_count; ++v) {
      const Vec3 position = vec3_at(p, v);
      const auto point = lattice_point(position, 2.0f, row.n, row.nz);
      const auto [i, j, k] = point;
      // The rounding in lattice_point would hide a vertex that is off the lattice, so the index is
      // turned back into a coordinate and compared: i = 1 of 5 must lie at 2 / 5 - 1 = -0.6.
      EXPECT_NEAR(position[0], i * 2.0f / row.n - 1.0f, 1e-6f) << name << " vertex " << v;
      EXPECT_NEAR(position[2], k * 2.0f / row.nz - 1.0f, 1e-6f) << name << " vertex " << v;
      EXPECT_TRUE(i == 0 || i == row.n || j == 0 || j == row.n || k == 0 || k == row.nz)
          << name << ": vertex " << v << " is inside the cube";
      // The insert fails when the point is already present, which means two faces did not share a
      // vertex on their common edge or corner.
      EXPECT_TRUE(seen.insert(point).second) << name << ": a second vertex at lattice point " << i << "," << j << "," << k;
      EXPECT_FLOAT_EQ(uv[2 * v], position[0] / 2.0f + 0.5f) << name;
      EXPECT_FLOAT_EQ(uv[2 * v + 1], position[1] / 2.0f + 0.5f) << name;
    }
    // All lattice points minus the inner ones. For n = 5 and nz = 5 that is 216 - 64 = 152; for n
    // = 3 and nz = 1 it is 32 - 0, as a single layer of cells has no inner points.
    const size_t surface_points = size_t(row.n + 1) * (row.n + 1) * (row.nz + 1) - size_t(row.n - 1) * (row.n - 1) * (row.nz - 1);
    EXPECT_EQ(seen.size(), surface_points) << name;
    // A wrong index at a shared edge can repeat a corner, which would leave a triangle without
    // area that the point count does not reveal.
    for (const Tri& t : triangles_of(g.get()))
      EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) << name;
  }
}

// A triangle as its corner positions, turned so the smallest corner comes first.
using PositionTriangle = std::array<Vec3, 3>;
// Describes a mesh without its vertex numbering, so two meshes that number their vertices or order
// their triangles differently can still compare equal. A multiset keeps duplicates, so a triangle
// drawn twice is noticed.
std::multiset<PositionTriangle> position_triangles(const GeometryInformation* g) {
  const std::vector<float> p = floats_of(g, VTX_COORDS, 3);
  std::multiset<PositionTriangle> out;
  for (const Tri& t : triangles_of(g)) {
    PositionTriangle corners = {vec3_at(p, t[0]), vec3_at(p, t[1]), vec3_at(p, t[2])};
    // Turning the corners keeps their cyclic order, and with it the winding: (C, A, B) becomes (A,
    // B, C), but the reversed (C, B, A) becomes (A, C, B) and stays different.
    std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()), corners.end());
    out.insert(corners);
  }
  return out;
}

TEST_F(ProceduralMesh, ZSeparateCubeWithEqualCountsIsTheWeldedCube) {
  GeometryPtr welded(geomCreateCube(all_attributes(), 1.5f, 3));
  GeometryPtr separate(geomCreateCubeZSeparate(all_attributes(), 1.5f, 3, 3));
  EXPECT_EQ(separate->vertex_count, welded->vertex_count);
  // The positions are compared without tolerance, so both generators have to arrive at exactly the
  // same floats for each lattice point.
  EXPECT_EQ(position_triangles(separate.get()), position_triangles(welded.get()));
}

// Pins down the order in which the faces are stored. The two generators differ in it: x = -s/2 and
// x = +s/2 trade places.
TEST_F(ProceduralMesh, CubeFacesLieWhereTheirTablesPutThem) {
  // Split faces: z = -s/2, x = -s/2, z = +s/2, x = +s/2, y = -s/2, y = +s/2.
  // Bevelled: z = -s/2, x = +s/2, z = +s/2, x = -s/2, y = -s/2, y = +s/2.
  struct Face {
    int axis;
    float side;
  };
  const Face split[6] = {{2, -1}, {0, -1}, {2, 1}, {0, 1}, {1, -1}, {1, 1}};
  const Face bevelled[6] = {{2, -1}, {0, 1}, {2, 1}, {0, -1}, {1, -1}, {1, 1}};
  const int n = 2;
  const uint32_t per_face = (n + 1) * (n + 1);
  GeometryPtr a(geomCreateCubeSplitFaces(all_attributes(), 4.0f, n));
  GeometryPtr b(geomCreateBeveledCube(all_attributes(), 4.0f, 0.5f, n));
  // The face arrays decay to pointers inside the tuples, which gives both tuples the same type, as
  // the braced list requires.
  for (auto [g, faces, name] : {std::tuple{a.get(), split, "split"}, std::tuple{b.get(), bevelled, "bevelled"}}) {
    const std::vector<float> p = floats_of(g, VTX_COORDS, 3);
    const std::vector<float> normals = floats_of(g, VTX_NORMALS, 3);
    for (uint32_t v = 0; v < g->vertex_count; ++v) {
      // Each face owns 9 consecutive vertices, so v / 9 is its number. Neither cube has vertices
      // beyond its six faces, as the bevel strips reuse those of the faces; with more, this index
      // would run past the table.
      const Face face = faces[v / per_face];
      EXPECT_NEAR(p[3 * v + face.axis], 2.0f * face.side, 1e-5f) << name << " vertex " << v;
      // Face normals stay flat: the strips came after them.
      EXPECT_NEAR(normals[3 * v + face.axis], face.side, 1e-5f) << name << " normal of vertex " << v;
    }
  }
  // The bevelled cube's faces shrink to (1 - bevel) s = 2: the UVs (the XY projection
  // over the size, plus 0.5) of face 0 span 0.25..0.75; faces at x = +-s/2 reach u = 0, 1.
  const std::vector<float> uv = floats_of(b.get(), VTX_UV0, 2);
  // There are two floats per vertex, so the UVs of face 0 end at 2 * 9 = 18, which is also where
  // face 1 begins.
  const auto face0 = uv.begin() + 2 * per_face;
  EXPECT_FLOAT_EQ(*std::min_element(uv.begin(), face0), 0.25f);
  EXPECT_FLOAT_EQ(*std::max_element(uv.begin(), face0), 0.75f);
  EXPECT_FLOAT_EQ(uv[2 * per_face], 1.0f) << "face 1 lies at x = +s/2";
}

TEST_F(ProceduralMesh, TorusNormalsPointFromTheTubeCentre) {
  const float r1 = 3.0f, r2 = 0.75f;
  GeometryPtr g(geomCreateTorus(all_attributes(), r1, r2, 8, 6));
  const std::vector<float> p = floats_of(g.get(), VTX_COORDS, 3);
  const std::vector<float> n = floats_of(g.get(), VTX_NORMALS, 3);
  for (uint32_t v = 0; v < g->vertex_count; ++v) {
    const Vec3 position = vec3_at(p, v);
    // The angle around the y axis can be read from the position only because the tube radius 0.75
    // is smaller than the ring radius 3, so no vertex reaches or crosses the axis.
    const float angle = std::atan2(position[2], position[0]);
    const Vec3 from_centre = sub(position, Vec3{r1 * std::cos(angle), 0.0f, r1 * std::sin(angle)});
    EXPECT_NEAR(length(from_centre), r2, 1e-5f) << "vertex " << v;
    // The vector from the tube centre has length r2, so dividing by r2 makes it the unit normal.
    const Vec3 expected = {from_centre[0] / r2, from_centre[1] / r2, from_centre[2] / r2};
    expect_near3(vec3_at(n, v), expected, "normal of vertex " + std::to_string(v), 1e-5f);
  }
}

TEST_F(ProceduralMesh, TriangleCloudIsReseededAndBounded) {
  const float a = 2.0f, b = 0.6f;
  GeometryPtr first(geomCreateTriangleCloud(a, b, 200));
  GeometryPtr other(geomCreateTriangleCloud(a, b, 3));  // moves the generator between the two
  GeometryPtr second(geomCreateTriangleCloud(a, b, 200));
  // Compared exactly: equal arguments must give the same floats, whatever was generated in
  // between.
  EXPECT_EQ(floats_of(first.get(), VTX_COORDS, 3), floats_of(second.get(), VTX_COORDS, 3));
  EXPECT_EQ(floats_of(first.get(), VTX_NORMALS, 3), floats_of(second.get(), VTX_NORMALS, 3));
  const std::vector<float> first_positions = floats_of(first.get(), VTX_COORDS, 3);
  // Three triangles of three corners with three floats each make 27 values. The prefix matches
  // only if each triangle takes the same draws however many triangles are asked for.
  EXPECT_EQ(floats_of(other.get(), VTX_COORDS, 3),
            std::vector<float>(first_positions.begin(), first_positions.begin() + 27))
      << "a shorter cloud is the start of a longer one";
  // The cloud has positions and normals only, and its slots for the other builtins hold -1.
  EXPECT_EQ(first->attributes.size(), 2u);
  EXPECT_EQ(first->builtin_slots[VTX_ALBEDO], -1);
  EXPECT_EQ(first->builtin_slots[VTX_UV0], -1);

  const std::vector<float> p = floats_of(first.get(), VTX_COORDS, 3);
  const std::vector<float> n = floats_of(first.get(), VTX_NORMALS, 3);
  float farthest = 0.0f;
  std::set<float> distinct_x;
  for (uint32_t v = 0; v < first->vertex_count; ++v) {
    farthest = std::max(farthest, length(vec3_at(p, v)));
    distinct_x.insert(p[3 * v]);
    // The stored normal is not of unit length: with b = 0.6 it measures 0.36.
    EXPECT_NEAR(length(vec3_at(n, v)), b * b, 1e-5f) << "vertex " << v << ": normals keep the length b^2";
  }
  // Half the diagonal of a square with side b is the most a corner may add to an offset on the
  // edge of the ball: 2 + 0.6 / 1.414 is about 2.424.
  EXPECT_LE(farthest, a + b / std::sqrt(2.0f) + 1e-5f);
  EXPECT_GT(farthest, a * 0.5f) << "the offsets spread over the ball";
  // Out of 600 vertices, more than 500 different x values rule out a generator that gets stuck or
  // soon repeats.
  EXPECT_GT(distinct_x.size(), 500u);
  for (uint32_t t = 0; t < 200; ++t) {
    // The three corners of a triangle share their normal.
    EXPECT_EQ(vec3_at(n, 3 * t), vec3_at(n, 3 * t + 2)) << "triangle " << t;
    EXPECT_NEAR(length(sub(vec3_at(p, 3 * t), vec3_at(p, 3 * t + 1))), b, 1e-5f) << "triangle " << t;
  }

  // With b = 0 the three corners coincide and the normal length b^2 is 0. That is valid input, so
  // the normals are plain zeros and no error is logged.
  GeometryPtr flat(geomCreateTriangleCloud(a, 0.0f, 10));
  for (float value : floats_of(flat.get(), VTX_NORMALS, 3)) EXPECT_EQ(value, 0.0f);
  EXPECT_EQ(ErrorLines(), 0) << log_text();
}

TEST_F(ProceduralMesh, TriangleCloudFollowsItsGenerator) {
  // The first triangle by hand: six steps of the 96-bit xorshift from its fixed seed.
  uint32_t x = 0x6bf7ff0u, y = 0xf178aeb0u, z = 0x1c59d5d5u;
  // One step shifts the three words along by one and mixes the oldest into the new z, which is
  // also the value drawn. The order of the assignments matters, as x and y already hold the later
  // words when z is formed.
  const auto next = [&] {
    uint32_t t = x ^ (x << 16);
    t ^= t >> 5;
    t ^= t << 1;
    x = y;
    y = z;
    z = t ^ x ^ y;
    return z;
  };
  uint32_t r[6];
  for (uint32_t& value : r) value = next();
  const float a = 1.5f;
  // Maps the low 15 bits onto -a..a: 0 gives -1.5, 32767 gives 1.5, and the higher bits are
  // ignored.
  const auto g = [a](uint32_t value) { return static_cast<float>(value & 0x7fffu) / 32767.0f * (2.0f * a) - a; };
  // The offset takes the last three of the six draws in reverse, the sixth for x and the fourth
  // for z. The first three do not matter here, as a triangle of size 0 looks the same however it
  // is turned.
  Vec3 o = {g(r[5]), g(r[4]), g(r[3])};
  // An offset in the cube but outside the ball is pulled back onto the ball's surface. The length
  // is rebuilt from the draws on each pass because the loop overwrites o, whose own length changes
  // after the first component.
  if (length(o) > a)
    for (float& c : o) c = c * a / length(Vec3{g(r[5]), g(r[4]), g(r[3])});
  GeometryPtr cloud(geomCreateTriangleCloud(a, 0.0f, 1));  // points collapse onto the offset
  const std::vector<float> p = floats_of(cloud.get(), VTX_COORDS, 3);
  for (uint32_t v = 0; v < 3; ++v) expect_near3(vec3_at(p, v), o, "vertex " + std::to_string(v), 1e-6f);
  // The corners are indexed backwards, which is why the winding test finds cloud triangles facing
  // against their normals.
  EXPECT_EQ(triangles_of(cloud.get())[0], (Tri{2, 1, 0}));
}

TEST_F(ProceduralMesh, GivenListIsKeptAndOnlyItsBuiltinsWritten) {
  const AttributeList coords_only = {BuiltinVertexAttributes[VTX_COORDS]};
  GeometryPtr bare(geomCreateTorus(coords_only, 1.0f, 0.25f, 4, 4));
  ASSERT_EQ(bare->attributes.size(), 1u);
  EXPECT_EQ(bare->vertex_count, 16u);
  EXPECT_FALSE(geomHasAttribute(bare.get(), VTX_NORMALS));
  EXPECT_TRUE(geomHasAttribute(bare.get(), VTX_COORDS));

  // The second entry has a name of its own that matches no builtin, so the mesh must report it as
  // a custom attribute while the plane still fills in the coordinates.
  const AttributeList with_custom = {BuiltinVertexAttributes[VTX_COORDS], {8, 1, 1, "VTXMaterialId"}};
  GeometryPtr custom(geomCreatePlane(with_custom, 1.0f, 2, false, 0));
  EXPECT_TRUE(geomHasAttribute(custom.get(), VTX_CUSTOM_ATTRIBUTE));
  EXPECT_FALSE(geomHasAttribute(custom.get(), VTX_UV0));
  // A null mesh is a valid question and simply has no attributes.
  EXPECT_FALSE(geomHasAttribute(nullptr, VTX_COORDS));

  // The ground plane ignores the caller's choice and uses its own list.
  GeometryPtr ground(geomCreateInfiniteGroundPlane(3.0f));
  // Fatal, because the next lines index three entries.
  ASSERT_EQ(ground->attributes.size(), 3u);
  EXPECT_EQ(ground->attributes[0].name, "VTXCoords");
  EXPECT_EQ(ground->attributes[1].name, "VTXNormals");
  EXPECT_EQ(ground->attributes[2].name, "VTXAlbedo");
  expect_near3(vec3_at(floats_of(ground.get(), VTX_COORDS, 3), 6), {3, 0, 3}, "ground vertex 6");
  EXPECT_EQ(ErrorLines(), 0) << log_text();
}

// Refused counts give an empty mesh and one error line of the generator's own, or, for a
// caller that passes a MeshRefusal, no line and the reason there.
TEST_F(ProceduralMesh, CountsTooLargeToHoldGiveAnEmptyMeshAndOneError) {
  using Make = std::function<GeometryInformation*(MeshRefusal*)>;
  // The expected surfaces and attributes describe the empty mesh: a refused call still returns the
  // layout that was asked for, such as two surfaces for a double-sided plane, just without
  // vertices or triangles.
  struct Row {
    const char* name;
    Make make;
    uint32_t surfaces;
    size_t attributes;
    const char* reason;  // what a caller's MeshRefusal holds
  };
  // The counts in the reasons are the true ones, worked out in 64 bits: the split cube with n =
  // 30000 has 6 * 30001^2 = 5400360006 vertices. For n = 2^31 - 1 even 64 bits overflow, as 6 *
  // 2^62 exceeds 2^64, so the count stops at the largest value and reads "at least".
  const std::vector<Row> rows = {
      // 36 n^2 indices pass 2^32 above n = 10,922; the vertex count passes it at 26,755.
      {"split-faces cube n = 30000", [](MeshRefusal* r) { return geomCreateCubeSplitFaces(all_attributes(), 1.0f, 30000, r); }, 1, 5,
       "5400360006 vertices and 10800000000 triangles cannot be held"},
      {"split-faces cube n = 11000 (index bytes)", [](MeshRefusal* r) { return geomCreateCubeSplitFaces(all_attributes(), 1.0f, 11000, r); }, 1, 5,
       "726132006 vertices and 1452000000 triangles cannot be held"},
      {"split-faces cube n = 2^31 - 1", [](MeshRefusal* r) { return geomCreateCubeSplitFaces(all_attributes(), 1.0f, 2147483647, r); }, 1, 5,
       "at least 18446744073709551615 vertices and at least 18446744073709551615 triangles cannot be held"},
      {"welded cube n = 30000", [](MeshRefusal* r) { return geomCreateCube(all_attributes(), 1.0f, 30000, r); }, 1, 5,
       "5400000002 vertices and 10800000000 triangles cannot be held"},
      // The largest count the primitive renderer passes its cubes.
      {"welded cube n = 5000", [](MeshRefusal* r) { return geomCreateCube(all_attributes(), 1.0f, 5000, r); }, 1, 5,
       "150000002 vertices and 300000000 triangles cannot be held"},
      {"Z-separate cube 40000/40000", [](MeshRefusal* r) { return geomCreateCubeZSeparate(all_attributes(), 1.0f, 40000, 40000, r); }, 1, 5,
       "9600000002 vertices and 19200000000 triangles cannot be held"},
      {"bevelled cube n = 30000", [](MeshRefusal* r) { return geomCreateBeveledCube(all_attributes(), 1.0f, 0.1f, 30000, r); }, 1, 5,
       "5400360006 vertices and 10800720008 triangles cannot be held"},
      {"bevelled cube n = 5000", [](MeshRefusal* r) { return geomCreateBeveledCube(all_attributes(), 1.0f, 0.1f, 5000, r); }, 1, 5,
       "150060006 vertices and 300120008 triangles cannot be held"},
      {"torus 70000 x 70000", [](MeshRefusal* r) { return geomCreateTorus(all_attributes(), 1.0f, 0.5f, 70000, 70000, r); }, 1, 5,
       "4900000000 vertices and 9800000000 triangles cannot be held"},
      {"double-sided plane n = 70000", [](MeshRefusal* r) { return geomCreatePlane(all_attributes(), 1.0f, 70000, true, 1, r); }, 2, 5,
       "4900140001 vertices and 9800000000 triangles cannot be held"},
      {"plane n = 20000 (attribute bytes)", [](MeshRefusal* r) { return geomCreatePlane(all_attributes(), 1.0f, 20000, false, 0, r); }, 1, 5,
       "400040001 vertices and 800000000 triangles cannot be held"},
      {"triangle cloud of 2e9", [](MeshRefusal* r) { return geomCreateTriangleCloud(1.0f, 0.1f, 2000000000, r); }, 1, 2,
       "6000000000 vertices and 2000000000 triangles cannot be held"},
      {"torus with no rings", [](MeshRefusal* r) { return geomCreateTorus(all_attributes(), 1.0f, 0.5f, 0, 3, r); }, 1, 5,
       "a count of 0 is below 1"},
      {"plane with n = -4", [](MeshRefusal* r) { return geomCreatePlane(all_attributes(), 1.0f, -4, true, 0, r); }, 2, 5,
       "a count of -4 is below 1"},
      {"cloud of -1", [](MeshRefusal* r) { return geomCreateTriangleCloud(1.0f, 0.1f, -1, r); }, 1, 2,
       "a count of -1 is below 1"},
  };
  for (const Row& row : rows) {
    // Each row runs twice, first with a null pointer so that the generator logs the refusal
    // itself, then with a MeshRefusal that receives it instead.
    for (const bool own_words : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (own_words ? ", reported by the caller" : ""));
      // Each run starts from an empty log; otherwise the lines of earlier runs would be counted
      // again.
      log_reset_for_tests();
      std::filesystem::remove(dir_ / "app_log.txt");
      // Created anew for each run, so that refused is still false at the end of a run in which the
      // generator was not given it.
      MeshRefusal refusal;
      GeometryPtr g(row.make(own_words ? &refusal : nullptr));
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->vertex_count, 0u);
      EXPECT_EQ(g->surfaces.size(), row.surfaces);
      for (const Surface* s : g->surfaces) EXPECT_EQ(s->triangle_count, 0u);
      EXPECT_EQ(g->attributes.size(), row.attributes);
      EXPECT_EQ(ErrorLines(), own_words ? 0 : 1) << log_text();
      EXPECT_EQ(refusal.refused, own_words);
      if (!own_words) continue;
      EXPECT_EQ(refusal.reason, row.reason);
      // The two kinds of refusal are told apart by their wording: a count below 1 is not out of
      // range, whereas one too large to hold is. Rewording the reason without "below" would break
      // this check.
      EXPECT_EQ(refusal.out_of_range, refusal.reason.find("below") == std::string::npos);
    }
  }
}

}  // namespace
