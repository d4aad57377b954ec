// The mesh model without a device: buffers are CPU copies only, so creation, naming,
// growth, the header record and the refusals are checked on their bytes and sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "support/geometry_pool_fixture.h"

namespace {

// The header as a byte image written word by word at the documented offsets,
// independently of the C++ record.
struct HeaderBytes {
  // 432 bytes are a 48-byte head, eight 16-byte attribute records (48 + 128 = 176) and 64
  // four-byte triangle counts (176 + 256). The array starts zeroed, so a word no test writes is
  // expected to be zero in the real header.
  uint8_t bytes[432] = {};
  // There is no bounds check: offset + 4 must not exceed 432.
  void put(size_t offset, uint32_t value) { std::memcpy(bytes + offset, &value, 4); }
};

// Copying the whole object brings reserved words and any padding into the comparison, and a record
// of another size fails on the vector's length alone.
std::vector<uint8_t> bytes_of(const GeometryHeader& header) {
  std::vector<uint8_t> out(sizeof(header));
  std::memcpy(out.data(), &header, sizeof(header));
  return out;
}

std::vector<std::string> surface_names(const GeometryInformation& geometry) {
  std::vector<std::string> names;
  for (const Surface* surface : geometry.surfaces) names.push_back(surface->name);
  return names;
}

using Geometry = testsupport::GeometryPoolTest;

// The id indexes the table directly, so it must lie between 0 and kBuiltinAttributeCount - 1;
// custom ids such as 8 and the -1 of the refusal test must not come through here.
const VertexAttribute& builtin(int32_t id) { return BuiltinVertexAttributes[id]; }

TEST_F(Geometry, BuiltinDescriptorsAndElementSizes) {
  struct Row {
    // Braced rows give the builtin id, the component type, the component count and the name. The
    // size is component bytes times count: type 3 has one byte, so three components take 3. An
    // unknown type or a negative count gives 0 instead of a wrapped unsigned size.
    VertexAttribute attribute;
    uint32_t element_size;
  } rows[] = {
      {builtin(VTX_COORDS), 12},       {builtin(VTX_NORMALS), 12}, {builtin(VTX_ALBEDO), 12},
      {builtin(VTX_UV0), 8},           {builtin(VTX_UV1), 8},      {builtin(VTX_BONES_WEIGHTS), 16},
      {builtin(VTX_CUSTOM0), 4},       {builtin(VTX_CUSTOM1), 4},  {{8, 3, 3, "Bytes"}, 3},
      {{8, 4, 3, "Unknown type"}, 0},  {{8, 1, -2, "Negative"}, 0},
  };
  const char* names[] = {"VTXCoords", "VTXNormals", "VTXAlbedo", "VTXUV0", "VTXUV1", "VTXBonesWeights",
                         "VTXCustom0", "VTXCustom1"};
  // The loop also indexes names, so a new builtin attribute needs its name added there in id
  // order.
  for (int k = 0; k < kBuiltinAttributeCount; ++k) {
    // The position in the table must equal the id, because lookups such as builtin() use the id as
    // the index.
    EXPECT_EQ(builtin(k).builtin_id, k);
    EXPECT_EQ(builtin(k).name, names[k]);
  }
  for (const Row& row : rows) EXPECT_EQ(attribute_element_size(row.attribute), row.element_size) << row.attribute.name;
}

// Slots follow names, the mask follows ids, strides are element bytes / 4 rounded down.
TEST_F(Geometry, HeaderRecordsByteForByte) {
  struct Row {
    const char* name;
    AttributeList attributes;
    // Indexed by builtin id, each entry holds the attribute's position in the list, or -1. With
    // coords and uv0, entry 3 (VTX_UV0) is 1 because uv0 comes second.
    int32_t slots[8];
    // Bit n stands for id n: ids 0 and 3 give 0x1 + 0x8 = 0x9. Two custom attributes with id 8
    // share the one bit 0x100, although their names still earn them slots.
    uint32_t mask;
    // A stride counts whole 4-byte words, so 12 bytes give 3, while the 3-byte albedo rounds down
    // to 0 even though it has a slot.
    uint32_t strides[8];
  } rows[] = {
      {"coords and uv0", {builtin(VTX_COORDS), builtin(VTX_UV0)}, {0, -1, -1, 1, -1, -1, -1, -1}, 0x9,
       {3, 0, 0, 2, 0, 0, 0, 0}},
      {"custom attributes named VTXCoords and VTXCustom0",
       {{8, 0, 3, "VTXCoords"}, {8, 1, 1, "VTXCustom0"}},
       {0, -1, -1, -1, -1, -1, 1, -1},
       0x100,
       {3, 0, 0, 0, 0, 0, 1, 0}},
      {"8-bit albedo of 3 components", {{VTX_ALBEDO, 3, 3, "VTXAlbedo"}}, {-1, -1, 0, -1, -1, -1, -1, -1}, 0x4,
       {0, 0, 0, 0, 0, 0, 0, 0}},
      // Custom0 gets its slot and stride, so that its readers find it; Custom1 has none.
      {"builtin Custom0 and Custom1",
       {builtin(VTX_CUSTOM0), builtin(VTX_CUSTOM1), builtin(VTX_NORMALS)},
       {-1, 2, -1, -1, -1, -1, 0, -1},
       0xC2,
       {0, 3, 0, 0, 0, 0, 1, 0}},
      {"bones weights and uv1", {builtin(VTX_BONES_WEIGHTS), builtin(VTX_UV1)}, {-1, -1, -1, -1, 1, 0, -1, -1}, 0x30,
       {0, 0, 0, 0, 2, 4, 0, 0}},
      {"no attributes", {}, {-1, -1, -1, -1, -1, -1, -1, -1}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Vertex, card and surface counts all differ, so swapped header words cannot cancel out.
    GeometryInformation* geometry = geomCreate(7, 2, 1024, 3, row.attributes);
    ASSERT_NE(geometry, nullptr);
    // Surface 1 is left alone between two resized ones. Its count at 176 + 4 must stay zero, which
    // shows that counts are placed by surface index and not packed together.
    geometry->surfaces[0]->Resize(5);
    geometry->surfaces[2]->Resize(9);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(geometry->builtin_slots[k], row.slots[k]) << "slot " << k;

    HeaderBytes expected;
    expected.put(0, 7);      // vertex count
    expected.put(4, 3);      // surface count
    expected.put(8, row.mask);
    expected.put(12, 2);     // card count
    // The stride is the second word of each 16-byte record. For uv0, id 3, that is 48 + 48 + 4 =
    // 100. The other three words of each record stay zero in the expected image.
    for (int k = 0; k < 8; ++k) expected.put(48 + 16 * k + 4, row.strides[k]);
    expected.put(176 + 0, 5);
    expected.put(176 + 8, 9);
    // Words 6 and 7: the attribute and index buffers' bytes, for the statistics text.
    uint32_t bytes = 0;
    // The total is read from the buffers themselves, so it does not depend on how much spare room
    // growth adds. Coords and uv0 contribute (12 + 8) x 7 x 2 = 280 bytes; a null buffer counts as
    // zero.
    for (const GpuBuffer* buffer : geometry->attribute_buffers) bytes += buffer ? static_cast<uint32_t>(buffer->size) : 0;
    for (const Surface* surface : geometry->surfaces)
      bytes += surface->index_buffer ? static_cast<uint32_t>(surface->index_buffer->size) : 0;
    // The row without attributes passes too, since its two resized surfaces own index buffers.
    EXPECT_GT(bytes, 0u);
    expected.put(24, bytes);
    expected.put(28, bytes);
    EXPECT_EQ(bytes_of(geomBuildHeader(*geometry)), std::vector<uint8_t>(expected.bytes, expected.bytes + 432));
    geomDestroy(geometry);
  }
}

TEST_F(Geometry, CreationNamesSurfacesAndSizesBuffers) {
  struct Row {
    // A request for zero surfaces still yields one, so a new geometry has at least one surface.
    uint32_t surfaces;
    std::vector<std::string> names;
  } rows[] = {
      {0, {"Unnamed"}},
      {1, {"Unnamed"}},
      {3, {"Unnamed", "Unnamed (2)", "Unnamed (3)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.surfaces);
    GeometryInformation* geometry =
        geomCreate(10, 3, 32768, row.surfaces, {builtin(VTX_COORDS), builtin(VTX_BONES_WEIGHTS)});
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(surface_names(*geometry), row.names);
    EXPECT_EQ(geometry->vertex_count, 10u);
    // Creation reserves no spare vertices; extra room appears only when growth is asked for.
    EXPECT_EQ(geometry->vertex_capacity, 10u);
    EXPECT_EQ(geometry->card_count, 3);
    EXPECT_EQ(geometry->creation_value, 32768);
    EXPECT_FALSE(geometry->gpu_allocated);
    EXPECT_FALSE(geometry->gpu_written_header);
    ASSERT_EQ(geometry->attribute_buffers.size(), 2u);
    // element size x vertex count x card count, zeroed, to be uploaded
    EXPECT_EQ(geometry->attribute_buffers[0]->size, 12u * 10 * 3);
    EXPECT_EQ(geometry->attribute_buffers[1]->size, 16u * 10 * 3);
    for (GpuBuffer* buffer : geometry->attribute_buffers) {
      EXPECT_TRUE(buffer->dirty);
      // ASSERT stops at the first nonzero byte instead of reporting hundreds of them.
      for (uint64_t i = 0; i < buffer->size; ++i) ASSERT_EQ(buffer->cpu_data[i], 0) << i;
    }
    ASSERT_NE(geometry->header, nullptr);
    EXPECT_EQ(geometry->header->size, 432u);
    for (const Surface* surface : geometry->surfaces) {
      EXPECT_FALSE(surface->gpu_allocated);
      EXPECT_FALSE(surface->hidden);
      EXPECT_EQ(surface->triangle_count, 0u);
      // Index storage is made on the first Resize or AddTriangle, so code that walks surfaces must
      // accept a null buffer.
      EXPECT_EQ(surface->index_buffer, nullptr);
      EXPECT_EQ(surface->color[3], 0.5f);
    }
    geomDestroy(geometry);
  }
  // The geometries above are already destroyed, so the dummy buffer does not depend on one of them
  // being alive.
  ASSERT_NE(geomGetDummyAttributeBuffer(), nullptr);
  EXPECT_EQ(geomGetDummyAttributeBuffer()->size, 32u);
}

TEST_F(Geometry, UniqueSurfaceNames) {
  struct Row {
    std::vector<std::string> existing;
    // A name with no exact match is returned unchanged, which is why "A" is free beside "A (2)".
    // Otherwise the number is 2 plus the count of names that continue the wanted one with a
    // bracketed suffix: "A (x)" and "A (7)" give 2 + 2 = 4. "AB" does not count, and the 7 is not
    // read as a number.
    std::string wanted;
    std::string result;
  } rows[] = {
      {{"Unnamed"}, "Body", "Body"},
      {{"Unnamed"}, "Unnamed", "Unnamed (2)"},
      {{"Unnamed", "Unnamed (2)"}, "Unnamed", "Unnamed (3)"},
      // Every name that starts with the prefix counts, whatever follows it.
      {{"A", "A (x)", "A (7)", "AB"}, "A", "A (4)"},
      {{"A (2)"}, "A", "A"},
  };
  for (const Row& row : rows) {
    GeometryInformation* geometry = geomCreate(1, 1, 1024, static_cast<uint32_t>(row.existing.size()), {});
    ASSERT_NE(geometry, nullptr);
    // Names are assigned directly, bypassing the uniqueness step, so each row sets up exactly the
    // collisions it needs. The rows are never empty, as a count of 0 would still create one
    // surface.
    for (size_t i = 0; i < row.existing.size(); ++i) geometry->surfaces[i]->name = row.existing[i];
    EXPECT_EQ(geomMakeUniqueSurfaceName(geometry, row.wanted), row.result) << row.wanted << " among "
                                                                          << row.existing.size();
    geomDestroy(geometry);
  }
}

// Growth goes by the request, keeps the data and every card, and later attributes are
// sized for the grown capacity.
TEST_F(Geometry, VertexGrowthKeepsDataAndCards) {
  struct Row {
    uint32_t vertices;
    int32_t cards;
    uint32_t request;
    // A request within the capacity changes nothing. Above it, requests below 1024 get 64 extra
    // (1023 gives 1087) and larger ones get half as much again (1024 gives 1536).
    uint32_t capacity;
  } rows[] = {
      {4, 1, 100, 164},   {4, 1, 2000, 3000},  {4, 1, 1023, 1087}, {4, 1, 1024, 1536},
      {4, 1, 4, 4},       {4, 1, 3, 4},        {4, 16, 100, 164},  {0, 1, 10, 74},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.vertices << " vertices x " << row.cards << " cards, request "
                                    << row.request);
    GeometryInformation* geometry = geomCreate(row.vertices, row.cards, 1024, 1, {builtin(VTX_COORDS)});
    ASSERT_NE(geometry, nullptr);
    // The ull suffix makes the whole product 64-bit, matching the type of the buffer size.
    const uint64_t old_size = 12ull * row.vertices * row.cards;
    GpuBuffer* old_buffer = geometry->attribute_buffers[0];
    // The row with zero vertices may have no buffer yet; its old_size is 0, so the data check
    // below has nothing to compare.
    if (old_buffer) {
      // Multiplying by 7, which is odd, gives 256 different values before the pattern repeats, so
      // a byte copied to a nearby wrong offset shows up.
      for (uint64_t i = 0; i < old_size; ++i) old_buffer->cpu_data[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    EXPECT_EQ(geomReserveVertices(geometry, row.request), row.capacity);
    EXPECT_EQ(geometry->vertex_capacity, row.capacity);
    EXPECT_EQ(geometry->vertex_count, row.vertices) << "growth never changes the count";
    // The pointer is fetched again because growth may put another buffer in the slot; old_buffer
    // must not be used from here on.
    GpuBuffer* buffer = geometry->attribute_buffers[0];
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size, 12ull * std::max(row.capacity, row.vertices) * row.cards);
    EXPECT_TRUE(buffer->dirty);
    // Old bytes keep their offsets even with 16 cards, where the first 768 bytes stay in place:
    // growth adds room at the end and does not spread the cards apart.
    for (uint64_t i = 0; i < old_size; ++i) ASSERT_EQ(buffer->cpu_data[i], static_cast<uint8_t>(i * 7 + 1)) << i;
    for (uint64_t i = old_size; i < buffer->size; ++i) ASSERT_EQ(buffer->cpu_data[i], 0) << i;

    // An attribute added after growth must match the capacity, not the count: the first row
    // expects 8 x 164 = 1312 bytes, not 8 x 4.
    geomAddAttribute(geometry, builtin(VTX_UV0));
    ASSERT_NE(geometry->attribute_buffers[1], nullptr);
    EXPECT_EQ(geometry->attribute_buffers[1]->size, 8ull * std::max(row.capacity, row.vertices) * row.cards);
    EXPECT_EQ(geometry->builtin_slots[VTX_UV0], 1);
    geomDestroy(geometry);
  }
  EXPECT_EQ(geomReserveVertices(nullptr, 10), 0u);
}

TEST_F(Geometry, TrianglesGrowTheIndexBuffer) {
  GeometryInformation* geometry = geomCreate(3, 1, 1024, 1, {builtin(VTX_COORDS)});
  ASSERT_NE(geometry, nullptr);
  Surface& surface = *geometry->surfaces[0];
  // The return value is the index of the new triangle, which equals the count before the call.
  EXPECT_EQ(surface.AddTriangle(0, 1, 2), 0u);
  ASSERT_NE(surface.index_buffer, nullptr);
  // Triangles grow by the same rule as vertices: 1 + 64 = 65, and three 4-byte indices each make
  // 65 x 12 = 780 bytes.
  EXPECT_EQ(surface.triangle_capacity, 65u);
  EXPECT_EQ(surface.index_buffer->size, 780u);
  EXPECT_EQ(surface.AddTriangle(2, 1, 0), 1u);
  EXPECT_TRUE(surface.index_buffer->dirty);
  uint32_t indices[6];
  std::memcpy(indices, surface.index_buffer->cpu_data.get(), sizeof(indices));
  EXPECT_EQ(std::vector<uint32_t>(indices, indices + 6), (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));

  // Growth by the request, data kept; shrinking keeps the buffer.
  GpuBuffer* before = surface.index_buffer;
  // 65 is exactly the capacity, so the buffer must be kept; only a larger request may replace it.
  surface.Resize(65);
  EXPECT_EQ(surface.index_buffer, before);
  surface.Resize(2000);
  EXPECT_EQ(surface.triangle_capacity, 3000u);
  EXPECT_EQ(surface.index_buffer->size, 36000u);
  std::memcpy(indices, surface.index_buffer->cpu_data.get(), sizeof(indices));
  EXPECT_EQ(std::vector<uint32_t>(indices, indices + 6), (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));
  // Shrinking lowers the count only. The next AddTriangle therefore writes at index 1, over old
  // indices, without growing.
  surface.Resize(1);
  EXPECT_EQ(surface.triangle_count, 1u);
  EXPECT_EQ(surface.triangle_capacity, 3000u);
  EXPECT_EQ(surface.AddTriangle(4, 5, 6), 1u);
  geomDestroy(geometry);
}

TEST_F(Geometry, DuplicateBuiltinIdsWarnAndKeepBoth) {
  GeometryInformation* geometry =
      geomCreate(2, 1, 1024, 1, {{VTX_NORMALS, 0, 3, "NormalsA"}, builtin(VTX_NORMALS), {VTX_NORMALS, 0, 3, "VTXNormals"}});
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->attributes.size(), 3u);
  EXPECT_EQ(geometry->attribute_buffers.size(), 3u);
  // The slot is chosen by name, not id: "NormalsA" at position 0 carries the id but is passed
  // over, and the later "VTXNormals" at position 2 does not displace the match at 1.
  EXPECT_EQ(geometry->builtin_slots[VTX_NORMALS], 1) << "the first attribute with the builtin's name";
  EXPECT_TRUE(logged("[ValidateAttributes"));
  EXPECT_TRUE(logged("Duplicate of builtin attribute found"));
  geomDestroy(geometry);
}

// Uploads without a device touch no GPU, but clear exactly the flags they would.
TEST_F(Geometry, UploadClearsTheFlagsItShould) {
  GeometryInformation* geometry = geomCreate(20, 1, 1024, 2, {builtin(VTX_COORDS), builtin(VTX_UV0)});
  ASSERT_NE(geometry, nullptr);
  geometry->surfaces[0]->AddTriangle(0, 1, 2);
  geometry->surfaces[1]->Resize(0);  // an index buffer without triangles stays dirty
  EXPECT_TRUE(geometry->HasDirtyBuffers());
  // The range covers only part of the 20 vertices, yet the flag belongs to the whole buffer and is
  // cleared entirely.
  geomUpload(geometry, 10, 5);
  for (GpuBuffer* buffer : geometry->attribute_buffers) EXPECT_FALSE(buffer->dirty);
  EXPECT_FALSE(geometry->surfaces[0]->index_buffer->dirty);
  EXPECT_TRUE(geometry->surfaces[1]->index_buffer->dirty);
  EXPECT_TRUE(geometry->HasDirtyBuffers());

  // Without vertices no attribute is uploaded and the flags stay.
  geometry->surfaces[1]->index_buffer->dirty = false;
  geometry->attribute_buffers[1]->dirty = true;
  // Only the count is zeroed and the buffers stay allocated, so it is the count that decides
  // whether attributes are uploaded.
  geometry->vertex_count = 0;
  geomUpload(geometry, 0, 20);
  EXPECT_TRUE(geometry->attribute_buffers[1]->dirty);
  EXPECT_FALSE(geometry->attribute_buffers[0]->dirty);
  EXPECT_TRUE(geometry->HasDirtyBuffers());
  geomDestroy(geometry);

  // Null is accepted by both calls; getting past them is the check.
  geomUpload(nullptr, 0, 1);
  geomDestroy(nullptr);
}

TEST_F(Geometry, GpuAllocatedGeometriesBindThePool) {
  GeometryInformation* geometry = geomCreateGPUAllocated(2, {builtin(VTX_COORDS), builtin(VTX_NORMALS)});
  ASSERT_NE(geometry, nullptr);
  EXPECT_TRUE(geometry->gpu_allocated);
  EXPECT_FALSE(geometry->gpu_written_header);
  EXPECT_EQ(geometry->vertex_count, 0u);
  EXPECT_EQ(geometry->vertex_capacity, 0u);
  EXPECT_EQ(geometry->card_count, 1);
  EXPECT_EQ(geometry->creation_value, 1024);
  // Each attribute slot and each surface points at the same pool, so these pointers are borrowed
  // and must not be freed, resized or marked clean through the geometry.
  EXPECT_EQ(geometry->attribute_buffers, (std::vector<GpuBuffer*>{&pool_, &pool_}));
  EXPECT_EQ(surface_names(*geometry), (std::vector<std::string>{"Unnamed", "Unnamed (2)"}));
  for (const Surface* surface : geometry->surfaces) {
    EXPECT_TRUE(surface->gpu_allocated);
    EXPECT_EQ(surface->index_buffer, &pool_);
  }
  // The pool starts dirty and has no CPU copy: nothing to upload, nothing to report.
  EXPECT_TRUE(pool_.dirty);
  EXPECT_FALSE(geometry->HasDirtyBuffers());
  // The count is set by hand while the capacity stays 0, so for such geometries the count may
  // exceed the capacity.
  geometry->vertex_count = 100;
  // Resize records the triangle count without allocating, which keeps the shared pool bound.
  geometry->surfaces[0]->Resize(30);
  EXPECT_EQ(geometry->surfaces[0]->triangle_count, 30u);
  EXPECT_EQ(geometry->surfaces[0]->index_buffer, &pool_);
  geomUpload(geometry, 0, 100);
  EXPECT_TRUE(pool_.dirty) << "not the geometry's to clear";
  const GeometryHeader header = geomBuildHeader(*geometry);
  EXPECT_EQ(header.vertex_count, 100u);
  EXPECT_EQ(header.surface_triangle_count[0], 30u);
  // The stride comes from the attribute description (12 / 4 = 3), not from the size of the bound
  // buffer.
  EXPECT_EQ(header.builtin_attributes[VTX_NORMALS].stride, 3u);
  // Destroying releases neither the pool nor its surfaces' shared index storage.
  geomDestroy(geometry);
  EXPECT_EQ(pool_.size, 1u << 20);
}

TEST_F(Geometry, RefusalsLogAndChangeNothing) {
  // The header holds 64 triangle counts.
  GeometryInformation* sixty_four = geomCreate(1, 1, 1024, 64, {});
  ASSERT_NE(sixty_four, nullptr);
  EXPECT_EQ(sixty_four->surfaces.size(), 64u);
  EXPECT_EQ(sixty_four->surfaces[63]->name, "Unnamed (64)");
  geomDestroy(sixty_four);
  EXPECT_EQ(geomCreate(1, 1, 1024, 65, {builtin(VTX_COORDS)}), nullptr);
  EXPECT_EQ(geomCreateGPUAllocated(65, {}), nullptr);
  EXPECT_TRUE(logged("Too many surfaces (65 vs max of 64)"));

  GeometryInformation* geometry = geomCreate(4, 1, 1024, 1, {builtin(VTX_COORDS), builtin(VTX_UV0)});
  ASSERT_NE(geometry, nullptr);
  struct Row {
    int32_t builtin_id;
    bool found;
  } rows[] = {{VTX_COORDS, true}, {VTX_UV0, true}, {VTX_NORMALS, false}, {VTX_CUSTOM0, false}, {-1, false},
              {8, false}};
  // -1 and 8 lie outside the eight slots and must be refused before the table is read; normals and
  // Custom0 are valid ids whose slot is simply empty.
  for (const Row& row : rows)
    EXPECT_EQ(geomGetAttributeData(geometry, row.builtin_id, 0) != nullptr, row.found) << row.builtin_id;
  EXPECT_TRUE(logged("The geometry has no attribute in builtin slot -1"));
  // The offset is the vertex index times the element size: 2 x 12 = 24 here, and 3 x 8 = 24 for
  // uv0 below.
  EXPECT_EQ(geomGetAttributeData(geometry, VTX_COORDS, 2),
            geometry->attribute_buffers[0]->cpu_data.get() + 24);
  EXPECT_EQ(geomGetUV0Data(geometry, 3), geometry->attribute_buffers[1]->cpu_data.get() + 24);
  EXPECT_EQ(geomFindAttributeIndex(geometry, "VTXUV0"), 1);
  // Names must match in full; a prefix is not enough.
  EXPECT_EQ(geomFindAttributeIndex(geometry, "VTXUV"), -1);
  geomDestroy(geometry);

  GeometryInformation* gpu = geomCreateGPUAllocated(1, {builtin(VTX_COORDS)});
  ASSERT_NE(gpu, nullptr);
  Surface& surface = *gpu->surfaces[0];
  // The refusal has its own return value because 0 is a valid triangle index.
  EXPECT_EQ(surface.AddTriangle(0, 1, 2), kNoTriangle);
  EXPECT_EQ(surface.triangle_count, 0u);
  EXPECT_TRUE(logged("is GPU-allocated: its indices are written on the GPU, not added"));
  EXPECT_EQ(geomReserveVertices(gpu, 100), 0u) << "a GPU-allocated geometry has no storage of its own to grow";
  EXPECT_EQ(gpu->attribute_buffers[0], &pool_);
  EXPECT_EQ(geomGetAttributeData(gpu, VTX_COORDS, 0), nullptr) << "the pool has no CPU copy";
  geomDestroy(gpu);
}

// Without a pool provider (no renderer) a GPU-allocated geometry has no storage.
TEST_F(Geometry, GpuAllocatedWithoutAProviderHasNullStorage) {
  // The pool has to go before creation, since creation is when the geometry takes its storage
  // pointers.
  RemovePool();
  GeometryInformation* gpu = geomCreateGPUAllocated(1, {builtin(VTX_COORDS)});
  ASSERT_NE(gpu, nullptr);
  EXPECT_EQ(gpu->attribute_buffers[0], nullptr);
  EXPECT_EQ(gpu->surfaces[0]->index_buffer, nullptr);
  // Upload and destruction must both cope with null attribute and index buffers.
  geomUpload(gpu, 0, 0);
  geomDestroy(gpu);
}

}  // namespace
