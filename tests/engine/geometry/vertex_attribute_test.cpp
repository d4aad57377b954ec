/*
 * Checks that a geometry's attribute buffers are found by exact attribute name and that a
 * descriptor copies whole, using marker pointers swapped into attribute_buffers so that a lookup
 * result tells which index matched.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/geometry/geometry.h"
#include "engine/geometry/vertex_attribute.h"

namespace {

TEST(VertexAttributes, FindByExactNameAndCopy) {
  const AttributeList attributes = {{0, 0, 3, "VTXCoords"},
                                    {1, 0, 3, "VTXNormals"},
                                    {8, 1, 1, "VTXNormals"},
                                    {3, 0, 2, "VTXUV0"}};
  GeometryInformation* geometry = geomCreate(4, 1, 1024, 1, attributes);
  ASSERT_NE(geometry, nullptr);
  // Distinct fake buffer addresses stand for the attribute buffers (the real ones are
  // put back before the geometry releases them).
  const std::vector<GpuBuffer*> real = geometry->attribute_buffers;
  GpuBuffer* buffers[4];
  for (int i = 0; i < 4; ++i) {
    // Index i becomes 0x1000 * (i + 1), so index 1 is 0x2000 and index 3 is 0x4000. Starting from
    // i + 1 keeps index 0 apart from the null that a failed lookup returns. These pointers are for
    // comparison and must not be dereferenced.
    buffers[i] = reinterpret_cast<GpuBuffer*>(static_cast<uintptr_t>(0x1000 * (i + 1)));
    geometry->attribute_buffers[i] = buffers[i];
  }
  EXPECT_EQ(geometry_find_attribute(geometry, "VTXNormals"), buffers[1]) << "first match wins";
  EXPECT_EQ(geometry_find_attribute(geometry, "VTXUV0"), buffers[3]);
  EXPECT_EQ(geometry_find_attribute(geometry, "vtxnormals"), nullptr) << "case-sensitive";
  EXPECT_EQ(geometry_find_attribute(geometry, "VTXNormal"), nullptr) << "same length required";
  EXPECT_EQ(geometry_find_attribute(geometry, "VTXNormalsX"), nullptr);
  EXPECT_EQ(geometry_find_attribute(nullptr, "VTXCoords"), nullptr);

  VertexAttribute copy;
  attribute_descriptor_copy(copy, attributes[3]);
  EXPECT_EQ(copy.builtin_id, 3);
  EXPECT_EQ(copy.component_type, 0);
  EXPECT_EQ(copy.component_count, 2);
  EXPECT_EQ(copy.name, "VTXUV0");
  geometry->attribute_buffers = real;
  geomDestroy(geometry);
}

}  // namespace
