// The editor overlay's wire meshes on lavapipe with validation on: what they upload when
// made reads back equal to their CPU copies, and their modified flags are clear.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/gizmo_mesh.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch_vulkan.h"

namespace {

// The wire makers upload while they build, so no upload is called here: the test takes the
// finished geometry, compares its attribute buffers and then its header with the CPU side, and
// destroys it before the next row.
class GizmoMeshUpload : public testsupport::ShaderScratchVulkanTest {};

TEST_F(GizmoMeshUpload, UploadedBuffersReadBackEqualToTheCpuCopies) {
  const std::vector<std::pair<const char*, std::function<GeometryInformation*()>>> rows = {
      {"box", geomCreateWireBox},
      {"pyramid", geomCreateWirePyramid},
      {"cone", geomCreateWireCone},
      {"sphere", geomCreateWireSphere},
  };
  for (const auto& [name, make] : rows) {
    GeometryInformation* g = make();
    ASSERT_NE(g, nullptr) << name;
    EXPECT_FALSE(g->HasDirtyBuffers()) << name;
    for (const GpuBuffer* buffer : g->attribute_buffers) {
      ASSERT_NE(buffer, nullptr) << name;
      EXPECT_NE(buffer->id, 0) << name << " has a GPU side";
      EXPECT_FALSE(buffer->dirty) << name;
      // The size is in bytes and the whole buffer is compared, so vertices a maker leaves at zero,
      // as the sphere's does, must have reached the GPU as well.
      const std::vector<uint8_t> cpu(buffer->cpu_data.get(), buffer->cpu_data.get() + buffer->size);
      EXPECT_EQ(testsupport::read_gpu_buffer(buffer), cpu) << name;
    }
    const GeometryHeader header = geomBuildHeader(*g);
    // The header is read back as 32-bit words. Word 0 is held against the geometry's own count and
    // word 2 against a header built afresh on the CPU.
    const std::vector<uint32_t> words = testsupport::words_of(testsupport::read_gpu_buffer(g->header));
    EXPECT_EQ(words[0], g->vertex_count) << name;
    EXPECT_EQ(words[1], 1u) << name;
    EXPECT_EQ(words[2], header.builtin_attribute_mask) << name;
    geomDestroy(g);
  }
}

}  // namespace
