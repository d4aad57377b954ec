// Normal rebuild on lavapipe with validation on, read back from the pool: a flat quad,
// UV sets copied beside the normals, a welded cube and an icosphere against the CPU rule (geomRebuildNormals,
// renormalised), a two-surface source sharing vertices across its surfaces, the chain
// after the mirror in one frame, two components in one frame over the shared
// accumulation buffer, smaller sources reusing a larger one's records, and sources too
// large for it (known on the CPU, or only on the GPU).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_mirror.h"
#include "components/geometry/geometry_rebuild_normals.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_header.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/hooks.h"
#include "engine/geometry/icosphere.h"
#include "engine/geometry/procedural_mesh.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/frame_command_buffer.h"
#include "support/gpu_buffer_readback.h"
#include "support/hook_scope.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;
using testsupport::words_of;

std::vector<uint32_t> words_of_floats(const std::vector<float>& values) {
  std::vector<uint32_t> words(values.size());
  if (!values.empty()) std::memcpy(words.data(), values.data(), values.size() * 4);
  return words;
}

struct P3 {
  float x, y, z;
};
using Tri = std::array<uint32_t, 3>;

class StatusLog : public ComponentStatusListener {
 public:
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override {
    messages.push_back({severity, text});
  }
  std::vector<std::pair<int, std::string>> messages;
};

class RebuildNormalsOnDevice : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    GPUOnlyMemoryAllocator::Install();
    geometry_hooks_.set(&GeometryHookTable::gpu_pool, GPUOnlyMemoryAllocator::PoolForGeometry);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    geometry_components_init();
    ComponentStatusListeners.push_back(&status_);
    NextFrame();
  }
  void TearDown() override {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    ComponentStatusListeners.erase(std::find(ComponentStatusListeners.begin(), ComponentStatusListeners.end(), &status_));
    project_contexts_reset_for_tests();
    entReleaseRetired();
    for (Object* object : sources_) {
      geomDestroy(object->geometry);
      delete object;
    }
    for (int row : {kGeometryRebuildNormalsRow, kGeometryMirrorRow}) component_type_set_factory_for_tests(row, nullptr);
    ShaderScratchVulkanTest::TearDown();
  }

  static void NextFrame() {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    entReleaseRetired();
    GFXAPI::GetDeviceContext()->BeginFrame();
  }

  // A CPU geometry named in the registry; its normals are set to garbage, which the
  // rebuild must not keep. Takes the geometry.
  Object* AddSource(const std::string& name, GeometryInformation* g) {
    if (geomHasAttribute(g, VTX_NORMALS))
      for (uint32_t v = 0; v < g->vertex_count; ++v) std::fill_n(static_cast<float*>(geomGetAttributeData(g, VTX_NORMALS, v)), 3, 7.0f);
    for (GpuBuffer* buffer : g->attribute_buffers)
      if (buffer) buffer->dirty = true;
    for (Surface* s : g->surfaces)
      if (s->index_buffer) s->index_buffer->dirty = true;
    geomUpload(g, 0, g->vertex_count);
    Object* object = entCreateObject(g);
    sources_.push_back(object);
    auto list = std::make_unique<ObjectListResource>();
    list->type = PinTypeObjects;
    list->name = name;
    list->objects = {object};
    CurrentRegistry->Insert(name, list.get());
    lists_.push_back(std::move(list));
    return object;
  }
  // Positions, triangles per surface; coordinates, normals and albedo.
  Object* AddMesh(const std::string& name, const std::vector<P3>& positions, const std::vector<std::vector<Tri>>& surfaces) {
    const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                      BuiltinVertexAttributes[VTX_ALBEDO]};
    const auto count = static_cast<uint32_t>(positions.size());
    GeometryInformation* g = geomCreate(count, 1, 0, static_cast<uint32_t>(surfaces.size()), attributes);
    for (uint32_t v = 0; v < count; ++v) std::memcpy(geomGetAttributeData(g, VTX_COORDS, v), &positions[v], 12);
    for (size_t s = 0; s < surfaces.size(); ++s)
      for (const Tri& t : surfaces[s]) g->surfaces[s]->AddTriangle(t[0], t[1], t[2]);
    return AddSource(name, g);
  }

  geometryrebuildnormalsfx* Make(const std::string& name, const std::string& source) {
    EngineComponent* made = ComponentTypeRegistry[kGeometryRebuildNormalsRow].factory(name);
    CurrentRoot->AddComponent(made);
    auto* op = dynamic_cast<geometryrebuildnormalsfx*>(made);
    op->ObjectVariable().text = source;
    op->ApplyVariables();
    return op;
  }

  // One frame: every component's items, the Deferred pass (ignored) then the Geometry pass.
  // In one command buffer, as in a frame of the program.
  static void Frame(std::initializer_list<EngineComponent*> components) {
    testsupport::FrameCommandBuffer frame;
    FrameRenderLists lists;
    for (EngineComponent* c : components) c->Process(&lists, Timestep{});
    for (RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Deferred, Timestep{});
    for (RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, Timestep{});
  }

  static GeometryHeader Header(const GeometryInformation* mesh) {
    GeometryHeader header{};
    const std::vector<uint8_t> bytes = read_gpu_buffer(mesh->header);
    if (bytes.size() == sizeof(header)) std::memcpy(&header, bytes.data(), sizeof(header));
    return header;
  }
  static std::vector<uint32_t> PoolWords(uint32_t offset, uint32_t count) {
    if (count == 0) return {};
    return words_of(read_gpu_buffer(GPUOnlyMemoryAllocator::Pool(), uint64_t{offset} * 4, uint64_t{count} * 4));
  }
  static std::vector<P3> PoolVec3(uint32_t offset, uint32_t count) {
    const std::vector<uint32_t> words = PoolWords(offset, 3 * count);
    std::vector<P3> out(count);
    if (!words.empty()) std::memcpy(out.data(), words.data(), words.size() * 4);
    return out;
  }

  struct Mesh {
    GeometryHeader header;
    std::vector<P3> positions, normals;
    std::vector<std::vector<Tri>> surfaces;
  };
  static Mesh Read(const GeometryInformation* mesh) {
    Mesh out;
    out.header = Header(mesh);
    const GeometryHeader& h = out.header;
    if (h.builtin_attributes[VTX_COORDS].stride == 3)
      out.positions = PoolVec3(h.builtin_attributes[VTX_COORDS].offset, h.vertex_count);
    if (h.builtin_attributes[VTX_NORMALS].stride == 3)
      out.normals = PoolVec3(h.builtin_attributes[VTX_NORMALS].offset, h.vertex_count);
    uint32_t at = h.index_offset;
    for (uint32_t s = 0; s < h.surface_count; ++s) {
      const std::vector<uint32_t> words = PoolWords(at, 3 * h.surface_triangle_count[s]);
      std::vector<Tri> tris;
      for (size_t i = 0; i + 2 < words.size(); i += 3) tris.push_back({words[i], words[i + 1], words[i + 2]});
      out.surfaces.push_back(tris);
      at += 3 * h.surface_triangle_count[s];
    }
    return out;
  }

  // The CPU rule on a copy of the source, renormalised: what every output normal must be.
  static std::vector<P3> CpuNormals(const GeometryInformation* source) {
    GeometryInformation* copy = geomClone(source);
    geomRebuildNormals(copy);
    std::vector<P3> out(copy->vertex_count);
    for (uint32_t v = 0; v < copy->vertex_count; ++v) {
      float n[3];
      std::memcpy(n, geomGetAttributeData(copy, VTX_NORMALS, v), 12);
      vecNormalize3InPlace(n);
      out[v] = {n[0], n[1], n[2]};
    }
    geomDestroy(copy);
    return out;
  }
  static std::vector<P3> Positions(const GeometryInformation* g) {
    std::vector<P3> out(g->vertex_count);
    for (uint32_t v = 0; v < g->vertex_count; ++v) std::memcpy(&out[v], geomGetAttributeData(const_cast<GeometryInformation*>(g), VTX_COORDS, v), 12);
    return out;
  }
  static std::vector<Tri> Triangles(const Surface* s) {
    std::vector<Tri> out(s->triangle_count);
    if (!out.empty()) std::memcpy(out.data(), s->index_buffer->cpu_data.get(), out.size() * 12);
    return out;
  }

  static void ExpectNear(const std::vector<P3>& got, const std::vector<P3>& want, float tolerance, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    int reported = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const bool near = std::fabs(got[i].x - want[i].x) <= tolerance && std::fabs(got[i].y - want[i].y) <= tolerance &&
                        std::fabs(got[i].z - want[i].z) <= tolerance;
      if (!near && reported++ < 5)
        ADD_FAILURE() << what << " " << i << ": (" << got[i].x << ", " << got[i].y << ", " << got[i].z << "), expected ("
                      << want[i].x << ", " << want[i].y << ", " << want[i].z << ")";
    }
  }

  int WarningCount() const { return Count(Log(), kGeometryRebuildNormalsWarning); }

  std::vector<Object*> sources_;
  std::vector<std::unique_ptr<ObjectListResource>> lists_;
  StatusLog status_;
  testsupport::HookScope<GeometryHookTable> geometry_hooks_{GeometryHooks()};
};

const std::vector<P3> kQuad = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};

// A flat quad in the XZ plane wound towards +y: (0, 1, 0) at every vertex, positions
// and indices as the source's, no albedo, no statistics; one prepare pass, no warning.
TEST_F(RebuildNormalsOnDevice, FlatQuadPointsUpEverywhere) {
  Object* source = AddMesh("quad", kQuad, {{{0, 1, 2}, {0, 2, 3}}});
  geometryrebuildnormalsfx* op = Make("N", "quad");
  ASSERT_NE(op->OutputMesh(), nullptr);
  Frame({op});
  const Mesh out = Read(op->OutputMesh());
  ASSERT_EQ(out.header.vertex_count, 4u);
  EXPECT_EQ(out.header.builtin_attribute_mask, 0x3u) << "coordinates and normals, no albedo";
  EXPECT_EQ(out.header.builtin_attributes[VTX_ALBEDO].stride, 0u);
  ExpectNear(out.positions, Positions(source->geometry), 0.0f, "position");
  ExpectNear(out.normals, std::vector<P3>(4, {0, 1, 0}), 1e-6f, "normal");
  ASSERT_EQ(out.surfaces.size(), 1u);
  EXPECT_EQ(out.surfaces[0], Triangles(source->geometry->surfaces[0]));
  EXPECT_EQ(WarningCount(), 0);
  EXPECT_TRUE(op->GeometryText().empty());
  EXPECT_EQ(op->Readback(), nullptr);
}

// The other attributes travel unchanged beside the rebuilt normals: both UV sets of a
// quad, word for word; albedo is dropped.
TEST_F(RebuildNormalsOnDevice, UvSetsAreCopiedBesideTheNormals) {
  const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_ALBEDO],
                                    BuiltinVertexAttributes[VTX_UV0], BuiltinVertexAttributes[VTX_UV1]};
  GeometryInformation* g = geomCreate(4, 1, 0, 1, attributes);
  std::vector<float> uv0, uv1;
  for (uint32_t v = 0; v < 4; ++v) {
    std::memcpy(geomGetAttributeData(g, VTX_COORDS, v), &kQuad[v], 12);
    const float a[2] = {0.125f * float(v), 1.0f - 0.25f * float(v)};
    const float b[2] = {-3.5f * float(v), 7.0f + float(v)};
    std::memcpy(geomGetAttributeData(g, VTX_UV0, v), a, 8);
    std::memcpy(geomGetAttributeData(g, VTX_UV1, v), b, 8);
    uv0.insert(uv0.end(), a, a + 2);
    uv1.insert(uv1.end(), b, b + 2);
  }
  g->surfaces[0]->AddTriangle(0, 1, 2);
  g->surfaces[0]->AddTriangle(0, 2, 3);
  AddSource("uv", g);
  geometryrebuildnormalsfx* op = Make("U", "uv");
  Frame({op});
  const GeometryHeader h = Header(op->OutputMesh());
  ASSERT_EQ(h.vertex_count, 4u);
  EXPECT_EQ(h.builtin_attribute_mask, (1u << VTX_COORDS) | (1u << VTX_NORMALS) | (1u << VTX_UV0) | (1u << VTX_UV1));
  ASSERT_EQ(h.builtin_attributes[VTX_UV0].stride, 2u);
  ASSERT_EQ(h.builtin_attributes[VTX_UV1].stride, 2u);
  EXPECT_EQ(PoolWords(h.builtin_attributes[VTX_UV0].offset, 8), words_of_floats(uv0));
  EXPECT_EQ(PoolWords(h.builtin_attributes[VTX_UV1].offset, 8), words_of_floats(uv1));
  ExpectNear(PoolVec3(h.builtin_attributes[VTX_NORMALS].offset, 4), std::vector<P3>(4, {0, 1, 0}), 1e-6f, "normal");
}

// A welded cube (rounded normals at shared corners and edges) and an icosphere
// against the CPU rule; a source without normals gains them.
TEST_F(RebuildNormalsOnDevice, CubeAndIcosphereMatchTheCpuRule) {
  const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                    BuiltinVertexAttributes[VTX_UV0]};
  GeometryInformation* cube = geomCreateCube(attributes, 2.0f, 3);
  ASSERT_NE(cube, nullptr);
  TriangleMesh* sphere_mesh = meshCreateIcoSphere(3);
  ASSERT_NE(sphere_mesh, nullptr);
  GeometryInformation* sphere = geomFromTriangleMesh({BuiltinVertexAttributes[VTX_COORDS]}, sphere_mesh);
  // The reference needs a normal attribute to write; the source itself has none.
  GeometryInformation* sphere_reference =
      geomFromTriangleMesh({BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]}, sphere_mesh);
  meshDestroy(sphere_mesh);
  ASSERT_NE(sphere, nullptr);
  ASSERT_NE(sphere_reference, nullptr);

  Object* cube_source = AddSource("cube", cube);
  Object* sphere_source = AddSource("sphere", sphere);
  geometryrebuildnormalsfx* on_cube = Make("C", "cube");
  geometryrebuildnormalsfx* on_sphere = Make("S", "sphere");
  Frame({on_cube, on_sphere});

  const Mesh c = Read(on_cube->OutputMesh());
  ASSERT_EQ(c.header.vertex_count, cube->vertex_count);
  EXPECT_EQ(c.header.builtin_attribute_mask, (1u << VTX_COORDS) | (1u << VTX_NORMALS) | (1u << VTX_UV0));
  ExpectNear(c.normals, CpuNormals(cube_source->geometry), 1e-5f, "cube normal");
  EXPECT_EQ(c.surfaces[0], Triangles(cube->surfaces[0]));
  std::vector<float> cube_uv(2 * cube->vertex_count);
  for (uint32_t v = 0; v < cube->vertex_count; ++v) std::memcpy(&cube_uv[2 * v], geomGetAttributeData(cube, VTX_UV0, v), 8);
  EXPECT_EQ(PoolWords(c.header.builtin_attributes[VTX_UV0].offset, 2 * cube->vertex_count), words_of_floats(cube_uv));

  const Mesh s = Read(on_sphere->OutputMesh());
  ASSERT_EQ(s.header.vertex_count, sphere->vertex_count);
  EXPECT_EQ(s.header.builtin_attribute_mask, (1u << VTX_COORDS) | (1u << VTX_NORMALS));
  ExpectNear(s.positions, Positions(sphere_source->geometry), 0.0f, "sphere position");
  ExpectNear(s.normals, CpuNormals(sphere_reference), 1e-5f, "sphere normal");
  geomDestroy(sphere_reference);
}

// Consecutive triangles are handled in pairs that add a shared vertex's sum once: pairs
// sharing an edge, one vertex, or nothing usable (a triangle without area, one naming a
// vertex past the count whose partner shares its corners), and an odd last triangle,
// all against the CPU rule on a bent strip.
TEST_F(RebuildNormalsOnDevice, TrianglePairsSumAsTheCpuRule) {
  const std::vector<P3> strip = {{0, 0, 0}, {0, 0, 1}, {1, 0.3f, 0}, {1, 0.5f, 1},
                                 {2, 0.1f, 0}, {2, 0.9f, 1}, {3, 0.4f, 0}, {3, 0.2f, 1}};
  const std::vector<Tri> triangles = {
      {0, 1, 2}, {2, 1, 3},   // a shared edge
      {2, 3, 4}, {4, 5, 6},   // one shared vertex
      {4, 3, 5}, {5, 5, 6},   // the second without area
      {6, 5, 99}, {6, 5, 7},  // the first past the vertex count, the second on its corners
      {1, 1, 3}, {1, 3, 2},   // the first without area, the second on its corners
      {5, 6, 4},              // alone
  };
  Object* source = AddMesh("strip", strip, {triangles});
  geometryrebuildnormalsfx* op = Make("P", "strip");
  Frame({op});
  const Mesh out = Read(op->OutputMesh());
  ASSERT_EQ(out.header.vertex_count, 8u);
  ExpectNear(out.normals, CpuNormals(source->geometry), 1e-5f, "normal");
  // The indices come straight from the source's buffer; one past the count names vertex 8.
  std::vector<Tri> expected = triangles;
  expected[6] = {6, 5, 8};
  ASSERT_EQ(out.surfaces.size(), 1u);
  EXPECT_EQ(out.surfaces[0], expected);
}

// Two surfaces sharing the middle vertices: the warning every frame, both prepare
// passes into one accumulation (a shared vertex sums faces of both), both surfaces' indices.
TEST_F(RebuildNormalsOnDevice, TwoSurfacesWarnAndSumIntoOneAccumulation) {
  // A roof: the left slope in surface 0, the right one in surface 1, sharing the ridge.
  const std::vector<P3> roof = {{-1, 0, 0}, {-1, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}};
  Object* source = AddMesh("roof", roof, {{{0, 1, 3}, {0, 3, 2}}, {{2, 3, 5}, {2, 5, 4}}});
  geometryrebuildnormalsfx* op = Make("R", "roof");
  Frame({op});
  NextFrame();
  Frame({op});
  const Mesh out = Read(op->OutputMesh());
  ASSERT_EQ(out.header.surface_count, 2u);
  EXPECT_EQ(out.surfaces[0], Triangles(source->geometry->surfaces[0]));
  EXPECT_EQ(out.surfaces[1], Triangles(source->geometry->surfaces[1]));
  const std::vector<P3> expected = CpuNormals(source->geometry);
  ExpectNear(out.normals, expected, 1e-5f, "normal");
  // Ridge vertex 2: one face of the left slope, two of the right, (1, 3, 0) / sqrt(10).
  EXPECT_NEAR(out.normals[2].x, 1.0f / std::sqrt(10.0f), 1e-5f) << "the ridge sums both slopes";
  EXPECT_NEAR(out.normals[2].y, 3.0f / std::sqrt(10.0f), 1e-5f) << "the ridge sums both slopes";
  EXPECT_EQ(WarningCount(), 2) << Log();
  EXPECT_NE(Log().find("[render_frame : "), std::string::npos) << Log();
}

// Chained after the mirror in one frame: the mirror's pool output (the source and its
// reflection in y = 1) is read through its header, and its normals rebuilt.
TEST_F(RebuildNormalsOnDevice, ChainsAfterTheMirrorInOneFrame) {
  Object* source = AddMesh("quad", {{0, 0, 0}, {0, 0.5f, 1}, {1, 0.5f, 1}, {1, 0, 0}}, {{{0, 1, 2}, {0, 2, 3}}});
  EngineComponent* made = ComponentTypeRegistry[kGeometryMirrorRow].factory("M");
  CurrentRoot->AddComponent(made);
  auto* mirror = dynamic_cast<geometrymirrorfx*>(made);
  mirror->ObjectVariable().text = "quad";
  mirror->position.value[1] = 1.0f;
  mirror->ApplyVariables();
  geometryrebuildnormalsfx* op = Make("N", "");
  InputPin* pin = op->FindInputPin("obj");
  pin->connections = {mirror->all_outputs.front()->id};
  op->OnInputConnected(pin->id);
  Frame({mirror, op});

  // The mirrored mesh on the CPU, its normals by the CPU rule.
  std::vector<P3> positions = Positions(source->geometry);
  for (uint32_t v = 0; v < 4; ++v) positions.push_back({positions[v].x, 2.0f - positions[v].y, positions[v].z});
  const std::vector<Tri> quad = Triangles(source->geometry->surfaces[0]);
  std::vector<Tri> triangles = quad;
  for (const Tri& t : quad) triangles.push_back({t[0] + 4, t[2] + 4, t[1] + 4});
  GeometryInformation* mirrored = geomCreate(8, 1, 0, 1, {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]});
  for (uint32_t v = 0; v < 8; ++v) std::memcpy(geomGetAttributeData(mirrored, VTX_COORDS, v), &positions[v], 12);
  for (const Tri& t : triangles) mirrored->surfaces[0]->AddTriangle(t[0], t[1], t[2]);

  const Mesh out = Read(op->OutputMesh());
  ASSERT_EQ(out.header.vertex_count, 8u);
  ExpectNear(out.positions, positions, 1e-6f, "position");
  ExpectNear(out.normals, CpuNormals(mirrored), 1e-5f, "normal");
  ASSERT_EQ(out.surfaces.size(), 1u);
  EXPECT_EQ(out.surfaces[0], triangles);
  EXPECT_GT(out.header.builtin_attributes[VTX_COORDS].offset, Header(mirror->OutputMesh()).index_offset);
  geomDestroy(mirrored);
}

// Two components in one frame over sources of the same vertex count: each clears the
// shared buffer first, so the second's normals hold none of the first's sums.
TEST_F(RebuildNormalsOnDevice, TwoComponentsInOneFrameEachGetTheirOwnSums) {
  AddMesh("up", kQuad, {{{0, 1, 2}, {0, 2, 3}}});
  AddMesh("down", kQuad, {{{0, 2, 1}, {0, 3, 2}}});
  geometryrebuildnormalsfx* a = Make("A", "up");
  geometryrebuildnormalsfx* b = Make("B", "down");
  Frame({a, b});
  ExpectNear(Read(a->OutputMesh()).normals, std::vector<P3>(4, {0, 1, 0}), 1e-6f, "first");
  ExpectNear(Read(b->OutputMesh()).normals, std::vector<P3>(4, {0, -1, 0}), 1e-6f, "second");
}

// Each generation clears only the records of its own source: a smaller source after a
// larger one in the same frame, after it in the next frame (the same component's source
// replaced by a smaller one), and a source only the GPU knows the size of (the mirror's
// output) after a larger one all get their own sums, none of the stale ones left in the
// records they reuse.
TEST_F(RebuildNormalsOnDevice, ASmallerSourceAfterALargerOneKeepsNoStaleSums) {
  // 5 x 5 vertices on a slope facing (-1, 1, 0) / sqrt(2): every record the smaller
  // sources reuse holds a large sum pointing away from their own normals.
  std::vector<P3> slope;
  std::vector<Tri> slope_triangles;
  for (uint32_t z = 0; z < 5; ++z)
    for (uint32_t x = 0; x < 5; ++x) slope.push_back({float(x), float(x), float(z)});
  for (uint32_t z = 0; z < 4; ++z)
    for (uint32_t x = 0; x < 4; ++x) {
      const uint32_t a = z * 5 + x;
      slope_triangles.push_back({a, a + 5, a + 1});
      slope_triangles.push_back({a + 1, a + 5, a + 6});
    }
  Object* large = AddMesh("slope", slope, {slope_triangles});
  AddMesh("down", kQuad, {{{0, 2, 1}, {0, 3, 2}}});
  AddMesh("up", {{0, 0, 0}, {0, 0, 0.5f}, {0.5f, 0, 0}}, {{{0, 1, 2}}});
  const std::vector<P3> slope_normals = CpuNormals(large->geometry);

  geometryrebuildnormalsfx* first = Make("First", "slope");
  geometryrebuildnormalsfx* second = Make("Second", "down");
  Frame({first, second});
  ExpectNear(Read(first->OutputMesh()).normals, slope_normals, 1e-5f, "larger source");
  ExpectNear(Read(second->OutputMesh()).normals, std::vector<P3>(4, {0, -1, 0}), 1e-6f, "smaller in the same frame");

  // The larger source's component now reads a smaller one; the next frame's sums are its own.
  NextFrame();
  Frame({second, first});
  first->ObjectVariable().text = "up";
  first->ApplyVariables();
  NextFrame();
  Frame({first});
  ExpectNear(Read(first->OutputMesh()).normals, std::vector<P3>(3, {0, 1, 0}), 1e-6f, "smaller in the next frame");

  // The mirror's output of the triangle (6 vertices, a count the CPU does not hold) after the slope.
  EngineComponent* made = ComponentTypeRegistry[kGeometryMirrorRow].factory("M");
  CurrentRoot->AddComponent(made);
  auto* mirror = dynamic_cast<geometrymirrorfx*>(made);
  mirror->ObjectVariable().text = "up";
  mirror->position.value[1] = 1.0f;
  mirror->ApplyVariables();
  geometryrebuildnormalsfx* chained = Make("Chained", "");
  InputPin* pin = chained->FindInputPin("obj");
  pin->connections = {mirror->all_outputs.front()->id};
  chained->OnInputConnected(pin->id);
  geometryrebuildnormalsfx* third = Make("Third", "slope");
  NextFrame();
  Frame({third, mirror, chained});
  ExpectNear(Read(third->OutputMesh()).normals, slope_normals, 1e-5f, "larger source again");
  const Mesh out = Read(chained->OutputMesh());
  ASSERT_EQ(out.header.vertex_count, 6u);
  std::vector<P3> expected(3, {0, 1, 0});
  expected.insert(expected.end(), 3, {0, -1, 0});
  ExpectNear(out.normals, expected, 1e-6f, "source made on the GPU");
}

// A source the buffer cannot hold: its known counts refuse it with an error message a
// frame naming the limit and a zeroed header; one only the GPU knows (the mirror's
// output of a large source) is refused by the kernels, which declare no vertices.
TEST_F(RebuildNormalsOnDevice, ASourceTooLargeForTheAccumulationBufferIsRefused) {
  const uint32_t too_many = 4000001;  // 16 bytes each: 16 bytes over the buffer
  GeometryInformation* big = geomCreate(too_many, 1, 0, 1, {BuiltinVertexAttributes[VTX_COORDS]});
  ASSERT_NE(big, nullptr);
  AddSource("big", big);
  geometryrebuildnormalsfx* op = Make("Big", "big");
  Frame({op});
  NextFrame();
  Frame({op});
  ASSERT_EQ(status_.messages.size(), 2u);
  for (const auto& [severity, text] : status_.messages) {
    EXPECT_EQ(severity, 2);
    EXPECT_NE(text.find("64000000"), std::string::npos) << text;
    EXPECT_NE(text.find("4000000 vertices"), std::string::npos) << text;
  }
  EXPECT_EQ(Header(op->OutputMesh()).vertex_count, 0u);

  // 2,000,001 vertices mirrored: 4,000,002 in the pool, a count the CPU never sees.
  const uint32_t half = 2000001;
  GeometryInformation* large = geomCreate(half, 1, 0, 1, {BuiltinVertexAttributes[VTX_COORDS]});
  large->surfaces[0]->AddTriangle(0, 1, 2);
  AddSource("large", large);
  EngineComponent* made = ComponentTypeRegistry[kGeometryMirrorRow].factory("M");
  CurrentRoot->AddComponent(made);
  auto* mirror = dynamic_cast<geometrymirrorfx*>(made);
  mirror->ObjectVariable().text = "large";
  mirror->ApplyVariables();
  geometryrebuildnormalsfx* chained = Make("Chained", "");
  InputPin* pin = chained->FindInputPin("obj");
  pin->connections = {mirror->all_outputs.front()->id};
  chained->OnInputConnected(pin->id);
  status_.messages.clear();
  NextFrame();
  Frame({mirror, chained});
  ASSERT_EQ(Header(mirror->OutputMesh()).vertex_count, 2 * half) << "the mirror placed its output";
  const GeometryHeader h = Header(chained->OutputMesh());
  EXPECT_EQ(h.vertex_count, 0u);
  EXPECT_EQ(h.index_offset, 0u);
  EXPECT_TRUE(status_.messages.empty());
}

}  // namespace
