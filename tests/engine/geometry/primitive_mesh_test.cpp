// The primitive renderer's meshes on the CPU: the type table with its clamps and
// level-1 reductions, the caches of welded cubes and icospheres, the post-processing,
// and primitives whose counts are too large to hold.
#include "engine/geometry/primitive_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "support/mesh_readers.h"
#include "support/scratch_test.h"

namespace {

using namespace meshtest;

// Primitive settings are followed through the steps that turn them into a mesh: the recipe that
// picks a generator and clamps the counts, the build itself, the caches it draws on, and the
// scaling, translation and flipping applied afterwards. Expected sizes are written as formulas in
// the subdivision count, so a wrong count shows up as a wrong vertex or triangle total. The caches
// outlive a single test, so tests that look into them compare against their earlier size. The
// fixture reads the log to prove that good builds report no error and oversized ones exactly one.
class PrimitiveMesh : public testsupport::ScratchTest {
 protected:
  // Errors are recognised by the ANSI sequence for red text, so this count depends on the log
  // colouring its error lines that way.
  int ErrorLines() const { return count_of(log_text(), "\x1b[31m"); }
};

// Radius 1 is 0.5 so that the edge, twice the radius, comes out as 1. Settings not assigned here
// keep their defaults, which the attribute test relies on.
PrimitiveMeshSettings settings_of(int32_t type, float s1, float s2 = 10.0f, float bevel = 0.0f) {
  PrimitiveMeshSettings s;
  s.type = type;
  s.subdivisions1 = s1;
  s.subdivisions2 = s2;
  s.bevel = bevel;
  s.radius1 = 0.5f;
  s.radius2 = 0.25f;
  return s;
}

TEST_F(PrimitiveMesh, TypeTableResolvesGeneratorAndCounts) {
  using G = PrimitiveGenerator;
  struct Row {
    const char* name;
    PrimitiveMeshSettings settings;
    int32_t level;
    G generator;
    int32_t count1, count2;
  };
  const float nan = std::nanf("");
  // Clamping comes before the level-1 reduction: 6000 becomes 5000 and then 5000 / 4 = 1250, not
  // 1500. The bevel is decided on the reduced count: with bevel 0.2, 20 drops to 5 and falls back
  // to the welded cube, while 40 drops to 10 and stays bevelled. The torus halves instead and is
  // then held at 3, so 5 gives 3 and not 2.
  const std::vector<Row> rows = {
      {"cube 0.4 -> 1", settings_of(1, 0.4f), 0, G::CachedCube, 1, 1},
      {"cube 6000 -> 5000", settings_of(1, 6000.0f), 0, G::CachedCube, 5000, 1},
      {"cube 6000, level 1", settings_of(1, 6000.0f), 1, G::CachedCube, 1250, 1},
      {"cube 7.9 truncates", settings_of(1, 7.9f), 0, G::CachedCube, 7, 1},
      {"bevel 0.2, 20", settings_of(1, 20.0f, 10.0f, 0.2f), 0, G::BeveledCube, 20, 1},
      {"bevel 0.2, 20, level 1 welded", settings_of(1, 20.0f, 10.0f, 0.2f), 1, G::CachedCube, 5, 1},
      {"bevel 0.2, 40, level 1 bevelled", settings_of(1, 40.0f, 10.0f, 0.2f), 1, G::BeveledCube, 10, 1},
      {"split faces 6000 -> 5000", settings_of(2, 6000.0f), 0, G::CubeSplitFaces, 5000, 1},
      {"split faces level 1", settings_of(2, 9.0f), 1, G::CubeSplitFaces, 2, 1},
      {"sphere has no upper clamp", settings_of(3, 6000.0f), 0, G::CubeSplitFaces, 6000, 1},
      {"sphere 0 -> 1", settings_of(3, 0.0f), 0, G::CubeSplitFaces, 1, 1},
      {"plane XY", settings_of(4, 8.0f), 1, G::Plane, 2, 1},
      {"cloud keeps its count at level 1", settings_of(8, 17.0f), 1, G::TriangleCloud, 17, 1},
      {"icosphere 12 -> 8", settings_of(9, 12.0f), 0, G::CachedIcoSphere, 8, 1},
      {"icosphere 12, level 1 -> 6", settings_of(9, 12.0f), 1, G::CachedIcoSphere, 6, 1},
      {"icosphere 1, level 1 -> 0", settings_of(9, 1.0f), 1, G::CachedIcoSphere, 0, 1},
      {"icosphere -3 -> 0", settings_of(9, -3.0f), 0, G::CachedIcoSphere, 0, 1},
      {"torus below 3 -> 3", settings_of(0, 1.0f, 2.9f), 0, G::Torus, 3, 3},
      {"torus level 1 halves", settings_of(0, 9.0f, 20.0f), 1, G::Torus, 4, 10},
      {"torus level 1 keeps 3", settings_of(0, 5.0f, 3.0f), 1, G::Torus, 3, 3},
      {"Z-separate", settings_of(11, 9.0f, 13.0f), 1, G::CubeZSeparate, 2, 3},
      {"type 99 -> Sphere", settings_of(99, 6.0f), 0, G::CubeSplitFaces, 6, 1},
      {"type -1 -> Sphere", settings_of(-1, 6.0f), 0, G::CubeSplitFaces, 6, 1},
      {"NaN subdivisions take the least", settings_of(2, nan), 0, G::CubeSplitFaces, 1, 1},
      {"huge subdivisions saturate", settings_of(3, 1e20f), 0, G::CubeSplitFaces, 2147483647, 1},
  };
  for (const Row& row : rows) {
    const PrimitiveRecipe recipe = primitiveRecipe(row.settings, row.level);
    EXPECT_EQ(recipe.generator, row.generator) << row.name;
    EXPECT_EQ(recipe.count1, row.count1) << row.name;
    // Only these two generators have their second count compared; the 1 in the other rows is a
    // filler.
    if (row.generator == G::Torus || row.generator == G::CubeZSeparate) {
      EXPECT_EQ(recipe.count2, row.count2) << row.name;
    }
    EXPECT_EQ(recipe.size, 1.0f) << row.name << ": edge 2 x radius 1";
  }
  PrimitiveMeshSettings plane = settings_of(7, 1.0f);
  EXPECT_TRUE(primitiveRecipe(plane, 0).double_sided);
  EXPECT_EQ(primitiveRecipe(plane, 0).xz, 1);
  plane.type = 4;
  EXPECT_FALSE(primitiveRecipe(plane, 0).double_sided);
  EXPECT_EQ(primitiveRecipe(plane, 0).xz, 0);
  PrimitiveMeshSettings ground = settings_of(10, 1.0f);
  ground.radius1 = -3.0f;
  EXPECT_EQ(primitiveRecipe(ground, 0).size, 0.0f) << "the ground plane takes max(radius 1, 0)";
  // The name table is indexed by the type number, so reordering it would mislabel types. Entry 3
  // is also the type that unknown numbers such as 99 and -1 fall back to.
  EXPECT_STREQ(PrimitiveTypeNames[3], "Sphere");
  EXPECT_STREQ(PrimitiveTypeNames[11], "Cube (Z-Axis Separate Subdivision)");
}

TEST_F(PrimitiveMesh, BuildsMatchTheirTypes) {
  struct Row {
    const char* name;
    PrimitiveMeshSettings settings;
    int32_t level;
    // `triangles` is the count of each surface, not the total: the double-sided plane with n = 3
    // has 18 triangles in both surfaces over the same 16 vertices.
    uint32_t vertices, triangles, surfaces;
  };
  // A welded cube has 6n² + 2 vertices and 12n² triangles, so n = 5 gives 152 and 300. Split faces
  // share nothing between sides, giving 6(n + 1)² vertices. The bevel adds 24n triangles along the
  // edges and 8 at the corners, 4800 + 480 + 8 = 5288 for n = 20. An icosphere of level L has
  // 10·4^L + 2 vertices, with 4^6 = 4096.
  const std::vector<Row> rows = {
      {"cube 0.4 -> welded n = 1", settings_of(1, 0.4f), 0, 8, 12, 1},
      {"bevel 0.2, 20: bevelled n = 20", settings_of(1, 20.0f, 10.0f, 0.2f), 0, 6 * 21 * 21, 12 * 400 + 24 * 20 + 8, 1},
      {"bevel 0.2, 20, level 1: welded n = 5", settings_of(1, 20.0f, 10.0f, 0.2f), 1, 6 * 25 + 2, 12 * 25, 1},
      {"bevel 0.2, 40, level 1: bevelled n = 10", settings_of(1, 40.0f, 10.0f, 0.2f), 1, 6 * 121, 1200 + 240 + 8, 1},
      {"icosphere 12, level 1: level 6", settings_of(9, 12.0f), 1, 10 * 4096 + 2, 20 * 4096, 1},
      {"torus 1/2.9 -> 3 x 3", settings_of(0, 1.0f, 2.9f), 0, 9, 18, 1},
      {"type 99 builds the split-faces grid", settings_of(99, 2.0f), 0, 6 * 9, 12 * 4, 1},
      {"double-sided plane XY", settings_of(5, 3.0f), 0, 16, 18, 2},
      {"Z-separate 2/1", settings_of(11, 2.0f, 1.0f), 0, 18, 32, 1},
      {"cloud", settings_of(8, 4.0f), 1, 12, 4, 1},
      {"ground plane", settings_of(10, 4.0f), 0, 8, 8, 1},
  };
  for (const Row& row : rows) {
    GeometryPtr g(geomBuildPrimitiveMesh(row.settings, row.level));
    ASSERT_NE(g, nullptr) << row.name;
    EXPECT_EQ(g->vertex_count, row.vertices) << row.name;
    ASSERT_EQ(g->surfaces.size(), row.surfaces) << row.name;
    for (const Surface* s : g->surfaces) EXPECT_EQ(s->triangle_count, row.triangles) << row.name;
  }
  // Checked once after the loop, so an error logged by any row fails the test; the log text is
  // printed to show which.
  EXPECT_EQ(ErrorLines(), 0) << log_text();
}

TEST_F(PrimitiveMesh, SwitchesChooseTheAttributes) {
  // UV0 and normals are not set here, yet they appear in the list below because they are on by
  // default.
  PrimitiveMeshSettings s = settings_of(4, 1.0f);
  s.output_albedo = false;
  s.output_custom0 = true;
  const AttributeList list = primitiveAttributeList(s);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "VTXCoords");
  EXPECT_EQ(list[1].name, "VTXUV0");
  EXPECT_EQ(list[2].name, "VTXNormals");
  EXPECT_EQ(list[3].name, "VTXCustom0");
  // The mask has one bit per attribute, here 0, 1, 3 and 6, which makes 75. It does not record the
  // order of the list.
  EXPECT_EQ(primitiveAttributeMask(list), (1u << 0) | (1u << 3) | (1u << 1) | (1u << 6));
  GeometryPtr plane(geomBuildPrimitiveMesh(s, 0));
  EXPECT_EQ(plane->attributes.size(), 4u);
  // The cloud and the ground plane keep their own lists whatever the switches say.
  s.type = 8;
  GeometryPtr cloud(geomBuildPrimitiveMesh(s, 0));
  EXPECT_EQ(cloud->attributes.size(), 2u);
  s.type = 10;
  GeometryPtr ground(geomBuildPrimitiveMesh(s, 0));
  EXPECT_EQ(ground->attributes.size(), 3u);
}

TEST_F(PrimitiveMesh, BuildsDifferingInRadiusShareOneCachedCube) {
  PrimitiveMeshSettings small = settings_of(1, 7.0f);
  small.radius1 = 1.0f;
  PrimitiveMeshSettings large = small;
  large.radius1 = 2.5f;
  // The key is made of the attribute mask and the subdivision count. The radius is not part of it,
  // which is why both builds must land on one entry.
  const uint64_t key = PrimitiveCubeCache::Key(primitiveAttributeMask(primitiveAttributeList(small)), 7);
  // The cache is shared by the whole process, so an entry left by another test would make the
  // growth by one below fail. A new test that builds a welded cube with 7 subdivisions and the
  // same attributes would break this.
  ASSERT_EQ(PrimitiveCubeCache::Entries().count(key), 0u) << "no other test uses 7 subdivisions";
  const size_t before = PrimitiveCubeCache::Entries().size();

  GeometryPtr a(geomBuildPrimitiveMesh(small, 0));
  GeometryPtr b(geomBuildPrimitiveMesh(large, 0));
  EXPECT_EQ(PrimitiveCubeCache::Entries().size(), before + 1);
  ASSERT_EQ(PrimitiveCubeCache::Entries().count(key), 1u);
  const GeometryInformation* cached = PrimitiveCubeCache::Entries().at(key);
  // Each build must be a copy, since its radius is applied by rewriting positions; handing out the
  // cached cube would resize it for every later build.
  EXPECT_NE(cached, a.get());
  EXPECT_NE(cached, b.get());

  // The minimum corner is in elements 0 to 2 and the maximum in 3 to 5, so the checks below sample
  // different axes.
  float bounds[6];
  geomGetBounds(a.get(), bounds);
  EXPECT_FLOAT_EQ(bounds[0], -1.0f);
  EXPECT_FLOAT_EQ(bounds[3], 1.0f);
  geomGetBounds(b.get(), bounds);
  EXPECT_FLOAT_EQ(bounds[1], -2.5f);
  EXPECT_FLOAT_EQ(bounds[5], 2.5f);
  geomGetBounds(cached, bounds);
  EXPECT_FLOAT_EQ(bounds[2], -0.5f) << "the cached cube keeps edge 1";
  EXPECT_FLOAT_EQ(bounds[5], 0.5f);
  EXPECT_EQ(a->vertex_count, 6u * 49 + 2);
  // Scaling touches positions only, so the triangles must equal those of the cached cube index for
  // index.
  EXPECT_EQ(triangles_of(a.get()), triangles_of(cached));

  // Another attribute set is another entry; the icosphere cache works alike and keeps
  // the asked-for mask in its key though its geometry has no UVs.
  PrimitiveMeshSettings no_uv = small;
  no_uv.output_uv0 = false;
  GeometryPtr c(geomBuildPrimitiveMesh(no_uv, 0));
  // The subdivision count is still 7, so the new entry can only come from the changed mask.
  EXPECT_EQ(PrimitiveCubeCache::Entries().size(), before + 2);

  PrimitiveMeshSettings sphere = settings_of(9, 2.0f);
  sphere.radius1 = 1.5f;
  const uint32_t sphere_key = PrimitiveIcoSphereCache::Key(primitiveAttributeMask(primitiveAttributeList(sphere)), 2);
  GeometryPtr s1(geomBuildPrimitiveMesh(sphere, 0));
  sphere.radius1 = 0.25f;
  GeometryPtr s2(geomBuildPrimitiveMesh(sphere, 0));
  ASSERT_EQ(PrimitiveIcoSphereCache::Entries().count(sphere_key), 1u);
  // Level 2 gives 10 · 16 + 2 = 162.
  EXPECT_EQ(s1->vertex_count, 162u);
  EXPECT_EQ(s1->builtin_slots[VTX_UV0], -1);
  const std::vector<float> p1 = floats_of(s1.get(), VTX_COORDS, 3), p2 = floats_of(s2.get(), VTX_COORDS, 3);
  for (uint32_t v = 0; v < s1->vertex_count; ++v) {
    EXPECT_NEAR(length(vec3_at(p1, v)), 3.0f, 1e-5f) << "vertex " << v << ": radius 2 x radius 1";
    EXPECT_NEAR(length(vec3_at(p2, v)), 0.5f, 1e-5f) << "vertex " << v;
  }
  EXPECT_EQ(ErrorLines(), 0) << log_text();
}

TEST_F(PrimitiveMesh, TranslationIsScaledByDimensionsAndFlipReversesWinding) {
  PrimitiveMeshSettings plain = settings_of(5, 2.0f);
  plain.dimensions[0] = 2.0f;
  PrimitiveMeshSettings moved = plain;
  moved.translation[0] = 1.0f;
  moved.flip_faces = true;
  GeometryPtr a(geomBuildPrimitiveMesh(plain, 0));
  GeometryPtr b(geomBuildPrimitiveMesh(moved, 0));
  const std::vector<float> pa = floats_of(a.get(), VTX_COORDS, 3), pb = floats_of(b.get(), VTX_COORDS, 3);
  ASSERT_EQ(pa.size(), pb.size());
  for (uint32_t v = 0; v < a->vertex_count; ++v) {
    // Scaling comes after translation. A vertex at x = 0.5 ends at 1 in the plain plane and at
    // (0.5 + 1) x 2 = 3 in the moved one; the opposite order would shift it by only 1.
    EXPECT_FLOAT_EQ(pb[3 * v], pa[3 * v] + 2.0f) << "vertex " << v << ": (p + 1) x 2 moves by 2";
    EXPECT_EQ(pb[3 * v + 1], pa[3 * v + 1]) << "vertex " << v;
    EXPECT_EQ(pb[3 * v + 2], pa[3 * v + 2]) << "vertex " << v;
  }
  // Type 5 is double-sided, so both surfaces must be reversed. A flip swaps the first and third
  // index and leaves the middle one and the order of the triangles alone.
  for (size_t s = 0; s < 2; ++s) {
    const std::vector<Tri> ta = triangles_of(a.get(), s), tb = triangles_of(b.get(), s);
    ASSERT_EQ(ta.size(), tb.size());
    for (size_t t = 0; t < ta.size(); ++t)
      EXPECT_EQ(tb[t], (Tri{ta[t][2], ta[t][1], ta[t][0]})) << "surface " << s << " triangle " << t;
  }
  // Normals are left as generated.
  EXPECT_EQ(floats_of(a.get(), VTX_NORMALS, 3), floats_of(b.get(), VTX_NORMALS, 3));
  EXPECT_TRUE(b->HasDirtyBuffers());
}

TEST_F(PrimitiveMesh, OverflowingPrimitivesGiveAnEmptyMeshAndOneError) {
  struct Row {
    const char* name;
    PrimitiveMeshSettings settings;
    uint32_t surfaces;
  };
  // Each row needs a count beyond 32 bits. Sphere 30000 has 6 · 30001², about 5.4e9 vertices; at
  // 20000 the vertices would fit in an unsigned 32-bit number with 2.4e9, but the triangles reach
  // 4.8e9. The cloud's 2e9 triangles fit, its 6e9 vertices do not.
  const std::vector<Row> rows = {
      {"Sphere 30000", settings_of(3, 30000.0f), 1},
      {"Sphere 20000", settings_of(3, 20000.0f), 1},
      {"Plane XY 70000", settings_of(4, 70000.0f), 1},
      {"Doublesided Plane XZ 70000", settings_of(7, 70000.0f), 2},
      {"Torus 70000 x 70000", settings_of(0, 70000.0f, 70000.0f), 1},
      {"Triangle Cloud 2e9", settings_of(8, 2e9f), 1},
      {"Z-separate 40000 x 40000", settings_of(11, 40000.0f, 40000.0f), 1},
  };
  // The row is copied because the settings are changed in the loop. Translation and flipping are
  // switched on so that the post-processing also runs into a mesh with nothing in it.
  for (Row row : rows) {
    row.settings.translation[1] = 3.0f;
    row.settings.flip_faces = true;
    // The log starts afresh for each row; otherwise the second row would already count two errors.
    log_reset_for_tests();
    std::filesystem::remove(dir_ / "app_log.txt");
    GeometryPtr g(geomBuildPrimitiveMesh(row.settings, 0));
    ASSERT_NE(g, nullptr) << row.name;
    EXPECT_EQ(g->vertex_count, 0u) << row.name;
    // An empty mesh still has the surfaces its type calls for, two for the double-sided plane, so
    // code that indexes surfaces by type keeps working.
    EXPECT_EQ(g->surfaces.size(), row.surfaces) << row.name;
    for (const Surface* s : g->surfaces) EXPECT_EQ(s->triangle_count, 0u) << row.name;
    EXPECT_EQ(ErrorLines(), 1) << row.name << "\n" << log_text();
  }
}

}  // namespace
