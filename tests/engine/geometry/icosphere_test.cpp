// The icosphere, the grid weld and the conversion of a TriangleMesh into a geometry, on
// the CPU: counts, positions, windings and the exact welded point order.
#include "engine/geometry/icosphere.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/mesh_weld.h"
#include "engine/geometry/triangle_mesh.h"
#include "support/scratch_test.h"

namespace {

using Floats = std::vector<float>;
using Words = std::vector<uint32_t>;

// Gives the mesh back through meshDestroy instead of delete. unique_ptr skips the deleter for a
// null pointer, so the result of a maker that refused can be held in a MeshPtr too.
struct MeshDeleter {
  void operator()(TriangleMesh* mesh) const { meshDestroy(mesh); }
};
using MeshPtr = std::unique_ptr<TriangleMesh, MeshDeleter>;

// Builds a mesh from flat lists, three floats to a point and three indices to a triangle: 12
// floats and 6 indices give 4 points and 2 triangles. The indices are not checked, which lets
// tests build broken meshes.
MeshPtr make_mesh(const Floats& positions, const Words& triangles) {
  MeshPtr mesh(meshCreate(static_cast<int32_t>(positions.size() / 3), static_cast<int32_t>(triangles.size() / 3)));
  if (!mesh) return nullptr;
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
  if (!positions.empty()) std::memcpy(mesh->positions, positions.data(), positions.size() * 4);
  if (!triangles.empty()) std::memcpy(mesh->triangles, triangles.data(), triangles.size() * 4);
  return mesh;
}

// Copies the points out, so that a snapshot can be compared after the mesh has changed. The count
// is widened before the multiplication, which keeps the product out of 32-bit range.
Floats positions_of(const TriangleMesh& mesh) {
  return Floats(mesh.positions, mesh.positions + 3 * static_cast<size_t>(mesh.point_count));
}
// Needs a triangle array. After meshUnweld the pointer is null while the count is not, so this is
// for indexed meshes.
Words triangles_of(const TriangleMesh& mesh) {
  return Words(mesh.triangles, mesh.triangles + 3 * static_cast<size_t>(mesh.triangle_count));
}

float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Follows a sphere through its making: the icosahedron table, unwelding and splitting, then the
// finished sphere. The weld is then tested as a whole through meshWeld and by its steps,
// meshWeldCell, meshSortPointsByCell and meshWeldPoints, with the last held against a plain full
// scan.
class Icosphere : public testsupport::ScratchTest {};

TEST_F(Icosphere, IcosahedronIsTheTable) {
  MeshPtr mesh(meshCreateIcosahedron());
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->point_count, 12);
  ASSERT_EQ(mesh->triangle_count, 20);
  EXPECT_EQ(mesh->normals, nullptr);
  // Point 3 starts at float 9 of the position array.
  const float p3[3] = {-0.724f, 0.526f, 0.447f};
  EXPECT_EQ(Floats(mesh->positions + 9, mesh->positions + 12), Floats(p3, p3 + 3));
  const Words first = {0, 1, 2, 0, 2, 3};
  const Words last = {9, 10, 5, 10, 6, 1};
  EXPECT_EQ(Words(mesh->triangles, mesh->triangles + 6), first);
  // Triangle t starts at index 3 t, so 54 to 59 are the last two of the twenty.
  EXPECT_EQ(Words(mesh->triangles + 54, mesh->triangles + 60), last);
}

TEST_F(Icosphere, SubdivisionSplitsUnweldedTrianglesInFour) {
  // Triangle (3, 3, 3) is degenerate on purpose: unwelding gives each corner its own point, so
  // point 3 appears three times and 2 triangles become 6 points.
  MeshPtr mesh(make_mesh({0, 0, 0, 4, 0, 0, 0, 4, 0, 9, 9, 9}, {0, 1, 2, 3, 3, 3}));
  ASSERT_NE(mesh, nullptr);
  ASSERT_TRUE(meshUnweld(mesh.get()));
  EXPECT_EQ(mesh->point_count, 6);
  // From here the indices are implied: triangle t is made of points 3 t to 3 t + 2.
  EXPECT_EQ(mesh->triangles, nullptr);
  EXPECT_EQ(positions_of(*mesh), (Floats{0, 0, 0, 4, 0, 0, 0, 4, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
  ASSERT_TRUE(meshSubdivide(mesh.get()));
  // Each triangle gives four, still unshared: 2 x 4 x 3 = 24 points.
  EXPECT_EQ(mesh->point_count, 24);
  EXPECT_EQ(mesh->triangle_count, 8);
  // ab, bc, ac, a, ab, ac, ab, b, bc, ac, bc, c
  const Floats a = {0, 0, 0}, b = {4, 0, 0}, c = {0, 4, 0}, ab = {2, 0, 0}, bc = {2, 2, 0}, ac = {0, 2, 0};
  // The middle triangle comes first, then the ones at a, b and c, all wound like the source. The
  // order matters because the comparison is float by float.
  Floats expected;
  for (const Floats* p : {&ab, &bc, &ac, &a, &ab, &ac, &ab, &b, &bc, &ac, &bc, &c})
    expected.insert(expected.end(), p->begin(), p->end());
  // The first 36 floats are the 12 points made from triangle 0; the degenerate triangle's follow
  // and are not compared.
  EXPECT_EQ(Floats(mesh->positions, mesh->positions + 36), expected);

  // A welded mesh cannot be subdivided: refused, logged, unchanged.
  MeshPtr welded(make_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 2, 1, 3}));
  // Two unwelded triangles would have 6 points. These have 4 because they share an edge, and that
  // gives the mesh away as welded.
  EXPECT_FALSE(meshSubdivide(welded.get()));
  EXPECT_EQ(welded->point_count, 4);
  EXPECT_TRUE(logged("Only an unwelded mesh can be subdivided (4 points, 2 triangles)"));
}

// 10 x 4^n + 2 points on the unit sphere, 20 x 4^n triangles wound counter-clockwise
// from outside, unit normals pointing out, no repeated index and no repeated triangle.
TEST_F(Icosphere, SubdividedSpheresAreWeldedWhole) {
  // For example, two subdivisions give 10 x 16 + 2 = 162 points and 20 x 16 = 320 triangles. The
  // row with -2 shows that a negative count acts as zero.
  struct Row {
    int32_t subdivisions;
    int32_t points;
    int32_t triangles;
  } rows[] = {{0, 12, 20}, {1, 42, 80}, {2, 162, 320}, {3, 642, 1280}, {-2, 12, 20}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.subdivisions);
    MeshPtr mesh(meshCreateIcoSphere(row.subdivisions));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->point_count, row.points);
    ASSERT_EQ(mesh->triangle_count, row.triangles);
    ASSERT_NE(mesh->normals, nullptr);
    for (int32_t p = 0; p < mesh->point_count; ++p) {
      const float* position = mesh->positions + 3 * p;
      const float* normal = mesh->normals + 3 * p;
      // The table's three decimals are not this close to the sphere: its point 3 has length
      // 1.0003. The row with zero subdivisions therefore passes only if the points are scaled to
      // unit length there too.
      EXPECT_NEAR(std::sqrt(dot(position, position)), 1.0f, 2e-5f) << "point " << p;
      EXPECT_NEAR(std::sqrt(dot(normal, normal)), 1.0f, 1e-5f) << "point " << p;
      // The normals come from the faces around a point, not from its position, so they may lean a
      // little: 0.95 allows about 18 degrees.
      EXPECT_GT(dot(normal, position), 0.95f) << "point " << p;
    }
    std::set<std::array<uint32_t, 3>> distinct;
    for (int32_t t = 0; t < mesh->triangle_count; ++t) {
      const uint32_t* i = mesh->triangles + 3 * t;
      // Checked before the cross product below, which would be zero for a triangle with a repeated
      // index.
      ASSERT_TRUE(i[0] != i[1] && i[1] != i[2] && i[0] != i[2]) << "triangle " << t;
      // Sorted, a triangle listed again with another first corner or the opposite winding gives
      // the same key and leaves the set too small.
      std::array<uint32_t, 3> sorted = {i[0], i[1], i[2]};
      std::sort(sorted.begin(), sorted.end());
      distinct.insert(sorted);
      const float* p0 = mesh->positions + 3 * i[0];
      const float* p1 = mesh->positions + 3 * i[1];
      const float* p2 = mesh->positions + 3 * i[2];
      const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
      // The cross product of the edges points to the side from which the corners run
      // counter-clockwise. The sphere is centred on the origin, so for an outward face it has a
      // positive dot product with any corner.
      const float face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
      EXPECT_GT(dot(face, p0), 0.0f) << "triangle " << t << " faces inwards";
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(row.triangles));
  }
}

// Points in distinct cells come back in cell order (points sharing a cell in their
// own order), with the triangles remapped to them.
TEST_F(Icosphere, WeldWithoutCoincidentPointsSortsByCell) {
  // Bounds 0 to 1 on every axis: grid cells (0,0,0) for points 1, 4 and 5, x = 31 for
  // point 2, y = 31 for point 3, and the far corner for point 0.
  const Floats positions = {1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.01f, 0, 0, 0.02f, 0, 0};
  // The cell index is x + 32 y + 1024 z, so point 3 with y = 31 lands in cell 992 and point 0 in
  // 31 + 992 + 31744 = 32767.
  MeshPtr mesh(make_mesh(positions, {0, 1, 2, 0, 2, 3, 4, 5, 3}));
  ASSERT_NE(mesh, nullptr);
  MeshPtr welded(meshWeld(mesh.get(), 0.01f));
  ASSERT_NE(welded, nullptr);
  ASSERT_EQ(welded->point_count, 6);
  // Old 1, 4, 5 (cell 0), 2 (cell 31), 3 (cell 992), 0 (cell 32767).
  const Floats expected = {0, 0, 0, 0.01f, 0, 0, 0.02f, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1};
  const Floats got = positions_of(*welded);
  // The points go to grid space and back, so they return within rounding instead of bit for bit.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-6f) << "float " << i;
  // Point 0 moved to place 5, 1 to 0, 2 to 3, 3 to 4, 4 to 1 and 5 to 2: triangle (0, 1, 2) reads
  // (5, 0, 3).
  EXPECT_EQ(triangles_of(*welded), (Words{5, 0, 3, 5, 3, 4, 1, 2, 4}));
  EXPECT_EQ(positions_of(*mesh), positions) << "the source mesh stays as it was";
}

TEST_F(Icosphere, WeldMergesCoincidentPointsAndDropsCollapsedTriangles) {
  // Two triangles sharing an edge, unwelded, in the plane x = 5: that axis has no extent
  // and keeps scale 1, and its coordinate comes back exactly.
  const Floats positions = {5, 0, 0, 5, 2, 0, 5, 0, 3, 5, 2, 0, 5, 2, 3, 5, 0, 3};
  MeshPtr flat(make_mesh(positions, {0, 1, 2, 3, 4, 5}));
  MeshPtr welded(meshWeld(flat.get(), 0.01f));
  ASSERT_NE(welded, nullptr);
  // Points 1 and 3 coincide, and so do 2 and 5, which leaves four of the six.
  EXPECT_EQ(welded->point_count, 4);
  EXPECT_EQ(welded->triangle_count, 2);
  // Cells: (0,0,0) -> 0, (0,2,0) y = 31, (0,0,3) z = 31, (0,2,3) both.
  const Floats expected = {5, 0, 0, 5, 2, 0, 5, 0, 3, 5, 2, 3};
  const Floats got = positions_of(*welded);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-6f) << "float " << i;
  for (int32_t p = 0; p < welded->point_count; ++p) EXPECT_EQ(welded->positions[3 * p], 5.0f);
  // Corner 3 now names point 1 and corner 5 point 2, while old point 4 becomes 3, so the second
  // triangle reads (1, 3, 2) with its winding kept.
  EXPECT_EQ(triangles_of(*welded), (Words{0, 1, 2, 1, 3, 2}));

  // A sliver whose two corners merge collapses and is dropped; the other triangle stays.
  MeshPtr sliver(make_mesh({0, 0, 0, 1, 0, 0, 1, 0.0001f, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 3}));
  MeshPtr cleaned(meshWeld(sliver.get(), 0.01f));
  ASSERT_NE(cleaned, nullptr);
  EXPECT_EQ(cleaned->point_count, 3);
  EXPECT_EQ(cleaned->triangle_count, 1);
}

// Cells are clamped to the grid: a coordinate outside it, infinite or NaN, and any
// epsilon stay inside the 32768-entry tables (the sanitizer build watches the reads).
TEST_F(Icosphere, CellsStayOnTheGrid) {
  // Fractions are cut off: (1.9, 2.9, 3.9) is cell (1, 2, 3), index 1 + 32 x (2 + 32 x 3) = 3137.
  // On each axis, what lies below the grid goes to 0, what lies above to 31, and NaN to 0.
  struct Row {
    float p[3];
    int32_t cell;
  } rows[] = {
      {{0, 0, 0}, 0},           {{1.9f, 2.9f, 3.9f}, 1 + 32 * (2 + 32 * 3)},
      {{31, 31, 31}, 32767},    {{31.5f, 0, 0}, 31},
      {{40, 0, 0}, 31},         {{-3, 0, 0}, 0},
      {{-0.5f, 0, 0}, 0},       {{NAN, NAN, NAN}, 0},
      {{INFINITY, 0, 0}, 31},   {{-INFINITY, 0, 0}, 0},
      {{0, 1e30f, 0}, 31 * 32}, {{0, 0, 32}, 31 * 1024},
  };
  for (const Row& row : rows)
    EXPECT_EQ(meshWeldCell(row.p), row.cell) << row.p[0] << " " << row.p[1] << " " << row.p[2];
}

TEST_F(Icosphere, WeldAcceptsAnyEpsilonAndNanPoints) {
  MeshPtr sphere(meshCreateIcoSphere(1));
  ASSERT_NE(sphere, nullptr);
  struct Row {
    float epsilon;
    bool too_large;  // more than eight cells in some neighbourhood
  } rows[] = {{1.0f, false}, {40.0f, true}, {1e30f, true}, {-1.0f, false}, {NAN, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.epsilon);
    // The output is fetched before the first ASSERT, because gtest allows one stdout capture at a
    // time and an early return in between would leave it open.
    testing::internal::CaptureStdout();
    MeshPtr welded(meshWeld(sphere.get(), row.epsilon));
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(welded, nullptr);
    EXPECT_GE(welded->point_count, 1);
    // Such epsilons have no exact count to compare with; what must hold is that at least one point
    // is left, none are invented and the triangles name points that exist.
    EXPECT_LE(welded->point_count, sphere->point_count);
    EXPECT_EQ(printed.find("Epsilon value is too large.\n") != std::string::npos, row.too_large) << printed;
    for (int32_t t = 0; t < welded->triangle_count * 3; ++t)
      ASSERT_LT(welded->triangles[t], static_cast<uint32_t>(welded->point_count));
  }
  EXPECT_FALSE(logged("Epsilon")) << "the weld's warning goes to standard output only";

  // A NaN point merges with nothing; the others weld as before.
  MeshPtr mesh(make_mesh({0, 0, 0, 1, 0, 0, NAN, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3, 2, 4, 5}));
  MeshPtr welded(meshWeld(mesh.get(), 0.01f));
  ASSERT_NE(welded, nullptr);
  EXPECT_EQ(welded->point_count, 4);
  EXPECT_EQ(welded->triangle_count, 2);
}

// The weld as described for a mesh already in grid space and sorted by cell, reading
// the whole run of every listed cell: the reference for meshWeldPoints, whose search
// reads only part of each run.
std::vector<uint32_t> reference_weld(const TriangleMesh& mesh, float epsilon) {
  const uint32_t n = static_cast<uint32_t>(mesh.point_count);
  // With y and z at zero the cell index is the x coordinate itself, 0 to 31, so the reference
  // clamps just as meshWeldCell does.
  const auto coordinate = [](float v) {  // one clamped grid coordinate
    const float p[3] = {v, 0, 0};
    return meshWeldCell(p);
  };
  // The start of a cell's run is stored plus one, so that 0 can mean an empty cell. One start and
  // one count describe a cell only because the points are sorted by cell.
  std::vector<int32_t> first(kWeldGridCells, 0), count(kWeldGridCells, 0);
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t cell = meshWeldCell(mesh.positions + 3 * i);
    if (first[cell] == 0) first[cell] = static_cast<int32_t>(i) + 1;
    ++count[cell];
  }
  std::vector<uint32_t> weld(n);
  // A point naming itself stands for itself; a merge changes the entry to the point that takes it
  // over.
  std::iota(weld.begin(), weld.end(), 0u);
  for (uint32_t p = 0; p < n; ++p) {
    // A merged point gathers no others, so merges do not chain: with a, b and c in a row, a may
    // take b, but b then cannot pull in c.
    if (weld[p] != p) continue;
    const float* a = mesh.positions + 3 * p;
    std::vector<int32_t> listed;
    // Lists the cells touched by the box of half-width epsilon around the point: at x = 3.95 with
    // epsilon 0.1 these are columns 3 and 4.
    for (int32_t x = coordinate(a[0] - epsilon); x <= coordinate(a[0] + epsilon); ++x) {
      for (int32_t y = coordinate(a[1] - epsilon); y <= coordinate(a[1] + epsilon); ++y) {
        for (int32_t z = coordinate(a[2] - epsilon); z <= coordinate(a[2] + epsilon); ++z) {
          const int32_t cell = x + 32 * y + 1024 * z;
          // Points in lower cells come earlier in the sorted order and have had their turn as
          // centre, so the search looks from its own cell upwards.
          if (cell < meshWeldCell(a) || first[cell] == 0) continue;
          // This leaves the z loop alone, but the list stays full, so later rounds of x and y add
          // nothing. The order of the loops thus decides which cells are kept.
          if (listed.size() == kWeldMaxCells) break;
          listed.push_back(cell);
        }
      }
    }
    for (int32_t cell : listed) {
      for (int32_t q = first[cell] - 1; q < first[cell] - 1 + count[cell]; ++q) {
        // Points already merged stay with the first point that took them, which makes the result
        // depend on the point order.
        if (static_cast<uint32_t>(q) == p || weld[q] != static_cast<uint32_t>(q)) continue;
        const float* b = mesh.positions + 3 * q;
        const float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        // Strictly less: points exactly epsilon apart stay separate, and a NaN distance fails the
        // comparison.
        if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < epsilon * epsilon) weld[q] = p;
      }
    }
  }
  return weld;
}

// Clusters of near points spread over a few crowded cells, some lying flat across an
// axis, welded with epsilons from a fraction of a cell to more than one: every merge
// equals the full scan's.
TEST_F(Icosphere, WeldPointsFindsWhatAFullScanFinds) {
  uint32_t state = 12345;
  const auto next = [&] {  // a fixed sequence in [0, 1)
    // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on all
    // platforms.
    state = state * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^24 fit a float exactly, so the result cannot round up to 1.
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  Floats positions;
  for (int cluster = 0; cluster < 300; ++cluster) {
    // Braced initialisers run left to right, which keeps the draws in a fixed order. Every third
    // cluster lies flat at z = 2 and draws no z.
    const float centre[3] = {4 * next(), 4 * next(), cluster % 3 == 0 ? 2.0f : 4 * next()};
    // One to five copies, 15 for each five clusters and 900 points in all, scattered by up to 0.1
    // to either side of the centre.
    for (int copy = 0; copy < 1 + cluster % 5; ++copy)
      for (int k = 0; k < 3; ++k)
        positions.push_back(centre[k] + (k == 2 && cluster % 3 == 0 ? 0 : 0.2f * (next() - 0.5f)));
  }
  Words triangles;
  for (uint32_t t = 0; t + 2 < positions.size() / 3; t += 3) triangles.insert(triangles.end(), {t, t + 1, t + 2});
  for (float epsilon : {0.02f, 0.1f, 0.3f, 0.9f, 1.5f}) {
    SCOPED_TRACE(epsilon);
    MeshPtr mesh(make_mesh(positions, triangles));
    ASSERT_NE(mesh, nullptr);
    std::vector<uint32_t> order(positions.size() / 3);
    // The positions serve as grid coordinates unscaled. Sorting comes first, since both searches
    // take a cell's points as one unbroken run.
    ASSERT_TRUE(meshSortPointsByCell(mesh.get(), order.data()));
    // Must be computed before meshWeldPoints, which compacts the very mesh that the reference
    // reads.
    const std::vector<uint32_t> expected = reference_weld(*mesh, epsilon);
    std::vector<uint32_t> weld(order.size());
    // The weld map is input as well as output: it starts as the identity, each point standing for
    // itself.
    std::iota(weld.begin(), weld.end(), 0u);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(meshWeldPoints(mesh.get(), epsilon, weld.data()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(weld, expected);
    // An entry that names its own place is a point that was kept; the lambda's counter runs along
    // with the entries.
    const size_t kept = std::count_if(weld.begin(), weld.end(), [i = 0u](uint32_t w) mutable { return w == i++; });
    EXPECT_EQ(static_cast<size_t>(mesh->point_count), kept);
    EXPECT_LT(kept, order.size()) << "the clusters must weld";
  }
}

TEST_F(Icosphere, WeldRefusesWhatItCannotRead) {
  MeshPtr mesh(make_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}));
  const Floats before = positions_of(*mesh);
  // Entry 2 names point 7, which a mesh of three points does not have.
  uint32_t weld[3] = {0, 1, 7};
  EXPECT_FALSE(meshWeldPoints(mesh.get(), 0.01f, weld));
  EXPECT_TRUE(logged("Weld map entry 2 names point 7 of 3"));
  // 0 leads to 1 and 1 back to 0, so following the map would never reach a point that stands for
  // itself.
  uint32_t cycle[3] = {1, 0, 2};
  EXPECT_FALSE(meshWeldPoints(mesh.get(), 0.01f, cycle));
  EXPECT_TRUE(logged("The weld map holds a cycle through point 0"));
  // Compared after both refusals, so neither may have moved a point or rewritten a triangle before
  // giving up.
  EXPECT_EQ(positions_of(*mesh), before);
  EXPECT_EQ(mesh->point_count, 3);
  EXPECT_EQ(triangles_of(*mesh), (Words{0, 1, 2}));

  // Index 3 is one past the last of three points, the smallest index that is out of range.
  MeshPtr broken(make_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3}));
  EXPECT_EQ(meshWeld(broken.get(), 0.01f), nullptr);
  EXPECT_TRUE(logged("Triangle 0 names point 3 of 3"));
  EXPECT_EQ(meshWeld(nullptr, 0.01f), nullptr);
}

// Larger triangles weigh more: the shared point leans towards the big face's normal.
TEST_F(Icosphere, MeshNormalsAreAreaWeighted) {
  // An unnormalised cross product is twice the area long, which gives the weights: 9 for the
  // triangle with legs 3 and 3, 3 for the one with legs 1 and 3.
  MeshPtr mesh(make_mesh({0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 1, 7, 7, 7}, {0, 1, 2, 0, 3, 1}));
  ASSERT_TRUE(meshComputeNormals(mesh.get()));
  // Point 0: 9 x (0, 0, 1) + 3 x (0, 1, 0), normalised.
  const float length = std::sqrt(90.0f);
  EXPECT_NEAR(mesh->normals[0], 0.0f, 1e-6f);
  EXPECT_NEAR(mesh->normals[1], 3.0f / length, 1e-6f);
  EXPECT_NEAR(mesh->normals[2], 9.0f / length, 1e-6f);
  // No triangle names point 4, so its sum has length zero; it must stay zero instead of turning
  // into NaN by a division.
  EXPECT_EQ(Floats(mesh->normals + 12, mesh->normals + 15), (Floats{0, 0, 0})) << "unused point";
}

// Hands meshes to geomFromTriangleMesh and reads the geometry's CPU buffers back as floats and
// words. Mesh and geometry have separate owners: the MeshPtr frees the one, geomDestroy the other.
class TriangleMeshToGeometry : public testsupport::ScratchTest {};

// Gives an empty list for an attribute the geometry lacks, so a table row can state absence as {}.
// The element size is in bytes: 3 vertices of 12 bytes make 9 floats.
Floats attribute_floats(const GeometryInformation& geometry, const std::string& name) {
  const int32_t i = geomFindAttributeIndex(&geometry, name);
  if (i < 0) return {};
  const GpuBuffer* buffer = geometry.attribute_buffers[i];
  Floats out(geometry.vertex_count * attribute_element_size(geometry.attributes[i]) / 4);
  std::memcpy(out.data(), buffer->cpu_data.get(), out.size() * 4);
  return out;
}

// Reads the index buffer as 32-bit indices, three to a triangle.
Words surface_words(const Surface& surface) {
  Words out(surface.triangle_count * 3);
  std::memcpy(out.data(), surface.index_buffer->cpu_data.get(), out.size() * 4);
  return out;
}

TEST_F(TriangleMeshToGeometry, AttributesFromTheMesh) {
  // UV0 is asked for although a TriangleMesh brings no texture coordinates; the geometry must
  // leave it out instead of filling it in.
  const AttributeList all = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_UV0],
                             BuiltinVertexAttributes[VTX_NORMALS], BuiltinVertexAttributes[VTX_ALBEDO]};
  const Floats positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  struct Row {
    const char* name;
    AttributeList attributes;
    bool mesh_normals;
    Floats normals;  // expected "VTXNormals", empty when absent
    bool albedo;
  } rows[] = {
      {"without mesh normals they are rebuilt", all, false, {0, 0, 1, 0, 0, 1, 0, 0, 1}, true},
      {"mesh normals are taken as they are", all, true, {1, 0, 0, 0, 1, 0, 0, 0, -1}, true},
      {"positions only", {BuiltinVertexAttributes[VTX_COORDS]}, false, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MeshPtr mesh(make_mesh(positions, {0, 1, 2}));
    ASSERT_NE(mesh, nullptr);
    if (row.mesh_normals) {
      // Nine floats, 36 bytes. They differ from the face's real normal (0, 0, 1), so a rebuild in
      // place of a copy would show.
      mesh->normals = static_cast<float*>(std::malloc(36));
      const float normals[9] = {1, 0, 0, 0, 1, 0, 0, 0, -1};
      std::memcpy(mesh->normals, normals, 36);
    }
    GeometryInformation* geometry = geomFromTriangleMesh(row.attributes, mesh.get());
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->vertex_count, 3u);
    EXPECT_EQ(geometry->card_count, 1);
    EXPECT_EQ(geometry->creation_value, 1024);
    EXPECT_EQ(geomFindAttributeIndex(geometry, "VTXUV0"), -1);
    EXPECT_EQ(geometry->builtin_slots[VTX_UV0], -1);
    EXPECT_EQ(attribute_floats(*geometry, "VTXCoords"), positions);
    EXPECT_EQ(attribute_floats(*geometry, "VTXNormals"), row.normals);
    // The mesh has no colours either, but albedo is filled with white where UV0 is dropped.
    EXPECT_EQ(attribute_floats(*geometry, "VTXAlbedo"), row.albedo ? Floats(9, 1.0f) : Floats{});
    ASSERT_EQ(geometry->surfaces.size(), 1u);
    EXPECT_EQ(surface_words(*geometry->surfaces[0]), (Words{0, 1, 2}));
    // The mesh is the caller's, untouched.
    EXPECT_EQ(positions_of(*mesh), positions);
    // Normals rebuilt for the geometry must not be left behind in the caller's mesh.
    EXPECT_EQ(mesh->normals != nullptr, row.mesh_normals);
    geomDestroy(geometry);
  }
}

TEST_F(TriangleMeshToGeometry, IcosphereBecomesAGeometry) {
  MeshPtr sphere(meshCreateIcoSphere(2));
  ASSERT_NE(sphere, nullptr);
  GeometryInformation* geometry =
      geomFromTriangleMesh({BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]}, sphere.get());
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->vertex_count, 162u);
  EXPECT_EQ(geometry->surfaces[0]->triangle_count, 320u);
  // Compared exactly: the conversion keeps the order and the values of the points, so the
  // triangles can be taken over as they are.
  EXPECT_EQ(attribute_floats(*geometry, "VTXCoords"), positions_of(*sphere));
  EXPECT_EQ(attribute_floats(*geometry, "VTXNormals"), Floats(sphere->normals, sphere->normals + 3 * 162));
  EXPECT_EQ(surface_words(*geometry->surfaces[0]), triangles_of(*sphere));
  geomDestroy(geometry);
}

TEST_F(TriangleMeshToGeometry, UnweldedMeshesAndBrokenOnes) {
  // An unwelded mesh without a triangle array reads as the identity.
  MeshPtr unwelded(make_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {}));
  // make_mesh derives the count from the index list, which is empty here, so the one triangle is
  // declared by hand.
  unwelded->triangle_count = 1;
  GeometryInformation* geometry = geomFromTriangleMesh({BuiltinVertexAttributes[VTX_COORDS]}, unwelded.get());
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(surface_words(*geometry->surfaces[0]), (Words{0, 1, 2}));
  geomDestroy(geometry);

  // The mesh has one point, so the last index, 1, is just out of range.
  MeshPtr broken(make_mesh({0, 0, 0}, {0, 0, 1}));
  EXPECT_EQ(geomFromTriangleMesh({BuiltinVertexAttributes[VTX_COORDS]}, broken.get()), nullptr);
  EXPECT_TRUE(logged("[geomFromTriangleMesh"));
  EXPECT_TRUE(logged("Triangle 0 names point 1 of 1"));
  EXPECT_EQ(geomFromTriangleMesh({BuiltinVertexAttributes[VTX_COORDS]}, nullptr), nullptr);
  EXPECT_TRUE(logged("No mesh"));
}

}  // namespace
