// The geometry operations without a device: buffers are CPU copies only, so results are
// checked on the copies' floats and words, and every refusal on an unchanged geometry.
#include "engine/geometry/geometry_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "support/geometry_pool_fixture.h"

namespace {

// Runs the geometry operations on small hand-made meshes and compares the CPU copies with results
// worked out by hand. make_geometry builds a mesh from positions and triangles, an operation
// changes it, and floats_of and triangles_of read the buffers back. Snapshot takes the state
// before a call so that a test can show that a refused operation, or the source of an append, was
// left alone. Dirty flags are cleared before some calls, since creating and filling a mesh may
// have set them already. The geometries are raw pointers that each test hands to geomDestroy
// itself.
const VertexAttribute& builtin(int32_t id) { return BuiltinVertexAttributes[id]; }

using Floats = std::vector<float>;
using Words = std::vector<uint32_t>;

// The first `count` elements of attribute `name`, as floats.
Floats floats_of(const GeometryInformation& geometry, const std::string& name, uint32_t count) {
  const int32_t i = geomFindAttributeIndex(&geometry, name);
  // A missing attribute gives an empty list, just like a count of 0, so a wrong name shows up as a
  // mismatch in the caller's comparison.
  if (i < 0 || count == 0) return {};
  const GpuBuffer* buffer = geometry.attribute_buffers[i];
  // The element size is in bytes and a float has 4: five vertices of VTXCoords are 5 x 12 / 4 = 15
  // floats. This suits only attributes that hold floats.
  const uint32_t floats = count * attribute_element_size(geometry.attributes[i]) / 4;
  Floats out(floats);
  std::memcpy(out.data(), buffer->cpu_data.get(), floats * 4);
  return out;
}

// Writes the CPU copy from element 0 on and leaves the dirty flag alone. A failed ASSERT ends only
// this helper; the calling test goes on with the failure recorded.
void write_floats(GeometryInformation& geometry, const std::string& name, const Floats& values) {
  const int32_t i = geomFindAttributeIndex(&geometry, name);
  ASSERT_GE(i, 0) << name;
  GpuBuffer* buffer = geometry.attribute_buffers[i];
  // The buffer must hold all values, or the copy below would write past its end.
  ASSERT_GE(buffer->size, values.size() * 4) << name;
  std::memcpy(buffer->cpu_data.get(), values.data(), values.size() * 4);
}

Words triangles_of(const Surface& surface) {
  // Takes the triangles in use, three indices each, and not the whole capacity of the index
  // buffer.
  Words out(surface.triangle_count * 3);
  // Without triangles the index buffer is not touched, so a surface that has none yet can be read
  // too.
  if (!out.empty()) std::memcpy(out.data(), surface.index_buffer->cpu_data.get(), out.size() * 4);
  return out;
}

// A CPU geometry with the positions (three floats a vertex) and, on surface s, the
// triangles of triangles[s].
GeometryInformation* make_geometry(const AttributeList& attributes, const Floats& positions,
                                   const std::vector<Words>& triangles = {{}}) {
  // The vertex count follows from the positions. The default for `triangles` is one empty list,
  // which gives one surface without triangles, and not a mesh without surfaces.
  GeometryInformation* geometry = geomCreate(static_cast<uint32_t>(positions.size() / 3), 1, 1024,
                                             static_cast<uint32_t>(triangles.size()), attributes);
  if (!geometry) return nullptr;
  // Positions are skipped when there are none or when the attribute list has no VTXCoords, where
  // the slot is negative and write_floats would report a failure.
  if (!positions.empty() && geometry->builtin_slots[VTX_COORDS] >= 0) write_floats(*geometry, "VTXCoords", positions);
  // t + 2 keeps the loop within complete triples; one or two indices left over at the end are
  // ignored.
  for (size_t s = 0; s < triangles.size(); ++s)
    for (size_t t = 0; t + 2 < triangles[s].size(); t += 3)
      geometry->surfaces[s]->AddTriangle(triangles[s][t], triangles[s][t + 1], triangles[s][t + 2]);
  return geometry;
}

// Everything an operation could change, to prove a refusal changed nothing.
struct Snapshot {
  uint32_t vertex_count = 0;
  uint32_t vertex_capacity = 0;
  // Whole buffers, including the room beyond the vertex count, so a stray write into spare
  // capacity is noticed as well.
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<bool> dirty;
  std::vector<Words> triangles;

  explicit Snapshot(const GeometryInformation& geometry)
      : vertex_count(geometry.vertex_count), vertex_capacity(geometry.vertex_capacity) {
    for (const GpuBuffer* buffer : geometry.attribute_buffers) {
      // The entry is added before the buffer is looked at, so each attribute keeps its place. A
      // missing buffer or one without a CPU copy stays an empty entry.
      buffers.emplace_back();
      dirty.push_back(buffer && buffer->dirty);
      if (buffer && buffer->cpu_data)
        buffers.back().assign(buffer->cpu_data.get(), buffer->cpu_data.get() + buffer->size);
    }
    for (const Surface* surface : geometry.surfaces)
      triangles.push_back(surface->index_buffer && surface->index_buffer->cpu_data ? triangles_of(*surface) : Words{});
  }
  // Compares the five members above one by one. A change to anything else, such as a surface's
  // name, goes unnoticed unless it gets a member here.
  bool operator==(const Snapshot&) const = default;
};

// Needed as a check of its own because NaN is unequal even to itself.
bool has_nan(const Floats& values) {
  for (float v : values)
    if (std::isnan(v)) return true;
  return false;
}

float length_of(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

class GeometryOps : public testsupport::GeometryPoolTest {
 protected:
  // An error or a warning (their lines start with a colour sequence).
  bool logged_problem() const { return logged("\x1b[31m") || logged("\x1b[33m"); }
  // Reads the log once, then moves on by one character after each hit. Used where a message must
  // appear exactly once, which logged() cannot tell.
  int count_logged(const std::string& text) const {
    const std::string log = log_text();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(GeometryOps, QuadHasItsCornersUvsAndTwoTriangles) {
  GeometryInformation* quad = geomCreateQuad(2.0f, 1.0f);
  ASSERT_NE(quad, nullptr);
  EXPECT_EQ(quad->vertex_count, 4u);
  ASSERT_EQ(quad->attributes.size(), 2u);
  EXPECT_EQ(quad->attributes[0].name, "VTXCoords");
  EXPECT_EQ(quad->attributes[1].name, "VTXUV0");
  EXPECT_EQ(quad->card_count, 1);
  EXPECT_EQ(quad->creation_value, 1024);
  // Width 2 and height 1 are centred on the origin, so x is -1 or 1 and y is -0.5 or 0.5. The
  // corners run from the top left over the top right to the bottom left, and v grows downwards:
  // the corner at y = 0.5 has v = 0.
  EXPECT_EQ(floats_of(*quad, "VTXCoords", 4), (Floats{-1, 0.5f, 0, 1, 0.5f, 0, 1, -0.5f, 0, -1, -0.5f, 0}));
  EXPECT_EQ(floats_of(*quad, "VTXUV0", 4), (Floats{0, 0, 1, 0, 1, 1, 0, 1}));
  ASSERT_EQ(quad->surfaces.size(), 1u);
  EXPECT_EQ(triangles_of(*quad->surfaces[0]), (Words{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(geomGetTriangleCount(quad), 2);
  geomDestroy(quad);
}

// Each row's vertices get the mean of the unit normals of their faces; faces without
// area add nothing, so no vertex turns NaN.
TEST_F(GeometryOps, SmoothNormalsAreMeansOfUnitFaceNormals) {
  // Half of (0, 0, 1) + (0, 1, 0), the expected y and z of a vertex on two faces. The collinear
  // and infinite rows expect a full 1 on their shared vertices, so a face that adds nothing must
  // not count in the divisor either. The last row reverses the winding, which turns the normal to
  // -Z, and is smaller than earlier meshes, so sums left over from a previous call would show.
  const float h = 0.5f;
  struct Row {
    const char* name;
    Floats positions;
    Words triangles;
    Floats normals;
  } rows[] = {
      {"one triangle", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {0, 0, 1, 0, 0, 1, 0, 0, 1}},
      {"a large triangle counts like a small one",
       {0, 0, 0, 100, 0, 0, 0, 100, 0},
       {0, 1, 2},
       {0, 0, 1, 0, 0, 1, 0, 0, 1}},
      // Vertices 0 and 1 lie on both faces: (0, 0, 1) and (0, 1, 0) average to a vector
      // of length 0.707, which stays as it is.
      {"two triangles sharing an edge at a right angle",
       {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
       {0, 1, 2, 0, 3, 1},
       {0, h, h, 0, h, h, 0, 0, 1, 0, 1, 0}},
      {"an unused vertex keeps zero",
       {0, 0, 0, 1, 0, 0, 0, 1, 0, 7, 7, 7},
       {0, 1, 2},
       {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}},
      {"a collinear triangle adds nothing",
       {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0},
       {0, 1, 2, 0, 1, 3},
       {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}},
      {"a triangle of one point adds nothing", {3, 3, 3}, {0, 0, 0}, {0, 0, 0}},
      {"a face with an infinite corner adds nothing",
       {0, 0, 0, 1, 0, 0, 0, 1, 0, INFINITY, 0, 0},
       {0, 1, 2, 0, 3, 2},
       {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}},
      {"one triangle again, after larger meshes",
       {0, 0, 0, 0, 1, 0, 1, 0, 0},
       {0, 1, 2},
       {0, 0, -1, 0, 0, -1, 0, 0, -1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GeometryInformation* geometry =
        make_geometry({builtin(VTX_COORDS), builtin(VTX_NORMALS)}, row.positions, {row.triangles});
    ASSERT_NE(geometry, nullptr);
    // Stale normals must not survive the rebuild.
    write_floats(*geometry, "VTXNormals", Floats(row.positions.size(), 9.0f));
    // Cleared so that the check after the rebuild proves that the rebuild marked the buffer.
    geometry->attribute_buffers[1]->dirty = false;
    geomRebuildNormals(geometry);
    const Floats normals = floats_of(*geometry, "VTXNormals", geometry->vertex_count);
    // Checked on its own, so that a division by zero for a vertex without faces is reported as
    // such and not just as a wrong number.
    EXPECT_FALSE(has_nan(normals));
    ASSERT_EQ(normals.size(), row.normals.size());
    for (size_t i = 0; i < normals.size(); ++i) EXPECT_NEAR(normals[i], row.normals[i], 1e-6f) << "float " << i;
    EXPECT_TRUE(geometry->attribute_buffers[1]->dirty);
    geomDestroy(geometry);
  }
  const float shared[3] = {0, h, h};
  EXPECT_LT(length_of(shared), 0.75f);
}

TEST_F(GeometryOps, RebuildingNormalsSkipsWhatItCannotUse) {
  // No "VTXNormals": nothing happens and nothing is logged.
  GeometryInformation* plain = make_geometry({builtin(VTX_COORDS)}, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
  ASSERT_NE(plain, nullptr);
  // Taken before the call, with the flags as creation left them: here even a dirty flag must not
  // change.
  const Snapshot before(*plain);
  geomRebuildNormals(plain);
  EXPECT_TRUE(Snapshot(*plain) == before);
  EXPECT_FALSE(logged_problem());
  geomDestroy(plain);

  // A triangle naming a vertex past the end is left out, with a warning.
  GeometryInformation* geometry =
      make_geometry({builtin(VTX_COORDS), builtin(VTX_NORMALS)}, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2, 0, 1, 3}});
  ASSERT_NE(geometry, nullptr);
  // Index 3 is the first one past three vertices. The valid triangle before it must still give its
  // normals, so one bad index does not cost the whole rebuild.
  geomRebuildNormals(geometry);
  EXPECT_EQ(floats_of(*geometry, "VTXNormals", 3), (Floats{0, 0, 1, 0, 0, 1, 0, 0, 1}));
  EXPECT_TRUE(logged("Triangles naming vertices beyond the 3 vertices were left out"));
  geomDestroy(geometry);
}

TEST_F(GeometryOps, ScalingMultipliesEveryAxis) {
  GeometryInformation* geometry = make_geometry({builtin(VTX_COORDS)}, {1, 2, 3, -4, 5, -6});
  ASSERT_NE(geometry, nullptr);
  geometry->attribute_buffers[0]->dirty = false;
  // A negative factor mirrors an axis: (-4, 5, -6) becomes (-8, -5, -3). The numbers are exact in
  // binary, so the results can be compared with ==.
  const float scale[3] = {2, -1, 0.5f};
  geomScalePositions(geometry, scale);
  EXPECT_EQ(floats_of(*geometry, "VTXCoords", 2), (Floats{2, -2, 1.5f, -8, -5, -3}));
  EXPECT_TRUE(geometry->attribute_buffers[0]->dirty);
  geomDestroy(geometry);
}

// The output holds the smallest x, y, z and then the largest, taken per axis. In the second row
// the minimum (-2, 0, -1) mixes values of two vertices and is itself no vertex.
TEST_F(GeometryOps, BoundsOfThePositions) {
  struct Row {
    const char* name;
    Floats positions;
    Floats bounds;
  } rows[] = {
      {"one vertex is both corners", {1, -2, 3}, {1, -2, 3, 1, -2, 3}},
      {"several vertices", {1, 5, -1, -2, 0, 4, 3, 1, 0}, {-2, 0, -1, 3, 5, 4}},
      {"no vertices leave the output as it was", {}, {42, 42, 42, 42, 42, 42}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GeometryInformation* geometry = make_geometry({builtin(VTX_COORDS)}, row.positions);
    ASSERT_NE(geometry, nullptr);
    // 42 occurs in no row's positions, so it shows whether the output was written at all.
    float out[6] = {42, 42, 42, 42, 42, 42};
    geomGetBounds(geometry, out);
    EXPECT_EQ(Floats(out, out + 6), row.bounds);
    geomDestroy(geometry);
  }
  float out[6] = {42, 42, 42, 42, 42, 42};
  geomGetBounds(nullptr, out);
  // This geometry has no vertices to measure, so bounds returns quietly, while scaling, appending
  // and cloning refuse such a geometry with an error.
  GeometryInformation* gpu = geomCreateGPUAllocated(1, {builtin(VTX_COORDS)});
  geomGetBounds(gpu, out);
  EXPECT_EQ(Floats(out, out + 6), Floats(6, 42));
  EXPECT_FALSE(logged_problem()) << "a geometry without vertices is no error";
  geomDestroy(gpu);
}

// Attributes match by name; the destination's unmatched ones keep what their buffers
// held; only the source's first surface comes along, offset by the former vertex count.
TEST_F(GeometryOps, AppendMatchesAttributesByNameAndTakesTheFirstSurface) {
  GeometryInformation* destination =
      make_geometry({builtin(VTX_COORDS), builtin(VTX_UV0), builtin(VTX_NORMALS)}, {0, 0, 0, 1, 1, 1}, {{0, 1, 0}});
  // The source lists its attributes in another order and has an albedo the destination lacks.
  // Matching by position would put albedo into the coordinates. Its second surface has the
  // reversed triangle, so it would be recognised if it came along.
  GeometryInformation* source = make_geometry({builtin(VTX_ALBEDO), builtin(VTX_NORMALS), builtin(VTX_COORDS)},
                                              {2, 0, 0, 3, 0, 0, 4, 0, 0}, {{0, 1, 2}, {2, 1, 0}});
  ASSERT_NE(destination, nullptr);
  ASSERT_NE(source, nullptr);
  write_floats(*destination, "VTXUV0", {0.25f, 0.5f, 0.75f, 1});
  write_floats(*destination, "VTXNormals", {0, 1, 0, 0, 1, 0});
  write_floats(*source, "VTXNormals", {1, 0, 0, 0, 0, 1, 0, 0, -1});
  write_floats(*source, "VTXAlbedo", Floats(9, 0.5f));
  // Cleared so that the checks after the append prove that it marks every buffer, the unmatched
  // VTXUV0 included.
  for (GpuBuffer* buffer : destination->attribute_buffers) buffer->dirty = false;
  const Snapshot source_before(*source);

  geomAppend(destination, source);
  EXPECT_EQ(destination->vertex_count, 5u);
  EXPECT_EQ(floats_of(*destination, "VTXCoords", 5), (Floats{0, 0, 0, 1, 1, 1, 2, 0, 0, 3, 0, 0, 4, 0, 0}));
  EXPECT_EQ(floats_of(*destination, "VTXNormals", 5), (Floats{0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1}));
  // Grown buffers start zeroed: the new vertices' UVs are what the buffer held.
  EXPECT_EQ(floats_of(*destination, "VTXUV0", 5), (Floats{0.25f, 0.5f, 0.75f, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(geomFindAttributeIndex(destination, "VTXAlbedo"), -1);
  ASSERT_EQ(destination->surfaces.size(), 1u);
  // The source's 0, 1, 2 become 2, 3, 4 because the destination had two vertices before. An offset
  // taken after the count was raised would give 5, 6, 7.
  EXPECT_EQ(triangles_of(*destination->surfaces[0]), (Words{0, 1, 0, 2, 3, 4}));
  for (const GpuBuffer* buffer : destination->attribute_buffers) EXPECT_TRUE(buffer->dirty);
  EXPECT_TRUE(destination->surfaces[0]->index_buffer->dirty);
  EXPECT_TRUE(Snapshot(*source) == source_before);
  EXPECT_FALSE(logged_problem());
  geomDestroy(destination);
  geomDestroy(source);
}

// Same-named attributes of different layouts share min(source, destination element
// size) bytes per vertex; nothing lands past a destination element.
TEST_F(GeometryOps, AppendBetweenLayoutsCopiesTheSmallerElement) {
  // With 4 floats into 2, the second source vertex (5, 6, 7, 8) gives 5, 6: the step through the
  // source is its own element size, only the copied length is the smaller one. With 2 into 4, the
  // rest of each new element keeps the zeros of the grown buffer.
  struct Row {
    int32_t source_count;
    int32_t destination_count;
    Floats expected;  // the destination's "Extra" over its three vertices
  } rows[] = {
      {4, 2, {-1, -2, 1, 2, 5, 6}},
      {2, 4, {-1, -2, -3, -4, 1, 2, 0, 0, 3, 4, 0, 0}},
      {3, 3, {-1, -2, -3, 1, 2, 3, 4, 5, 6}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.source_count << " floats into " << row.destination_count);
    const VertexAttribute source_extra{8, 0, row.source_count, "Extra"};
    const VertexAttribute destination_extra{8, 0, row.destination_count, "Extra"};
    GeometryInformation* destination = make_geometry({builtin(VTX_COORDS), destination_extra}, {0, 0, 0});
    // "Extra" comes first here but second in the destination, so the match has to go by name in
    // this test as well.
    GeometryInformation* source = make_geometry({source_extra, builtin(VTX_COORDS)}, {1, 1, 1, 2, 2, 2});
    ASSERT_NE(destination, nullptr);
    ASSERT_NE(source, nullptr);
    const Floats destination_values = {-1, -2, -3, -4};
    const Floats source_values = {1, 2, 3, 4, 5, 6, 7, 8};
    // The destination has one vertex, so only the first destination_count values fit; more would
    // fail the size check in write_floats.
    write_floats(*destination, "Extra",
                 Floats(destination_values.begin(), destination_values.begin() + row.destination_count));
    write_floats(*source, "Extra", Floats(source_values.begin(), source_values.begin() + 2 * row.source_count));
    geomAppend(destination, source);
    ASSERT_EQ(destination->vertex_count, 3u);
    EXPECT_EQ(floats_of(*destination, "Extra", 3), row.expected);
    geomDestroy(destination);
    geomDestroy(source);
  }
}

// The destination grows to the capacity one vertex and one triangle at a time would
// give it, with the data copied once.
TEST_F(GeometryOps, AppendGrowsAsOneVertexAtATimeWould) {
  for (uint32_t vertices : {1u, 64u, 65u, 100u, 2000u, 5000u}) {
    SCOPED_TRACE(vertices);
    Floats positions(vertices * 3);
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<float>(i);
    Words triangles;
    // A strip of overlapping triangles, two fewer than there are vertices. Writing v + 2 <
    // vertices avoids the unsigned wrap that vertices - 2 would have for a single vertex, which
    // gets no triangle.
    for (uint32_t v = 0; v + 2 < vertices; ++v) triangles.insert(triangles.end(), {v, v + 1, v + 2});
    GeometryInformation* source = make_geometry({builtin(VTX_COORDS)}, positions, {triangles});
    GeometryInformation* destination = make_geometry({builtin(VTX_COORDS)}, {});
    GeometryInformation* reference = make_geometry({builtin(VTX_COORDS)}, {});
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr);
    ASSERT_NE(reference, nullptr);
    // Asks for 1, 2, 3 and so on, so the reference passes through each growth step that an append
    // in one go skips.
    for (uint32_t n = 1; n <= vertices; ++n) geomReserveVertices(reference, n);
    // The indices do not matter: this surface serves only for its triangle capacity.
    for (size_t t = 0; t < triangles.size() / 3; ++t) reference->surfaces[0]->AddTriangle(0, 0, 0);

    geomAppend(destination, source);
    EXPECT_EQ(destination->vertex_count, vertices);
    // Equal capacities show that growing in one go ends at the same size as growing in steps. The
    // two checks after the capacities show that the data arrived as well.
    EXPECT_EQ(destination->vertex_capacity, reference->vertex_capacity);
    EXPECT_EQ(destination->surfaces[0]->triangle_capacity, reference->surfaces[0]->triangle_capacity);
    EXPECT_EQ(floats_of(*destination, "VTXCoords", vertices), positions);
    EXPECT_EQ(triangles_of(*destination->surfaces[0]), triangles);
    geomDestroy(source);
    geomDestroy(destination);
    geomDestroy(reference);
  }
}

TEST_F(GeometryOps, AppendToItselfDoublesTheGeometry) {
  GeometryInformation* geometry = make_geometry({builtin(VTX_COORDS)}, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
  ASSERT_NE(geometry, nullptr);
  // Source and destination are one object, so growing may replace the buffers being read and
  // raising the count changes the source too. The append must still copy just the first three
  // vertices, and shift the copied triangle by 3.
  geomAppend(geometry, geometry);
  EXPECT_EQ(floats_of(*geometry, "VTXCoords", 6), (Floats{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(triangles_of(*geometry->surfaces[0]), (Words{0, 1, 2, 3, 4, 5}));
  geomDestroy(geometry);
}

// The map holds 128 source attributes: a later one is not appended, even when the
// destination has it, and the skip is reported once.
TEST_F(GeometryOps, AppendSkipsSourceAttributesPastTheMap) {
  AttributeList many = {builtin(VTX_COORDS)};
  // VTXCoords takes index 0 and "Custom1" to "Custom127" take 1 to 127. That fills 128 entries, so
  // "Late" lands at 128 and "Later" at 129, 130 attributes in all.
  for (int i = 1; i < 128; ++i) many.push_back({8, 1, 1, "Custom" + std::to_string(i)});
  many.push_back({8, 1, 1, "Late"});
  many.push_back({8, 1, 1, "Later"});
  GeometryInformation* source = make_geometry(many, {1, 2, 3});
  GeometryInformation* destination =
      make_geometry({builtin(VTX_COORDS), {8, 1, 1, "Custom127"}, {8, 1, 1, "Late"}}, {});
  ASSERT_NE(source, nullptr);
  ASSERT_NE(destination, nullptr);
  const uint32_t marker = 77;
  for (const char* name : {"Custom127", "Late"}) {
    const int32_t i = geomFindAttributeIndex(source, name);
    // Both attributes get the same marker, so their position in the source is all that sets them
    // apart.
    std::memcpy(source->attribute_buffers[i]->cpu_data.get(), &marker, 4);
  }
  geomAppend(destination, source);
  ASSERT_EQ(destination->vertex_count, 1u);
  // The destination was empty before, so the appended vertex is element 0 of each buffer.
  uint32_t custom = 0, late = 0;
  std::memcpy(&custom, destination->attribute_buffers[1]->cpu_data.get(), 4);
  std::memcpy(&late, destination->attribute_buffers[2]->cpu_data.get(), 4);
  EXPECT_EQ(custom, marker) << "entry 127 is the map's last";
  EXPECT_EQ(late, 0u) << "entry 128 lies past the map";
  // Two attributes lie past the map, but the message must appear once per append, not once per
  // attribute.
  EXPECT_EQ(count_logged("The source has 130 attributes: those past the first 128 are not appended"), 1);
  geomDestroy(source);
  geomDestroy(destination);
}

// A source grown beyond its vertex count gives the copy only as many bytes as the
// copy's buffers, sized for the vertex count, hold.
TEST_F(GeometryOps, CloneCopiesCountsDataAndTriangles) {
  GeometryInformation* source = make_geometry({builtin(VTX_COORDS), builtin(VTX_UV0)}, {1, 2, 3, 4, 5, 6, 7, 8, 9},
                                              {{0, 1, 2}, {2, 1, 0, 0, 0, 1}});
  ASSERT_NE(source, nullptr);
  // Gives the source room for 164 vertices while its count stays 3, so its buffers are larger than
  // those of the copy.
  EXPECT_EQ(geomReserveVertices(source, 100), 164u);
  // Written after the growth, and through a fresh lookup, because reserving replaces the buffers.
  write_floats(*source, "VTXUV0", {1, 1, 2, 2, 3, 3});
  source->surfaces[1]->name = "Named";
  source->surfaces[1]->hidden = true;

  GeometryInformation* copy = geomClone(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->vertex_count, 3u);
  // The spare room is not copied: the capacity is the vertex count, and three positions of 12
  // bytes make a buffer of 36.
  EXPECT_EQ(copy->vertex_capacity, 3u);
  EXPECT_FALSE(copy->gpu_allocated);
  ASSERT_EQ(copy->attributes.size(), 2u);
  EXPECT_EQ(copy->attribute_buffers[0]->size, 36u);
  EXPECT_EQ(floats_of(*copy, "VTXCoords", 3), (Floats{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(floats_of(*copy, "VTXUV0", 3), (Floats{1, 1, 2, 2, 3, 3}));
  ASSERT_EQ(copy->surfaces.size(), 2u);
  EXPECT_EQ(triangles_of(*copy->surfaces[0]), (Words{0, 1, 2}));
  EXPECT_EQ(triangles_of(*copy->surfaces[1]), (Words{2, 1, 0, 0, 0, 1}));
  // Name and hidden flag stay behind: the copy's surfaces keep what creation gave them, and only
  // the triangles come along.
  EXPECT_EQ(copy->surfaces[1]->name, "Unnamed (2)");
  EXPECT_FALSE(copy->surfaces[1]->hidden);
  EXPECT_EQ(geomGetTriangleCount(copy), 3);
  // The copy is a geometry of its own.
  write_floats(*copy, "VTXCoords", {0, 0, 0});
  EXPECT_EQ(floats_of(*source, "VTXCoords", 1), (Floats{1, 2, 3}));
  geomDestroy(copy);
  geomDestroy(source);
}

TEST_F(GeometryOps, TriangleCountSumsTheSurfaces) {
  GeometryInformation* geometry = make_geometry({builtin(VTX_COORDS)}, {0, 0, 0}, {{0, 0, 0}, {}, {0, 0, 0, 0, 0, 0}});
  ASSERT_NE(geometry, nullptr);
  // Surfaces with one, no and two triangles add up to 3; the empty one in the middle must not end
  // the sum. A null geometry counts as 0.
  EXPECT_EQ(geomGetTriangleCount(geometry), 3);
  EXPECT_EQ(geomGetTriangleCount(nullptr), 0);
  geomDestroy(geometry);
}

TEST_F(GeometryOps, VectorNormalisation) {
  struct Row {
    Floats in;
    Floats out;
    float length;
  } rows[] = {
      {{0, 0, 0}, {0, 0, 0}, 0},
      {{3, 0, 4}, {0.6f, 0, 0.8f}, 5},
      {{0, -2, 0}, {0, -1, 0}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.in[0] << " " << row.in[1] << " " << row.in[2]);
    float out[3] = {9, 9, 9};
    // Compares addresses: the function returns the pointer it was given for the output.
    EXPECT_EQ(vecNormalize3(out, row.in.data()), out);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(out[k], row.out[k]);
    float same[3] = {row.in[0], row.in[1], row.in[2]};
    // Input and output are the same array, so the length has to be complete before the first
    // component is overwritten.
    vecNormalize3(same, same);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(same[k], row.out[k]) << "in place";
    float in_place[3] = {row.in[0], row.in[1], row.in[2]};
    // Returns the length from before the scaling: 5 for (3, 0, 4). The zero vector gives 0 and
    // stays zero instead of being divided by its length.
    EXPECT_FLOAT_EQ(vecNormalize3InPlace(in_place), row.length);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(in_place[k], row.out[k]);
  }
}

// Every operation that needs positions refuses geometries without them and ones whose
// data only the GPU holds: it logs and leaves both geometries as they were.
TEST_F(GeometryOps, RefusalsLogAndChangeNothing) {
  enum Operation { Clone, AppendInto, AppendFrom, Scale, Bounds, Normals };
  // The ways a geometry can be unusable: no positions, an attribute found by name whose layout is
  // not three floats, or data without a CPU copy.
  enum Subject { WithoutCoords, ByteCoords, ByteNormals, GpuAllocated };
  struct Row {
    const char* name;
    Operation operation;
    Subject subject;
    const char* message;
  } rows[] = {
      {"clone without VTXCoords", Clone, WithoutCoords, "[geomClone"},
      {"clone of a GPU-allocated geometry", Clone, GpuAllocated, "is GPU-allocated: its data lives on the GPU only"},
      {"append into a geometry without VTXCoords", AppendInto, WithoutCoords, "has no VTXCoords"},
      {"append from a geometry without VTXCoords", AppendFrom, WithoutCoords, "has no VTXCoords"},
      {"append into a GPU-allocated geometry", AppendInto, GpuAllocated, "is GPU-allocated"},
      {"append from a GPU-allocated geometry", AppendFrom, GpuAllocated, "is GPU-allocated"},
      {"scale without VTXCoords", Scale, WithoutCoords, "[geomScalePositions"},
      {"scale of a GPU-allocated geometry", Scale, GpuAllocated, "is GPU-allocated"},
      {"bounds without VTXCoords", Bounds, WithoutCoords, "[geomGetBounds"},
      {"bounds of 8-bit VTXCoords", Bounds, ByteCoords, "VTXCoords holds no three floats for each of 3 vertices"},
      {"normals without VTXCoords", Normals, WithoutCoords, "[geomRebuildNormals"},
      {"normals of 8-bit VTXCoords", Normals, ByteCoords, "VTXCoords holds no three floats"},
      {"normals of a GPU-allocated geometry", Normals, GpuAllocated, "is GPU-allocated"},
      {"8-bit normals", Normals, ByteNormals, "VTXNormals holds no three floats for each of 3 vertices"},
  };
  // Builds a new subject for each row, owned by the caller, so no row sees what an earlier one
  // left behind.
  const auto make_subject = [](Subject subject) -> GeometryInformation* {
    switch (subject) {
      case WithoutCoords: {
        GeometryInformation* g = geomCreate(3, 1, 1024, 1, {builtin(VTX_NORMALS), builtin(VTX_UV0)});
        g->surfaces[0]->AddTriangle(0, 1, 2);
        return g;
      }
      case ByteCoords:
        // The name is right but the layout is not, so the lookup succeeds and the refusal has to
        // come from the check of the layout.
        return geomCreate(3, 1, 1024, 1, {{8, 3, 3, "VTXCoords"}, builtin(VTX_NORMALS)});
      case ByteNormals: {
        GeometryInformation* g = geomCreate(3, 1, 1024, 1, {builtin(VTX_COORDS), {1, 3, 3, "VTXNormals"}});
        g->surfaces[0]->AddTriangle(0, 1, 2);
        return g;
      }
      case GpuAllocated:
        return geomCreateGPUAllocated(1, {builtin(VTX_COORDS), builtin(VTX_NORMALS)});
    }
    return nullptr;
  };
  const Floats triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The log starts afresh for each row. Otherwise a message from an earlier row could satisfy a
    // later one, as several rows look for the same text.
    log_reset_for_tests();
    std::remove("app_log.txt");
    GeometryInformation* subject = make_subject(row.subject);
    // A valid partner for the two append rows, once as source and once as destination. The other
    // operations do not touch it, but it is compared for every row.
    GeometryInformation* other = make_geometry({builtin(VTX_COORDS)}, triangle, {{0, 1, 2}});
    ASSERT_NE(subject, nullptr);
    ASSERT_NE(other, nullptr);
    const Snapshot subject_before(*subject);
    const Snapshot other_before(*other);
    // A refused operation must not mark the pool as changed either.
    const bool pool_dirty = pool_.dirty;
    float bounds[6] = {5, 5, 5, 5, 5, 5};
    const float scale[3] = {2, 2, 2};
    switch (row.operation) {
      case Clone:
        // A refused clone gives nullptr, so there is nothing to destroy.
        EXPECT_EQ(geomClone(subject), nullptr);
        break;
      case AppendInto:
        geomAppend(subject, other);
        break;
      case AppendFrom:
        geomAppend(other, subject);
        break;
      case Scale:
        geomScalePositions(subject, scale);
        break;
      case Bounds:
        geomGetBounds(subject, bounds);
        break;
      case Normals:
        geomRebuildNormals(subject);
        break;
    }
    EXPECT_TRUE(logged(row.message)) << log_text();
    // Only the red sequence counts here, whereas logged_problem() also accepts a warning.
    EXPECT_TRUE(logged("\x1b[31m")) << "logged as an error";
    EXPECT_TRUE(Snapshot(*subject) == subject_before);
    EXPECT_TRUE(Snapshot(*other) == other_before);
    EXPECT_EQ(pool_.dirty, pool_dirty);
    // Checked for every row, though only the bounds rows pass this array on: the 5s must survive a
    // refusal.
    EXPECT_EQ(Floats(bounds, bounds + 6), Floats(6, 5));
    geomDestroy(subject);
    geomDestroy(other);
  }
}

}  // namespace
