// The mesh model on lavapipe with validation on: what geomUpload puts on the GPU (the
// attribute ranges it names, whole index buffers, the header) read back and compared
// with the CPU copies, and the buffers' names as the memory report shows them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch_vulkan.h"

namespace {

using testsupport::read_gpu_buffer;

std::vector<uint8_t> cpu_bytes(const GpuBuffer* buffer) {
  return std::vector<uint8_t>(buffer->cpu_data.get(), buffer->cpu_data.get() + buffer->size);
}

std::string name_of(const GpuBuffer* buffer) {
  const GpuBufferAllocation* record = buffer ? gpubufferFindAllocation(buffer->id) : nullptr;
  return record ? record->name : "(none)";
}

void fill(GpuBuffer* buffer, uint8_t seed) {
  for (uint64_t i = 0; i < buffer->size; ++i) buffer->cpu_data[i] = static_cast<uint8_t>(i * 13 + seed);
  buffer->dirty = true;
}

class GeometryUpload : public testsupport::ShaderScratchVulkanTest {};

TEST_F(GeometryUpload, AttributesIndicesAndHeaderReadBack) {
  const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                    BuiltinVertexAttributes[VTX_UV0], {8, 1, 1, "VTXMaterialId"}};
  GeometryInformation* geometry = geomCreate(40, 1, 1024, 3, attributes);
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(name_of(geometry->attribute_buffers[0]), "VTXCoords 1 Cards");
  EXPECT_EQ(name_of(geometry->attribute_buffers[3]), "VTXMaterialId 1 Cards");
  EXPECT_EQ(name_of(geometry->header), "GeometryInformation");
  EXPECT_EQ(geometry->header->cpu_data, nullptr) << "the header is GPU-only";
  EXPECT_EQ(name_of(geomGetDummyAttributeBuffer()), "Dummy Attribute");
  EXPECT_EQ(geomGetDummyAttributeBuffer()->size, 32u);

  for (size_t i = 0; i < geometry->attribute_buffers.size(); ++i)
    fill(geometry->attribute_buffers[i], static_cast<uint8_t>(i));
  for (uint32_t t = 0; t < 70; ++t) geometry->surfaces[0]->AddTriangle(t % 40, (t + 1) % 40, (t + 2) % 40);
  geometry->surfaces[2]->AddTriangle(39, 38, 37);
  EXPECT_EQ(name_of(geometry->surfaces[0]->index_buffer), "Surface");
  geomUpload(geometry, 0, 40);
  EXPECT_FALSE(geometry->HasDirtyBuffers());

  for (GpuBuffer* buffer : geometry->attribute_buffers) EXPECT_EQ(read_gpu_buffer(buffer), cpu_bytes(buffer));
  for (int s : {0, 2}) {
    const GpuBuffer* indices = geometry->surfaces[s]->index_buffer;
    const uint64_t used = geometry->surfaces[s]->triangle_count * 12ull;
    std::vector<uint8_t> expected = cpu_bytes(indices);
    expected.resize(used);
    EXPECT_EQ(read_gpu_buffer(indices, 0, used), expected) << "surface " << s;
  }
  const GeometryHeader header = geomBuildHeader(*geometry);
  std::vector<uint8_t> expected(sizeof(header));
  std::memcpy(expected.data(), &header, sizeof(header));
  const std::vector<uint8_t> gpu_header = read_gpu_buffer(geometry->header);
  EXPECT_EQ(gpu_header, expected);
  const std::vector<uint32_t> words = testsupport::words_of(gpu_header);
  EXPECT_EQ(words[0], 40u);
  EXPECT_EQ(words[1], 3u);
  EXPECT_EQ(words[2], 0x10Bu);  // coords, normals, uv0, custom
  EXPECT_EQ(words[12 + 1], 3u);
  EXPECT_EQ(words[12 + 4 + 1], 3u);
  EXPECT_EQ(words[12 + 12 + 1], 2u);
  EXPECT_EQ(words[44], 70u);
  EXPECT_EQ(words[45], 0u);
  EXPECT_EQ(words[46], 1u);
  geomDestroy(geometry);
}

// Only the named vertex range of a dirty attribute reaches the GPU; every flag clears.
TEST_F(GeometryUpload, RangesFlagsAndTheGpuWrittenHeader) {
  GeometryInformation* geometry =
      geomCreate(32, 1, 1024, 1, {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_UV0]});
  ASSERT_NE(geometry, nullptr);
  GpuBuffer* coords = geometry->attribute_buffers[0];
  GpuBuffer* uvs = geometry->attribute_buffers[1];
  fill(coords, 1);
  fill(uvs, 2);
  geomUpload(geometry, 0, 32);
  const std::vector<uint8_t> first_coords = cpu_bytes(coords);
  const std::vector<uint8_t> first_uvs = cpu_bytes(uvs);

  fill(coords, 100);
  fill(uvs, 200);
  uvs->dirty = false;  // changed on the CPU but not marked: not uploaded
  geomUpload(geometry, 10, 5);
  EXPECT_FALSE(coords->dirty);
  EXPECT_FALSE(uvs->dirty);
  std::vector<uint8_t> expected = first_coords;
  std::memcpy(expected.data() + 10 * 12, coords->cpu_data.get() + 10 * 12, 5 * 12);
  EXPECT_EQ(read_gpu_buffer(coords), expected) << "bytes 120 to 180 only";
  EXPECT_EQ(read_gpu_buffer(uvs), first_uvs);

  // A header the GPU writes is never overwritten by the upload.
  const std::vector<uint8_t> gpu_pattern(432, 0xA5);
  gpubufferUploadNow(geometry->header, 0, gpu_pattern.size(), gpu_pattern.data());
  geometry->gpu_written_header = true;
  geometry->vertex_count = 20;
  fill(coords, 7);
  geomUpload(geometry, 0, 20);
  EXPECT_EQ(read_gpu_buffer(geometry->header), gpu_pattern);
  EXPECT_EQ(read_gpu_buffer(coords, 0, 240), std::vector<uint8_t>(coords->cpu_data.get(), coords->cpu_data.get() + 240));

  // Without vertices the attributes stay dirty but the header is written.
  geometry->gpu_written_header = false;
  geometry->vertex_count = 0;
  fill(coords, 9);
  geomUpload(geometry, 0, 32);
  EXPECT_TRUE(coords->dirty);
  EXPECT_EQ(testsupport::words_of(read_gpu_buffer(geometry->header))[0], 0u);
  EXPECT_EQ(testsupport::words_of(read_gpu_buffer(geometry->header))[2], 0x9u);
  geomDestroy(geometry);
}

// Growth on a device: new buffers named "Attribute:{name}", the data moved on the CPU
// side and uploaded with the next geomUpload; the card count is kept.
TEST_F(GeometryUpload, GrownBuffersCarryDataAndCards) {
  GeometryInformation* geometry = geomCreate(8, 16, 1024, 1, {BuiltinVertexAttributes[VTX_COORDS]});
  ASSERT_NE(geometry, nullptr);
  fill(geometry->attribute_buffers[0], 3);
  geomUpload(geometry, 0, 8);
  const std::vector<uint8_t> before = cpu_bytes(geometry->attribute_buffers[0]);
  EXPECT_EQ(before.size(), 12u * 8 * 16);
  EXPECT_EQ(geomReserveVertices(geometry, 100), 164u);
  GpuBuffer* grown = geometry->attribute_buffers[0];
  EXPECT_EQ(name_of(grown), "Attribute:VTXCoords");
  EXPECT_EQ(grown->size, 12u * 164 * 16);
  EXPECT_TRUE(grown->dirty);
  // The sixteen cards of eight vertices lie one after the other: 128 elements.
  geomUpload(geometry, 0, 8 * 16);
  const std::vector<uint8_t> gpu = read_gpu_buffer(grown, 0, before.size());
  EXPECT_EQ(gpu, before);
  geomDestroy(geometry);
}

// The stand-in quad still gives its draw what it needs.
TEST_F(GeometryUpload, QuadIsUploaded) {
  GeometryInformation* quad = geomCreateQuad(2.0f, 1.0f);
  ASSERT_NE(quad, nullptr);
  const std::vector<float> coords = {-1, 0.5f, 0, 1, 0.5f, 0, 1, -0.5f, 0, -1, -0.5f, 0};
  std::vector<uint8_t> coord_bytes(coords.size() * 4);
  std::memcpy(coord_bytes.data(), coords.data(), coord_bytes.size());
  EXPECT_EQ(read_gpu_buffer(quad->attribute_buffers[0]), coord_bytes);
  EXPECT_EQ(testsupport::words_of(read_gpu_buffer(quad->surfaces[0]->index_buffer, 0, 24)),
            (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(testsupport::words_of(read_gpu_buffer(quad->header))[44], 2u);
  geomDestroy(quad);
}

}  // namespace
