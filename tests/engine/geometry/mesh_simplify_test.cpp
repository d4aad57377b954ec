// Simplified copies of CPU geometries: the reduced size, the vertices kept and how they
// are numbered, locked borders between surfaces, refusals, and ratios of 1 and above.
#include "engine/geometry/mesh_simplify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/vertex_attribute.h"

namespace {

struct Vertex {
  float x, y, z;
};

// A grid of n x n quads over [0, n] x [0, n] with a gentle bump, split into surfaces by
// column: columns below `split` in surface 0, the others in surface 1 (one surface when
// split >= n). Its UVs are (x, y) so every vertex carries where it came from.
GeometryInformation* make_grid(int n, int split) {
  const int side = n + 1;
  AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_UV0]};
  GeometryInformation* g = geomCreate(side * side, 1, 1024, split >= n ? 1 : 2, attributes);
  auto* positions = static_cast<float*>(geometry_find_attribute_data(g, "VTXCoords"));
  auto* uvs = static_cast<float*>(geometry_find_attribute_data(g, "VTXUV0"));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int v = y * side + x;
      positions[3 * v] = float(x), positions[3 * v + 1] = float(y);
      positions[3 * v + 2] = 0.3f * std::sin(x * 0.4f) * std::cos(y * 0.3f);
      uvs[2 * v] = float(x), uvs[2 * v + 1] = float(y);
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      Surface* s = g->surfaces[x < split ? 0 : 1];
      const uint32_t i = y * side + x;
      s->AddTriangle(i, i + 1, i + side);
      s->AddTriangle(i + 1, i + side + 1, i + side);
    }
  return g;
}

std::vector<uint32_t> indices_of(const Surface* s) {
  std::vector<uint32_t> out(size_t{s->triangle_count} * 3);
  if (!out.empty()) std::memcpy(out.data(), s->index_buffer->cpu_data.get(), out.size() * 4);
  return out;
}

// Every vertex a triangle of the copy uses sits where its UV says it came from.
void expect_vertices_carried(const GeometryInformation* copy) {
  const auto* positions = static_cast<const float*>(geometry_find_attribute_data(copy, "VTXCoords"));
  const auto* uvs = static_cast<const float*>(geometry_find_attribute_data(copy, "VTXUV0"));
  for (const Surface* s : copy->surfaces)
    for (uint32_t v : indices_of(s)) {
      ASSERT_LT(v, copy->vertex_count);
      EXPECT_EQ(positions[3 * v], uvs[2 * v]) << "vertex " << v;
      EXPECT_EQ(positions[3 * v + 1], uvs[2 * v + 1]) << "vertex " << v;
    }
}

TEST(MeshSimplify, OneSurfaceAtHalfKeepsTheVerticesItUses) {
  GeometryInformation* g = make_grid(16, 16);
  GeometryInformation* copy = geomSimplify(g, 0.5f, 0.01f);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->surfaces.size(), 1u);
  const int32_t triangles = geomGetTriangleCount(copy);
  EXPECT_LE(triangles, 512 * 0.5f * 1.1f);
  EXPECT_GE(triangles, 512 * 0.25f) << "about half";
  const std::vector<uint32_t> indices = indices_of(copy->surfaces[0]);
  EXPECT_EQ(copy->vertex_count, std::set<uint32_t>(indices.begin(), indices.end()).size());
  // Numbered by first use.
  uint32_t next = 0;
  for (uint32_t v : indices) {
    if (v == next) ++next;
    EXPECT_LT(v, next) << "a vertex numbered before its first use";
  }
  expect_vertices_carried(copy);
  EXPECT_FALSE(copy->HasDirtyBuffers()) << "uploaded";
  geomDestroy(copy);
  geomDestroy(g);
}

TEST(MeshSimplify, AQuadCannotBeHalved) {
  GeometryInformation* quad = geomCreateQuad(1, 1);
  EXPECT_EQ(geomSimplify(quad, 0.5f, 0.01f), nullptr);
  geomDestroy(quad);
}

TEST(MeshSimplify, TwoSurfacesLockTheirBorderAndNumberOneAfterTheOther) {
  const int n = 16, split = 8, side = n + 1;
  GeometryInformation* g = make_grid(n, split);
  GeometryInformation* copy = geomSimplify(g, 0.5f, 0.01f);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->surfaces.size(), 2u);
  expect_vertices_carried(copy);
  const auto* uvs = static_cast<const float*>(geometry_find_attribute_data(copy, "VTXUV0"));
  // Every vertex of the seam (x = split) and of the outer rim stays in the surfaces that
  // have it: borders are locked.
  for (int s = 0; s < 2; ++s) {
    std::set<std::pair<int, int>> kept;
    for (uint32_t v : indices_of(copy->surfaces[s])) kept.insert({int(uvs[2 * v]), int(uvs[2 * v + 1])});
    for (int y = 0; y < side; ++y) EXPECT_TRUE(kept.count({split, y})) << "surface " << s << " seam row " << y;
  }
  // Surface 1's vertices follow all of surface 0's; the seam vertices, used by both, end
  // in surface 1's range, and the places surface 0 reserved for them stay empty.
  const std::vector<uint32_t> first = indices_of(copy->surfaces[0]);
  const std::vector<uint32_t> second = indices_of(copy->surfaces[1]);
  const std::set<uint32_t> used_by_first(first.begin(), first.end());
  const std::set<uint32_t> used_by_second(second.begin(), second.end());
  const uint32_t first_range = copy->vertex_count - static_cast<uint32_t>(used_by_second.size());
  EXPECT_EQ(first_range, used_by_first.size()) << "surface 0 reserved one place per vertex it uses";
  for (uint32_t v : used_by_second) EXPECT_GE(v, first_range);
  size_t seam_in_first = 0;
  for (uint32_t v : used_by_first) seam_in_first += v >= first_range;
  EXPECT_EQ(seam_in_first, size_t{side}) << "the seam vertices carry surface 1's numbers";
  const auto* positions = static_cast<const float*>(geometry_find_attribute_data(copy, "VTXCoords"));
  size_t empty = 0;
  for (uint32_t v = 0; v < first_range; ++v) {
    if (used_by_first.count(v)) continue;
    ++empty;
    EXPECT_EQ(positions[3 * v] + positions[3 * v + 1] + positions[3 * v + 2], 0.0f) << "vertex " << v;
  }
  EXPECT_EQ(empty, size_t{side});
  geomDestroy(copy);
  geomDestroy(g);
}

TEST(MeshSimplify, RatiosOfOneAndAboveAlwaysSucceed) {
  struct Row {
    float ratio;
  };
  for (const Row& row : {Row{1.0f}, Row{2.0f}, Row{100.0f}}) {
    SCOPED_TRACE(row.ratio);
    GeometryInformation* g = make_grid(8, 8);
    GeometryInformation* copy = geomSimplify(g, row.ratio, 0.01f);
    ASSERT_NE(copy, nullptr);
    EXPECT_LE(copy->vertex_count, g->vertex_count);
    EXPECT_EQ(geomGetTriangleCount(copy), geomGetTriangleCount(g)) << "nothing to take away at this error";
    expect_vertices_carried(copy);
    geomDestroy(copy);
    geomDestroy(g);
  }
}

TEST(MeshSimplify, RefusesWhatItCannotRead) {
  AttributeList no_positions = {BuiltinVertexAttributes[VTX_UV0]};
  GeometryInformation* g = geomCreate(3, 1, 1024, 1, no_positions);
  g->surfaces[0]->AddTriangle(0, 1, 2);
  EXPECT_EQ(geomSimplify(g, 0.5f, 0.01f), nullptr);
  geomDestroy(g);
  GeometryInformation* past = make_grid(2, 2);
  past->surfaces[0]->AddTriangle(0, 1, 99);  // names a vertex the geometry does not have
  EXPECT_EQ(geomSimplify(past, 1.0f, 0.01f), nullptr);
  geomDestroy(past);
  EXPECT_EQ(geomSimplify(nullptr, 0.5f, 0.01f), nullptr);
}

}  // namespace
