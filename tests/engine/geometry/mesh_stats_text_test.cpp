// The CPU statistics text of a mesh: the GPU flags, which attributes count as present,
// and the sums and their formatting.
#include "engine/geometry/mesh_stats_text.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/vertex_attribute.h"

namespace {

std::string stats(const GeometryInformation* geometry) {
  std::string text;
  MeshStatsTextCpu(text, geometry);
  return text;
}

// Two surfaces of 3 and 4 triangles over 10 vertices, with the listed attributes.
GeometryInformation* two_surfaces(const AttributeList& attributes) {
  GeometryInformation* g = geomCreate(10, 1, 0, 2, attributes);
  g->surfaces[0]->Resize(3);
  g->surfaces[1]->Resize(4);
  return g;
}

TEST(MeshStatsTextCpu, FlagsAttributesAndSums) {
  const VertexAttribute coords = BuiltinVertexAttributes[VTX_COORDS];
  const VertexAttribute normals = BuiltinVertexAttributes[VTX_NORMALS];
  const VertexAttribute uv0 = BuiltinVertexAttributes[VTX_UV0];
  const VertexAttribute albedo = BuiltinVertexAttributes[VTX_ALBEDO];
  struct Row {
    const char* what;
    AttributeList attributes;
    bool gpu_header, gpu_allocated;
    const char* expected;  // with the memory figure of the attributes' real buffers
  };
  const Row rows[] = {
      {"generated on the GPU", {coords, normals}, true, false, "GPU Generated. No information"},
      {"allocated on the GPU", {coords, normals}, false, true, "GPU Generated. No information"},
      {"UV0 and normals only", {coords, uv0, normals}, false, false,
       "Faces:   7\nVertices:10\nMemory:  {}MB For Mesh\nUV0:     Yes\nUV1:     No\nAlbedo:  No\nNormal:  Yes\n"
       "Custom0: No\nCustom1: No"},
      {"positions and albedo", {coords, albedo}, false, false,
       "Faces:   7\nVertices:10\nMemory:  {}MB For Mesh\nUV0:     No\nUV1:     No\nAlbedo:  Yes\nNormal:  No\n"
       "Custom0: No\nCustom1: No"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GeometryInformation* g = two_surfaces(row.attributes);
    ASSERT_NE(g, nullptr);
    // Sizes chosen so that their sum, 1,234,567 bytes, shows as 1.23 (three digits).
    uint64_t left = 1234567;
    for (size_t i = 0; i < g->attribute_buffers.size(); ++i) {
      ASSERT_NE(g->attribute_buffers[i], nullptr);
      const uint64_t share = i + 1 == g->attribute_buffers.size() ? left : 1000;
      g->attribute_buffers[i]->size = share;
      left -= share;
    }
    g->gpu_written_header = row.gpu_header;
    g->gpu_allocated = row.gpu_allocated;
    std::string expected = row.expected;
    if (const size_t at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, "1.23");
    EXPECT_EQ(stats(g), expected);
    g->gpu_written_header = false;
    g->gpu_allocated = false;
    geomDestroy(g);
  }
}

// The memory sum is 32-bit: buffers adding up past 4 GiB wrap; small meshes keep three
// significant digits.
TEST(MeshStatsTextCpu, MemoryFigure) {
  struct Row {
    uint64_t bytes[2];
    const char* shown;
  };
  const Row rows[] = {
      {{500, 0}, "0.0005"},
      {{999999, 1}, "1"},
      {{12345678, 0}, "12.3"},
      {{0xFFFFFFFFull, 2000001}, "2"},  // wraps to 2,000,000
  };
  for (const Row& row : rows) {
    GeometryInformation* g = two_surfaces({BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]});
    g->attribute_buffers[0]->size = row.bytes[0];
    g->attribute_buffers[1]->size = row.bytes[1];
    const std::string text = stats(g);
    const std::string line = text.substr(text.find("Memory:"), text.find("MB") - text.find("Memory:"));
    EXPECT_EQ(line, std::string("Memory:  ") + row.shown) << row.bytes[0];
    geomDestroy(g);
  }
}

}  // namespace
