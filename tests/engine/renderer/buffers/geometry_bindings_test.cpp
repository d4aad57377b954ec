// A geometry's buffers bound by name on a real device: which names a geometry gets
// (attributes, header, fallbacks) with and without a prefix, and what each name is bound
// to: the geometry's own buffer, the 32-byte dummy, or the GPU-only allocator's pool.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/hooks.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "support/hook_scope.h"
#include "support/vulkan_fixture.h"

namespace {

// Each row of a table creates one geometry, binds it into an empty map and sorts every binding
// into one of these four kinds by comparing buffer pointers. The resulting map from name to kind
// must equal the row's expected map, so a missing name fails as surely as an extra one. The
// fixture installs the GPU-only allocator first, because the GPU-allocated row draws on its pool,
// and destroys the created geometries at teardown. A second test passes a null geometry.
enum class Bound { Own, Header, Dummy, Pool };

// Returns a copy, so rows can hold it by value; id is used directly as an index and must lie
// inside the builtin table.
VertexAttribute builtin(int32_t id) { return BuiltinVertexAttributes[id]; }

class GeometryBindings : public testsupport::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    GPUOnlyMemoryAllocator::Install();
    // Has to be set before geomCreateGPUAllocated runs, since the hook supplies the pool that
    // stands in for such a geometry's attribute buffers.
    geometry_hooks_.set(&GeometryHookTable::gpu_pool, GPUOnlyMemoryAllocator::PoolForGeometry);
  }
  void TearDown() override {
    // Geometries hold device buffers, so they go before the base class tears its side down.
    for (GeometryInformation* geometry : geometries_) geomDestroy(geometry);
    VulkanTest::TearDown();
  }
  std::vector<GeometryInformation*> geometries_;
  testsupport::HookScope<GeometryHookTable> geometry_hooks_{GeometryHooks()};
};

TEST_F(GeometryBindings, AttributesHeaderAndFallbacksByName) {
  const AttributeList all = {builtin(VTX_COORDS), builtin(VTX_NORMALS), builtin(VTX_ALBEDO), builtin(VTX_UV0),
                             builtin(VTX_UV1),    builtin(VTX_CUSTOM0), builtin(VTX_CUSTOM1)};
  // A custom attribute (id 8) that carries a standard name.
  const VertexAttribute custom0{VTX_CUSTOM_ATTRIBUTE, 1, 1, "VTXCustom0"};
  struct Row {
    const char* name;
    AttributeList attributes;
    bool gpu_allocated;
    std::string prefix;
    // Keys are the full bound names, prefix included: with prefix "In" the missing normals are
    // expected as "InVTXNormals", bound to the dummy.
    std::map<std::string, Bound> expected;
  } rows[] = {
      {"every standard attribute: no fallback",
       all,
       false,
       "",
       {{"VTXCoords", Bound::Own},
        {"VTXNormals", Bound::Own},
        {"VTXAlbedo", Bound::Own},
        {"VTXUV0", Bound::Own},
        {"VTXUV1", Bound::Own},
        {"VTXCustom0", Bound::Own},
        {"VTXCustom1", Bound::Own},
        {"GeometryInformationBuffer", Bound::Header}}},
      {"every standard attribute, prefix P",
       all,
       false,
       "P",
       {{"PVTXCoords", Bound::Own},
        {"PVTXNormals", Bound::Own},
        {"PVTXAlbedo", Bound::Own},
        {"PVTXUV0", Bound::Own},
        {"PVTXUV1", Bound::Own},
        {"PVTXCustom0", Bound::Own},
        {"PVTXCustom1", Bound::Own},
        {"PGeometryInformationBuffer", Bound::Header}}},
      {"no normals, prefix In",
       {builtin(VTX_COORDS), builtin(VTX_ALBEDO), builtin(VTX_UV0), builtin(VTX_UV1), builtin(VTX_CUSTOM0),
        builtin(VTX_CUSTOM1)},
       false,
       "In",
       {{"InVTXCoords", Bound::Own},
        {"InVTXNormals", Bound::Dummy},
        {"InVTXAlbedo", Bound::Own},
        {"InVTXUV0", Bound::Own},
        {"InVTXUV1", Bound::Own},
        {"InVTXCustom0", Bound::Own},
        {"InVTXCustom1", Bound::Own},
        {"InGeometryInformationBuffer", Bound::Header}}},
      {"coordinates and bone weights only: no fallback for either",
       {builtin(VTX_COORDS), builtin(VTX_BONES_WEIGHTS)},
       false,
       "",
       {{"VTXCoords", Bound::Own},
        {"VTXBonesWeights", Bound::Own},
        {"VTXNormals", Bound::Dummy},
        {"VTXAlbedo", Bound::Dummy},
        {"VTXUV0", Bound::Dummy},
        {"VTXUV1", Bound::Dummy},
        {"VTXCustom0", Bound::Dummy},
        {"VTXCustom1", Bound::Dummy},
        {"GeometryInformationBuffer", Bound::Header}}},
      {"a custom attribute named VTXCustom0 is kept",
       {builtin(VTX_COORDS), builtin(VTX_NORMALS), custom0},
       false,
       "",
       {{"VTXCoords", Bound::Own},
        {"VTXNormals", Bound::Own},
        {"VTXCustom0", Bound::Own},
        {"VTXAlbedo", Bound::Dummy},
        {"VTXUV0", Bound::Dummy},
        {"VTXUV1", Bound::Dummy},
        {"VTXCustom1", Bound::Dummy},
        {"GeometryInformationBuffer", Bound::Header}}},
      {"GPU-allocated: the pool stands in",
       {builtin(VTX_COORDS), builtin(VTX_NORMALS)},
       true,
       "Out",
       {{"OutVTXCoords", Bound::Pool},
        {"OutVTXNormals", Bound::Pool},
        {"OutVTXAlbedo", Bound::Pool},
        {"OutVTXUV0", Bound::Pool},
        {"OutVTXUV1", Bound::Pool},
        {"OutVTXCustom0", Bound::Pool},
        {"OutVTXCustom1", Bound::Pool},
        {"OutGeometryInformationBuffer", Bound::Header}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GeometryInformation* geometry = row.gpu_allocated ? geomCreateGPUAllocated(1, row.attributes)
                                                      : geomCreate(4, 1, 0, 1, row.attributes);
    ASSERT_NE(geometry, nullptr);
    // Recorded right after the null check, so an ASSERT that leaves the test early further down
    // still gets the geometry destroyed.
    geometries_.push_back(geometry);
    BufferBindingMap bindings;
    buffer_bindings_add_geometry_prefixed(geometry, bindings, row.prefix);

    std::map<std::string, Bound> got;
    for (const auto& [name, binding] : bindings) {
      // Together with the size check below, this requires every name to cover its whole buffer
      // from the first byte.
      EXPECT_EQ(binding.offset, 0) << name;
      const GpuBuffer* buffer = binding.Buffer();
      ASSERT_NE(buffer, nullptr) << name;
      EXPECT_EQ(binding.size, buffer->size) << name;
      // The order of these comparisons matters. A GPU-allocated geometry has the pool in its
      // attribute_buffers too, so the pool must be recognised before the last branch, which would
      // otherwise report those bindings as Own.
      if (buffer == geometry->header) {
        got[name] = Bound::Header;
      } else if (buffer == GPUOnlyMemoryAllocator::Pool()) {
        got[name] = Bound::Pool;
        EXPECT_EQ(binding.size, gpubufferPoolSize()) << name;
      } else if (buffer == geomGetDummyAttributeBuffer()) {
        got[name] = Bound::Dummy;
        EXPECT_EQ(binding.size, 32u) << name;
      } else {
        // The geometry's own buffer of the attribute of that name.
        const int32_t index = geomFindAttributeIndex(geometry, name.substr(row.prefix.size()));
        ASSERT_GE(index, 0) << name;
        EXPECT_EQ(buffer, geometry->attribute_buffers[index]) << name;
        got[name] = Bound::Own;
      }
    }
    // Compares names and kinds in one step; the checks in the loop only see names that were bound
    // and cannot notice an absent one.
    EXPECT_EQ(got, row.expected);
  }
}

TEST_F(GeometryBindings, NullGeometryAddsNothing) {
  BufferBindingMap bindings;
  // An entry put in beforehand shows that the call neither clears the map nor adds to it, not even
  // a header under the prefix.
  bindings["Kept"] = BufferBinding(nullptr, 4, 0);
  buffer_bindings_add_geometry_prefixed(nullptr, bindings, "P");
  EXPECT_EQ(bindings.size(), 1u);
}

}  // namespace
