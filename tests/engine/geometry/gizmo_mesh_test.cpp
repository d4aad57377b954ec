// The editor overlay's wire meshes on the CPU: their counts, layout and the vertex
// values of their edge cases, and that they come back uploaded.
#include "engine/geometry/gizmo_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/mesh_readers.h"
#include "support/scratch_test.h"

namespace {

using namespace meshtest;

// Checks the wire meshes from three sides: counts and chosen vertices against a table, the box's
// and pyramid's segments as edges, and the sphere's circles by formula. The tests make their own
// geometries, held by GeometryPtr, and read the CPU copies as three floats per vertex, so vertex v
// starts at float 3 v.
class GizmoMesh : public testsupport::ScratchTest {};

// One vertex to look up by its index in the unindexed vertex list. The position is compared within
// 1e-6, the colour exactly.
struct Expected {
  uint32_t vertex;
  Vec3 position;
  Vec3 color;
};

TEST_F(GizmoMesh, CountsLayoutAndVertexValues) {
  const Vec3 white{1, 1, 1}, green{0.2f, 1, 0.2f}, zero{0, 0, 0};
  // A tenth of a turn, 2 pi / 10. The cone's 60 vertices are ten groups of six, so vertex 6 opens
  // the group at angle t1 and vertex 59 closes the one at 9 t1. Near the tip the radius is 0.0005,
  // not zero.
  const float t1 = static_cast<float>(0.6283185307179586);
  struct Row {
    const char* name;
    std::function<GeometryInformation*()> make;
    uint32_t vertices;
    int32_t creation_value;
    std::vector<Expected> values;
  };
  const std::vector<Row> rows = {
      {"box", geomCreateWireBox, 24, 1,
       {{0, {-0.5f, -0.5f, -0.5f}, white}, {1, {0.5f, -0.5f, -0.5f}, white}, {23, {-0.5f, 0.5f, 0.5f}, white}}},
      {"pyramid", geomCreateWirePyramid, 16, 1,
       {{0, {-0.5f, -0.5f, 1}, white},
        {8, zero, white},
        {9, {0.5f, -0.5f, 1}, white},
        {10, zero, white},
        {12, zero, white},
        {14, zero, white},
        {15, {-0.5f, -0.5f, 1}, white}}},
      {"cone", geomCreateWireCone, 60, 1,
       {{0, {0, 0.5f, 1}, green},
        {5, {0, 0.0005f, 0}, white},
        {6, {0.5f * std::sin(t1), 0.5f * std::cos(t1), 1}, green},
        {59, {0.0005f * std::sin(9 * t1), 0.0005f * std::cos(9 * t1), 0}, white}}},
      {"sphere", geomCreateWireSphere, 19200, 1024,
       {{0, {0, 0, 0.5f}, {0, 1, 0}},
        {128, {0, 0.5f, 0}, {0, 0, 1}},
        {256, {0, 0, 0.5f}, {1, 0, 0}},
        {768, {0, 0.5f, 0}, white},
        {400, zero, zero},
        {10000, zero, zero},
        {19199, zero, zero}}},
  };
  for (const Row& row : rows) {
    GeometryPtr g(row.make());
    ASSERT_NE(g, nullptr) << row.name;
    EXPECT_EQ(g->vertex_count, row.vertices) << row.name;
    EXPECT_EQ(g->card_count, 1) << row.name;
    EXPECT_EQ(g->creation_value, row.creation_value) << row.name;
    ASSERT_EQ(g->attributes.size(), 2u) << row.name;
    EXPECT_EQ(g->attributes[0].name, "VTXCoords") << row.name;
    EXPECT_EQ(g->attributes[1].name, "VTXAlbedo") << row.name;
    ASSERT_EQ(g->surfaces.size(), 1u) << row.name;
    // The vertices are taken in pairs as line segments, so the one surface exists but holds no
    // triangles.
    EXPECT_EQ(g->surfaces[0]->triangle_count, 0u) << row.name;
    EXPECT_FALSE(g->HasDirtyBuffers()) << row.name << " is uploaded when made";
    const std::vector<float> p = floats_of(g.get(), VTX_COORDS, 3), c = floats_of(g.get(), VTX_ALBEDO, 3);
    for (const Expected& e : row.values) {
      for (int k = 0; k < 3; ++k) {
        // Positions may come from sines and cosines and get a tolerance; the colours are plain
        // constants and must match to the bit.
        EXPECT_NEAR(p[3 * e.vertex + k], e.position[k], 1e-6f) << row.name << " vertex " << e.vertex;
        EXPECT_EQ(c[3 * e.vertex + k], e.color[k]) << row.name << " colour of vertex " << e.vertex;
      }
    }
  }
}

TEST_F(GizmoMesh, BoxAndPyramidSegmentsAreTheirEdges) {
  GeometryPtr box(geomCreateWireBox());
  const std::vector<float> p = floats_of(box.get(), VTX_COORDS, 3);
  std::set<std::pair<Vec3, Vec3>> edges;
  // Segment s runs from vertex 2 s to 2 s + 1, so the 24 vertices make 12 segments.
  for (uint32_t s = 0; s < 12; ++s) {
    const Vec3 a = vec3_at(p, 2 * s), b = vec3_at(p, 2 * s + 1);
    // With all coordinates at plus or minus 0.5, ends that differ on k axes lie sqrt(k) apart.
    // Length 1 therefore means one differing axis: a cube edge, not a diagonal.
    EXPECT_FLOAT_EQ(length(sub(a, b)), 1.0f) << "segment " << s;
    for (float v : a) EXPECT_EQ(std::fabs(v), 0.5f) << "segment " << s;
    // Ordering the two ends makes a-b and b-a the same key. Twelve distinct edges are all that a
    // cube has, so none can be missing.
    EXPECT_TRUE(edges.insert(std::minmax(a, b)).second) << "segment " << s << " repeats an edge";
  }
  GeometryPtr pyramid(geomCreateWirePyramid());
  const std::vector<float> q = floats_of(pyramid.get(), VTX_COORDS, 3);
  // Segments 0 to 3 are the base; the four sides follow from vertex 8, running from the apex at
  // the origin to the base plane z = 1.
  for (uint32_t s = 4; s < 8; ++s) {
    EXPECT_EQ(vec3_at(q, 2 * s), (Vec3{0, 0, 0})) << "side " << s;
    EXPECT_EQ(vec3_at(q, 2 * s + 1)[2], 1.0f) << "side " << s;
  }
}

TEST_F(GizmoMesh, SphereCirclesHaveRadiusHalfAndTheRestStaysZero) {
  GeometryPtr sphere(geomCreateWireSphere());
  const std::vector<float> p = floats_of(sphere.get(), VTX_COORDS, 3), c = floats_of(sphere.get(), VTX_ALBEDO, 3);
  uint32_t written = 0;
  for (uint32_t v = 0; v < 19200; ++v) {
    // A circle is 64 segments, 128 vertices. Three coloured circles fill 0 to 383, 36 meridians
    // 768 to 5375 and 36 parallels 5376 to 9983; the gap at 384 and the tail from 9984 stay zero
    // in position and colour.
    const bool in_circles = v < 384 || (v >= 768 && v < 9984);
    const Vec3 colour = vec3_at(c, v);
    if (!in_circles) {
      EXPECT_EQ(vec3_at(p, v), (Vec3{0, 0, 0})) << "vertex " << v;
      EXPECT_EQ(colour, (Vec3{0, 0, 0})) << "vertex " << v;
      continue;
    }
    ++written;
    // The circles and meridians are checked here for their distance from the centre; the
    // parallels, from vertex 5376 on, are sampled by formula at the end of the test.
    if (v < 5376) {
      EXPECT_NEAR(length(vec3_at(p, v)), 0.5f, 1e-6f) << "vertex " << v;
    }
  }
  // 3 x 128 + 72 x 128 = 9600, half of the 19200 vertices allocated.
  EXPECT_EQ(written, 9600u);
  // Segments chain around each circle: the end of segment j is the start of j + 1.
  for (uint32_t circle = 0; circle < 3; ++circle)
    for (uint32_t j = 0; j + 1 < 64; ++j)
      EXPECT_EQ(vec3_at(p, 128 * circle + 2 * j + 1), vec3_at(p, 128 * circle + 2 * j + 2)) << circle << "/" << j;
  // Meridians r and r + 18 coincide (run the other way round); parallel q (at
  // 5376 + 128 (q - 1)) sits at height 0.5 sin(2 pi q / 36) with radius 0.5 cos(...).
  for (uint32_t v = 0; v < 128; ++v) {
    // The two meridians run in opposite directions, so vertex v has no partner at the same index
    // and the closest of the other's 128 vertices is searched for. The start value is the sphere's
    // diameter, which a real match undercuts.
    float nearest = 1.0f;
    for (uint32_t w = 0; w < 128; ++w)
      nearest = std::min(nearest, length(sub(vec3_at(p, 768 + 128 * 21 + v), vec3_at(p, 768 + 128 * 3 + w))));
    EXPECT_LT(nearest, 1e-6f) << "meridian 21, vertex " << v;
  }
  // Meridian 9 is the XY circle turned a quarter: the YZ circle's points.
  EXPECT_NEAR(p[3 * (768 + 128 * 9 + 32) + 2], -0.5f, 1e-6f) << "t = pi / 2 turned to -z";
  // Ring 1 is the first, 9 lies at a quarter turn where the radius shrinks to zero at the pole, 20
  // is past the half turn, where sine and cosine are both negative, and 36 has gone full circle to
  // the equator.
  for (uint32_t q : {1u, 9u, 20u, 36u}) {
    const double f = q / 36.0 * 2.0 * M_PI;
    // Rings count from 1, hence q - 1: ring 36 starts at 5376 + 128 x 35 = 9856 and ends just
    // below 9984.
    const Vec3 first = vec3_at(p, 5376 + 128 * (q - 1));
    EXPECT_NEAR(first[1], 0.5 * std::sin(f), 1e-6) << "ring " << q;
    EXPECT_NEAR(first[2], 0.5 * std::cos(f), 1e-6) << "ring " << q;
  }
}

}  // namespace
