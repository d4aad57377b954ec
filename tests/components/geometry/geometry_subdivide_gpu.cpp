// The subdivision operator on lavapipe with validation on: its output read back from the
// pool against a CPU subdivision (standard and dense, one and two surfaces, with factors
// that keep triangles whole, chained after the mirror), the factor stored in Custom0 in
// the same frame, the statistics text, a full edge map and a full pool, and the program
// rebuilds its generated frames drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "components/framework/evaluate_modifier_factor.h"
#include "components/framework/modifier_snippet.h"
#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_mirror.h"
#include "components/geometry/geometry_subdivide.h"
#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/modifier_components.h"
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
#include "engine/geometry/hooks.h"
#include "engine/geometry/mesh_stats_text.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/buffers/gpu_hashmap.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/modifier_code_block.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/frame_command_buffer.h"
#include "support/gpu_buffer_readback.h"
#include "support/hook_scope.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_components.h"
#include "system/event_log.h"

namespace geometry_subdivide_gpu {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;
using testsupport::words_of;

constexpr int32_t kSetFactorRow = 123;

// A factor publishing its call text alone (no parameter buffer), as the factors without
// parameters do.
class FactorSnippet : public OneOutputComponent {
 public:
  FactorSnippet(const std::string& name, const std::string& call)
      : OneOutputComponent(kSetFactorRow, name), snippet_(PinTypeModifierFactor, name) {
    snippet_.callCode = call;
    snippet_.paramsCode = "// params of " + name + "\n";
    Publish("mf", PinTypeModifierFactor, &snippet_);
  }
  ModifierSnippet snippet_;
};

struct ErrorMessages : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override {
    if (severity == 2) texts.push_back(text);
  }
  std::vector<std::string> texts;
};

// A corner of an output triangle: position and UV0.
using Corner = std::array<float, 5>;
using Triangle = std::array<Corner, 3>;

struct SourceMesh {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::vector<std::array<uint32_t, 3>>> surfaces;
};

// The quad y = 0 over [-1, 1] x [-1, 1], UVs over [0, 1]^2, cut along its 0-2 diagonal.
SourceMesh Quad(bool two_surfaces) {
  SourceMesh quad;
  quad.positions = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
  quad.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  if (two_surfaces)
    quad.surfaces = {{{0, 1, 2}}, {{0, 2, 3}}};
  else
    quad.surfaces = {{{0, 1, 2}, {0, 2, 3}}};
  return quad;
}

Corner Lerp3(const Corner& a, const Corner& b, const Corner& c, float fb, float fc) {
  Corner out;
  for (size_t k = 0; k < out.size(); ++k) out[k] = a[k] + fb * (b[k] - a[k]) + fc * (c[k] - a[k]);
  return out;
}

// The CPU subdivision: each triangle the predicate (given its centroid) lets split
// becomes the segments x segments triangles of the lattice over it, winding kept.
std::vector<Triangle> Subdivided(const std::vector<Triangle>& triangles, int segments,
                                 const std::function<bool(const Corner&)>& splits) {
  std::vector<Triangle> out;
  const float s = static_cast<float>(segments);
  for (const Triangle& t : triangles) {
    const Corner centroid = Lerp3(t[0], t[1], t[2], 1.0f / 3.0f, 1.0f / 3.0f);
    if (!splits(centroid)) {
      out.push_back(t);
      continue;
    }
    auto at = [&](int i, int j) { return Lerp3(t[0], t[1], t[2], static_cast<float>(i) / s, static_cast<float>(j) / s); };
    for (int j = 0; j < segments; ++j)
      for (int i = 0; i + j < segments; ++i) {
        out.push_back({at(i, j), at(i + 1, j), at(i, j + 1)});
        if (i + j + 2 <= segments) out.push_back({at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
      }
  }
  return out;
}

std::vector<Triangle> SurfaceTriangles(const SourceMesh& mesh, size_t surface) {
  std::vector<Triangle> out;
  for (const auto& t : mesh.surfaces[surface]) {
    Triangle tri;
    for (int k = 0; k < 3; ++k) {
      const auto& p = mesh.positions[t[k]];
      const auto& uv = mesh.uvs[t[k]];
      tri[k] = {p[0], p[1], p[2], uv[0], uv[1]};
    }
    out.push_back(tri);
  }
  return out;
}

// An n x n grid of quads over [-1, 1]^2 at y = 0, row by row, each quad cut along its
// diagonal: its edges are shared by triangles far apart in the source's order.
SourceMesh Grid(uint32_t n) {
  SourceMesh grid;
  for (uint32_t j = 0; j <= n; ++j)
    for (uint32_t i = 0; i <= n; ++i) {
      const float u = static_cast<float>(i) / static_cast<float>(n);
      const float v = static_cast<float>(j) / static_cast<float>(n);
      grid.positions.push_back({2 * u - 1, 0, 2 * v - 1});
      grid.uvs.push_back({u, v});
    }
  grid.surfaces.resize(1);
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = j * (n + 1) + i;
      grid.surfaces[0].push_back({a, a + 1, a + n + 2});
      grid.surfaces[0].push_back({a, a + n + 2, a + n + 1});
    }
  return grid;
}

// The vertices a subdivision of surface 0 makes: the source's, each edge of a split
// triangle's segments - 1 points, each split triangle's inner lattice points.
uint32_t SubdividedVertices(const SourceMesh& mesh, int segments, const std::function<bool(const Corner&)>& splits) {
  std::set<std::pair<uint32_t, uint32_t>> edges;
  uint32_t split = 0;
  const std::vector<Triangle> triangles = SurfaceTriangles(mesh, 0);
  for (size_t k = 0; k < triangles.size(); ++k) {
    const Triangle& t = triangles[k];
    if (!splits(Lerp3(t[0], t[1], t[2], 1.0f / 3.0f, 1.0f / 3.0f))) continue;
    ++split;
    const auto& idx = mesh.surfaces[0][k];
    for (int e = 0; e < 3; ++e)
      edges.insert(std::minmax(idx[e], idx[(e + 1) % 3]));
  }
  const uint32_t s = static_cast<uint32_t>(segments);
  return static_cast<uint32_t>(mesh.positions.size() + edges.size() * (s - 1) + split * (s - 1) * (s - 2) / 2);
}


// Triangles compared as a multiset, each turned to start at its least corner (winding
// kept), values rounded to 1e-4.
using Key = std::array<long, 15>;
std::multiset<Key> Keys(const std::vector<Triangle>& triangles) {
  std::multiset<Key> keys;
  for (const Triangle& t : triangles) {
    std::array<std::array<long, 5>, 3> rounded;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 5; ++k) rounded[c][k] = std::lround(t[c][k] * 1e4f);
    const int first = static_cast<int>(std::min_element(rounded.begin(), rounded.end()) - rounded.begin());
    Key key;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 5; ++k) key[c * 5 + k] = rounded[(first + c) % 3][k];
    keys.insert(key);
  }
  return keys;
}

bool SplitAll(const Corner&) { return true; }

class SubdivideOnDevice : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    GPUOnlyMemoryAllocator::Install();
    geometry_hooks_.set(&GeometryHookTable::gpu_pool, GPUOnlyMemoryAllocator::PoolForGeometry);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    geometry_components_init();
    modifier_components_init();
    evaluate_modifier_factor_reset_for_tests();
    NextFrame();
    list_.type = PinTypeObjects;
    list_.name = "src";
    CurrentRegistry->Insert("src", &list_);
  }
  void TearDown() override {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    project_contexts_reset_for_tests();
    entReleaseRetired();
    for (Object* object : sources_) {
      geomDestroy(object->geometry);
      delete object;
    }
    evaluate_modifier_factor_reset_for_tests();
    for (int32_t row : {kGeometryMirrorRow, kGeometrySubdivideRow, kGeometryCreateAttributeRow, kSetFactorRow})
      component_type_set_factory_for_tests(row, nullptr);
    ShaderScratchVulkanTest::TearDown();
  }

  static void NextFrame() {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    entReleaseRetired();
    GFXAPI::GetDeviceContext()->BeginFrame();
  }

  // The mesh as a CPU geometry with coordinates, normals (0, 1, 0), albedo and UV0, the
  // only object of "src".
  void UseSource(const SourceMesh& mesh) {
    AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                BuiltinVertexAttributes[VTX_ALBEDO], BuiltinVertexAttributes[VTX_UV0]};
    const uint32_t count = static_cast<uint32_t>(mesh.positions.size());
    GeometryInformation* g = geomCreate(count, 1, 0, static_cast<uint32_t>(mesh.surfaces.size()), attributes);
    for (uint32_t v = 0; v < count; ++v) {
      std::memcpy(geomGetAttributeData(g, VTX_COORDS, v), mesh.positions[v].data(), 12);
      const float up[3] = {0, 1, 0};
      std::memcpy(geomGetAttributeData(g, VTX_NORMALS, v), up, 12);
      const float grey[3] = {0.3f, 0.3f, 0.3f};
      std::memcpy(geomGetAttributeData(g, VTX_ALBEDO, v), grey, 12);
      std::memcpy(geomGetAttributeData(g, VTX_UV0, v), mesh.uvs[v].data(), 8);
    }
    for (GpuBuffer* buffer : g->attribute_buffers) buffer->dirty = true;
    for (size_t s = 0; s < mesh.surfaces.size(); ++s)
      for (const auto& t : mesh.surfaces[s]) g->surfaces[s]->AddTriangle(t[0], t[1], t[2]);
    geomUpload(g, 0, count);
    sources_.push_back(entCreateObject(g));
    list_.objects = {sources_.back()};
  }

  template <typename T>
  T* Make(int32_t row, const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[row].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
  geometrysubdividefx* MakeSubdivide(const std::string& source = "src") {
    auto* op = Make<geometrysubdividefx>(kGeometrySubdivideRow, "Sub");
    op->ObjectVariable().text = source;
    op->ApplyVariables();
    return op;
  }
  template <typename P>
  P* AddPublisher(P* publisher) {
    CurrentRoot->AddComponent(publisher);
    return publisher;
  }
  static void LinkFactors(geometrysubdividefx* op, std::vector<int32_t> outputs) {
    op->FactorPin()->connections = std::move(outputs);
    op->OnInputConnected(op->FactorPin()->id);
  }
  // The template switch's notice rebuilds on the next generated frame (with the "mf"
  // code as linked then).
  static void RebuildOnNextFrame(geometrysubdividefx* op) { op->VariableChanged(&op->dense); }
  // "Dense Tesselation" switched as the inspector would, only when it changes.
  static void SetDense(geometrysubdividefx* op, bool dense) {
    if (op->dense.IsOn() == dense) return;
    op->dense.value[0] = dense ? 1.0f : 0.0f;
    op->VariableChanged(&op->dense);
  }

  // One frame's Geometry pass for the operators, in order, then the next frame begins.
  // The passes go into one command buffer, as in a frame of the program.
  static void Generate(std::initializer_list<EngineComponent*> operators, bool then_next = false) {
    {
      testsupport::FrameCommandBuffer frame;
      FrameRenderLists lists;
      for (EngineComponent* op : operators) op->Process(&lists, Timestep{});
      for (RenderItem& item : lists.items) {
        item.callback(nullptr, item.transform, Renderer::Deferred, Timestep{});
        item.callback(nullptr, item.transform, Renderer::Geometry, Timestep{});
      }
    }
    ++FrameNumber;
    if (then_next) NextFrame();
  }
  static void Frames(geometrysubdividefx* op, int count) {
    for (int i = 0; i < count; ++i) Generate({op}, true);
  }

  static GeometryHeader Header(const GeometryInformation* mesh) {
    GeometryHeader header;
    const std::vector<uint8_t> bytes = read_gpu_buffer(mesh->header);
    if (bytes.size() == sizeof(header)) std::memcpy(&header, bytes.data(), sizeof(header));
    return header;
  }
  static std::vector<uint32_t> PoolWords(uint32_t offset, uint32_t count) {
    if (count == 0) return {};
    return words_of(read_gpu_buffer(GPUOnlyMemoryAllocator::Pool(), uint64_t{offset} * 4, uint64_t{count} * 4));
  }
  static std::vector<float> PoolFloats(uint32_t offset, uint32_t count) {
    const std::vector<uint32_t> words = PoolWords(offset, count);
    std::vector<float> floats(words.size());
    if (!words.empty()) std::memcpy(floats.data(), words.data(), words.size() * 4);
    return floats;
  }

  // The output's triangles of one surface (positions and UV0) as the pool holds them;
  // every index must name an output vertex.
  static std::vector<Triangle> OutputTriangles(const GeometryHeader& h, uint32_t surface) {
    const uint32_t n = h.vertex_count;
    const std::vector<float> coords = PoolFloats(h.builtin_attributes[VTX_COORDS].offset, 3 * n);
    const std::vector<float> uvs = PoolFloats(h.builtin_attributes[VTX_UV0].offset, 2 * n);
    uint32_t first = h.index_offset;
    for (uint32_t s = 0; s < surface; ++s) first += 3 * h.surface_triangle_count[s];
    const std::vector<uint32_t> indices = PoolWords(first, 3 * h.surface_triangle_count[surface]);
    std::vector<Triangle> out;
    for (size_t i = 0; i + 2 < indices.size(); i += 3) {
      Triangle t;
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = indices[i + c];
        EXPECT_LT(v, n) << "index " << i + c;
        if (v >= n) return {};
        t[c] = {coords[3 * v], coords[3 * v + 1], coords[3 * v + 2], uvs[2 * v], uvs[2 * v + 1]};
      }
      out.push_back(t);
    }
    return out;
  }
  // The distinct output vertices the surfaces' indices use.
  static size_t UsedVertices(const GeometryHeader& h) {
    uint32_t total = 0;
    for (uint32_t s = 0; s < h.surface_count; ++s) total += h.surface_triangle_count[s];
    const std::vector<uint32_t> indices = PoolWords(h.index_offset, 3 * total);
    return std::set<uint32_t>(indices.begin(), indices.end()).size();
  }

  std::vector<Object*> sources_;
  ObjectListResource list_;
  testsupport::HookScope<GeometryHookTable> geometry_hooks_{GeometryHooks()};
};

// The quad, one surface: standard gives 9 vertices (the 4 corners and 5 shared edge
// midpoints) and 8 triangles, dense 25 and 32; positions and UVs as the CPU lattice,
// normals interpolated (still (0, 1, 0)), albedo neither declared nor written.
TEST_F(SubdivideOnDevice, AQuadSplitsAsTheCpuSubdivision) {
  const SourceMesh quad = Quad(false);
  UseSource(quad);
  geometrysubdividefx* op = MakeSubdivide();
  const struct {
    bool dense;
    int segments;
    uint32_t vertices, triangles;
  } rows[] = {{false, 2, 9, 8}, {true, 4, 25, 32}, {false, 2, 9, 8}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.segments);
    SetDense(op, row.dense);
    Generate({op});
    const GeometryHeader h = Header(op->OutputMesh());
    ASSERT_EQ(h.vertex_count, row.vertices);
    ASSERT_EQ(h.surface_count, 1u);
    ASSERT_EQ(h.surface_triangle_count[0], row.triangles);
    EXPECT_EQ(h.builtin_attribute_mask, (1u << VTX_COORDS) | (1u << VTX_NORMALS) | (1u << VTX_UV0));
    EXPECT_EQ(h.builtin_attributes[VTX_ALBEDO].stride, 0u);
    EXPECT_EQ(h.builtin_attributes[VTX_CUSTOM0].stride, 0u) << "no factor exported";
    EXPECT_EQ(UsedVertices(h), row.vertices) << "every point is used, each edge's points once";
    EXPECT_EQ(Keys(OutputTriangles(h, 0)), Keys(Subdivided(SurfaceTriangles(quad, 0), row.segments, SplitAll)));
    const std::vector<float> normals = PoolFloats(h.builtin_attributes[VTX_NORMALS].offset, 3 * row.vertices);
    for (uint32_t v = 0; v < row.vertices; ++v) {
      EXPECT_NEAR(normals[3 * v], 0.0f, 1e-6f);
      EXPECT_NEAR(normals[3 * v + 1], 1.0f, 1e-6f);
      EXPECT_NEAR(normals[3 * v + 2], 0.0f, 1e-6f);
    }
    NextFrame();
  }
}

// A map with barely more slots than the quad has keys (5 edges, a cluster, the cursor
// and, dense, 2 triangles): the edges' windows, the top-down run of the cluster and
// triangle keys and the cursor all wrap into one another, and still every key finds a
// slot, so the subdivision is the full map's.
TEST_F(SubdivideOnDevice, ASmallMapThatHoldsEveryKeySubdividesAsAFullOne) {
  const SourceMesh quad = Quad(false);
  UseSource(quad);
  geometrysubdividefx* op = MakeSubdivide();
  const struct {
    bool dense;
    int segments;
    uint32_t capacity, vertices, triangles;
  } rows[] = {{false, 2, 7, 9, 8}, {false, 2, 11, 9, 8}, {true, 4, 9, 25, 32}, {true, 4, 13, 25, 32}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.segments << " segments, " << row.capacity << " slots");
    SetDense(op, row.dense);
    gpuhashmapSetup(op->EdgeMap(), row.capacity);
    Generate({op});
    const GeometryHeader h = Header(op->OutputMesh());
    ASSERT_EQ(h.vertex_count, row.vertices);
    ASSERT_EQ(h.surface_triangle_count[0], row.triangles);
    EXPECT_EQ(UsedVertices(h), row.vertices);
    EXPECT_EQ(Keys(OutputTriangles(h, 0)), Keys(Subdivided(SurfaceTriangles(quad, 0), row.segments, SplitAll)));
    NextFrame();
  }
  gpuhashmapSetup(op->EdgeMap(), kGpuHashMapCapacity);
}

// Two source surfaces: the warning in every frame, and both surfaces subdivided (4
// triangles each) over one set of 9 vertices, the diagonal's midpoint shared.
TEST_F(SubdivideOnDevice, EverySurfaceOfATwoSurfaceSourceIsGenerated) {
  const SourceMesh quad = Quad(true);
  UseSource(quad);
  geometrysubdividefx* op = MakeSubdivide();
  Generate({op}, true);
  Generate({op});
  EXPECT_EQ(Count(Log(), kGeometrySubdivideWarning), 2);
  const GeometryHeader h = Header(op->OutputMesh());
  ASSERT_EQ(h.surface_count, 2u);
  EXPECT_EQ(h.vertex_count, 9u);
  for (uint32_t s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    ASSERT_EQ(h.surface_triangle_count[s], 4u);
    EXPECT_EQ(Keys(OutputTriangles(h, s)), Keys(Subdivided(SurfaceTriangles(quad, s), 2, SplitAll)));
  }
  EXPECT_EQ(UsedVertices(h), 9u);
}

// Factors on "mf": the Set factor at 0 keeps the source's counts and triangles; a factor
// that is 1 where the centroid has x > 0 splits only the triangle there (4 corners and
// its 3 edge midpoints; 4 + 1 triangles).
TEST_F(SubdivideOnDevice, FactorsKeepTrianglesWhole) {
  const SourceMesh quad = Quad(false);
  UseSource(quad);
  geometrysubdividefx* op = MakeSubdivide();
  auto* set = Make<modifierfactorsetfx>(kSetFactorRow, "Zero");
  set->ApplyVariables();
  set->value.value[0] = 0.0f;
  FrameRenderLists uploads;
  set->Process(&uploads, Timestep{});
  auto* right = AddPublisher(new FactorSnippet(
      "right", "modifier_factor.factor = modifier_factor.position.x > 0.0 ? 1.0 : 0.0;\n"));

  const struct {
    const char* label;
    int32_t output;
    uint32_t vertices, triangles;
    std::function<bool(const Corner&)> splits;
  } rows[] = {
      {"set 0", set->output()->id, 4, 2, [](const Corner&) { return false; }},
      {"x > 0", right->out->id, 7, 5, [](const Corner& c) { return c[0] > 0.0f; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    LinkFactors(op, {row.output});
    RebuildOnNextFrame(op);
    Generate({op});
    const GeometryHeader h = Header(op->OutputMesh());
    ASSERT_EQ(h.vertex_count, row.vertices);
    ASSERT_EQ(h.surface_triangle_count[0], row.triangles);
    EXPECT_EQ(Keys(OutputTriangles(h, 0)), Keys(Subdivided(SurfaceTriangles(quad, 0), 2, row.splits)));
    EXPECT_EQ(UsedVertices(h), row.vertices);
    NextFrame();
  }
}

// A grid of 2 x 20 x 20 triangles (many subgroup runs and map clusters, edges shared
// across them): every split triangle and every edge point as the CPU subdivision has
// them, each point made once and used, also where split triangles border whole ones.
TEST_F(SubdivideOnDevice, AGridSplitsAsTheCpuSubdivisionAcrossRuns) {
  const SourceMesh grid = Grid(20);
  UseSource(grid);
  geometrysubdividefx* op = MakeSubdivide();
  auto* right = AddPublisher(new FactorSnippet(
      "right", "modifier_factor.factor = modifier_factor.position.x > 0.3 ? 1.0 : 0.0;\n"));
  const std::function<bool(const Corner&)> all = SplitAll;
  const std::function<bool(const Corner&)> right_only = [](const Corner& c) { return c[0] > 0.3f; };
  const struct {
    const char* label;
    bool dense, factor;
    int segments;
    const std::function<bool(const Corner&)>& splits;
  } rows[] = {
      {"standard, all", false, false, 2, all},
      {"dense, x > 0.3", true, true, 4, right_only},
      {"standard, x > 0.3", false, true, 2, right_only},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    op->dense.value[0] = row.dense ? 1.0f : 0.0f;
    LinkFactors(op, row.factor ? std::vector<int32_t>{right->out->id} : std::vector<int32_t>{});
    RebuildOnNextFrame(op);
    Generate({op});
    const std::vector<Triangle> expected = Subdivided(SurfaceTriangles(grid, 0), row.segments, row.splits);
    const GeometryHeader h = Header(op->OutputMesh());
    ASSERT_EQ(h.surface_triangle_count[0], expected.size());
    ASSERT_EQ(h.vertex_count, SubdividedVertices(grid, row.segments, row.splits));
    EXPECT_EQ(Keys(OutputTriangles(h, 0)), Keys(expected));
    EXPECT_EQ(UsedVertices(h), h.vertex_count);
    NextFrame();
  }
}

// "Export Factor As Custom0": Custom0 is declared (the source has none) and holds the
// chain's factor at every output vertex in the frame that generated it. Without the flag
// Custom0 is not declared, and the evaluation pass run on such an output writes nothing.
TEST_F(SubdivideOnDevice, TheExportedFactorLandsInCustom0InTheSameFrame) {
  UseSource(Quad(false));
  geometrysubdividefx* op = MakeSubdivide();
  auto* linear = AddPublisher(new FactorSnippet(
      "linear", "modifier_factor.factor = modifier_factor.position.x + 2.0 * modifier_factor.position.z + 3.0;\n"));
  LinkFactors(op, {linear->out->id});
  RebuildOnNextFrame(op);
  op->export_factor.value[0] = 1.0f;
  Generate({op});
  const GeometryHeader h = Header(op->OutputMesh());
  ASSERT_EQ(h.vertex_count, 9u) << "every centroid's factor is above 0.5";
  ASSERT_EQ(h.builtin_attributes[VTX_CUSTOM0].stride, 1u);
  const std::vector<float> coords = PoolFloats(h.builtin_attributes[VTX_COORDS].offset, 3 * 9);
  const std::vector<float> custom0 = PoolFloats(h.builtin_attributes[VTX_CUSTOM0].offset, 9);
  for (uint32_t v = 0; v < 9; ++v)
    EXPECT_NEAR(custom0[v], coords[3 * v] + 2.0f * coords[3 * v + 2] + 3.0f, 1e-5f) << "vertex " << v;
  NextFrame();

  op->export_factor.value[0] = 0.0f;
  Generate({op});
  const GeometryHeader off = Header(op->OutputMesh());
  ASSERT_EQ(off.vertex_count, 9u);
  EXPECT_EQ(off.builtin_attributes[VTX_CUSTOM0].stride, 0u);
  uint32_t total_words = 0;
  for (uint32_t k = 0; k < kGeometryBuiltinEntries; ++k) total_words += off.builtin_attributes[k].stride * 9;
  total_words += 3 * off.surface_triangle_count[0];
  const uint32_t first = off.builtin_attributes[VTX_COORDS].offset;
  const std::vector<uint32_t> before = PoolWords(first, total_words + 64);
  EvaluateAndStoreModifierFactor(op->OutputMesh(), op->Injection().Block());
  EXPECT_EQ(PoolWords(first, total_words + 64), before);
}

// Chained after the mirror in one frame: the mirror's pool output (8 vertices, 4
// triangles, its reflection at y = 2) is read through its header and subdivided.
TEST_F(SubdivideOnDevice, ChainsAfterTheMirrorInOneFrame) {
  const SourceMesh quad = Quad(false);
  UseSource(quad);
  auto* mirror = Make<geometrymirrorfx>(kGeometryMirrorRow, "M");
  mirror->ObjectVariable().text = "src";
  mirror->position.value[1] = 1.0f;
  mirror->ApplyVariables();
  geometrysubdividefx* op = MakeSubdivide("");
  InputPin* pin = op->FindInputPin("obj");
  pin->connections = {mirror->all_outputs.front()->id};
  op->OnInputConnected(pin->id);
  Generate({mirror, op});

  SourceMesh mirrored = quad;
  for (const auto& p : quad.positions) mirrored.positions.push_back({p[0], 2.0f - p[1], p[2]});
  mirrored.uvs.insert(mirrored.uvs.end(), quad.uvs.begin(), quad.uvs.end());
  for (const auto& t : quad.surfaces[0]) mirrored.surfaces[0].push_back({t[0] + 4, t[2] + 4, t[1] + 4});
  const GeometryHeader h = Header(op->OutputMesh());
  ASSERT_EQ(h.vertex_count, 18u);
  ASSERT_EQ(h.surface_triangle_count[0], 16u);
  EXPECT_EQ(Keys(OutputTriangles(h, 0)), Keys(Subdivided(SurfaceTriangles(mirrored, 0), 2, SplitAll)));
  EXPECT_GT(h.builtin_attributes[VTX_COORDS].offset, Header(mirror->OutputMesh()).index_offset);
}

// "Geometry" shows the output's header as an earlier frame left it.
TEST_F(SubdivideOnDevice, GeometryTextShowsTheOutputsStatistics) {
  UseSource(Quad(false));
  geometrysubdividefx* op = MakeSubdivide();
  Generate({op}, true);
  Generate({op}, true);
  const GeometryHeader h = Header(op->OutputMesh());
  EXPECT_EQ(op->GeometryText(), mesh_stats_text_of_header(reinterpret_cast<const uint32_t*>(&h)));
  EXPECT_NE(op->GeometryText().find("Faces:   8\nVertices:9\n"), std::string::npos) << op->GeometryText();
}

// Refusals. An edge map of one slot: either the surface's cursor took it (every
// triangle's edges refused: the source's two triangles, whole) or an edge did (the
// surface cannot be placed: no triangles, that edge's point counted); either way the
// header counts both triangles as left whole. A pool with no room: zero counts, nothing
// written, the words asked kept in the header. Validation stays quiet throughout.
TEST_F(SubdivideOnDevice, AFullMapOrPoolRefusesCleanly) {
  const SourceMesh quad = Quad(false);
  UseSource(quad);
  geometrysubdividefx* op = MakeSubdivide();
  gpuhashmapSetup(op->EdgeMap(), 1);
  Generate({op});
  const GeometryHeader h = Header(op->OutputMesh());
  if (h.surface_triangle_count[0] != 0) {
    EXPECT_EQ(h.vertex_count, 4u);
    EXPECT_EQ(h.surface_triangle_count[0], 2u);
    EXPECT_EQ(Keys(OutputTriangles(h, 0)), Keys(SurfaceTriangles(quad, 0)));
  } else {
    EXPECT_EQ(h.vertex_count, 5u);
  }
  EXPECT_EQ(h.left_whole_triangles, 2u);
  EXPECT_EQ(h.refused_words, 0u);
  NextFrame();

  gpuhashmapSetup(op->EdgeMap(), kGpuHashMapCapacity);
  const uint32_t pool_words = static_cast<uint32_t>(GPUOnlyMemoryAllocator::Pool()->size / 4);
  const uint32_t state[4] = {pool_words - 16, 0, 0, 0};
  gpubufferUploadNow(GPUOnlyMemoryAllocator::Info(), 0, sizeof(state), state);
  Generate({op});
  const GeometryHeader refused = Header(op->OutputMesh());
  EXPECT_EQ(refused.vertex_count, 0u);
  EXPECT_EQ(refused.surface_triangle_count[0], 0u);
  EXPECT_EQ(refused.index_offset, 0u);
  EXPECT_GT(refused.refused_words, 16u);
  EXPECT_EQ(refused.left_whole_triangles, 0u);
  EXPECT_EQ(words_of(read_gpu_buffer(GPUOnlyMemoryAllocator::Info()))[1], 1u);
}

// A chain of 14 dense subdivisions grows 16-fold a step, past any pool: the step whose
// output the pool refuses says so in one line (read back a frame later), and the steps
// after it, whose source is then empty, say nothing; one line however many frames. The
// pool is left little room here, so the cut comes at the third step and the frames stay
// small.
TEST_F(SubdivideOnDevice, AChainOfDenseSubdivisionsSaysWhereThePoolCutIt) {
  UseSource(Quad(false));
  std::vector<geometrysubdividefx*> chain;
  for (int k = 1; k <= 14; ++k) {
    auto* op = Make<geometrysubdividefx>(kGeometrySubdivideRow, "Sub" + std::to_string(k));
    if (k == 1) {
      op->ObjectVariable().text = "src";
    } else {
      InputPin* pin = op->FindInputPin("obj");
      pin->connections = {chain.back()->all_outputs.front()->id};
      op->OnInputConnected(pin->id);
    }
    op->ApplyVariables();
    SetDense(op, true);
    chain.push_back(op);
  }
  // 2, 32, 512 and 8192 triangles: the first two steps take some 5,000 words of the
  // pool, the third some 60,000.
  const uint32_t pool_words = static_cast<uint32_t>(GPUOnlyMemoryAllocator::Pool()->size / 4);
  const uint32_t state[4] = {pool_words - 20000, 0, 0, 0};
  for (int frame = 0; frame < 4; ++frame) {
    gpubufferUploadNow(GPUOnlyMemoryAllocator::Info(), 0, sizeof(state), state);
    FrameRenderLists lists;
    for (geometrysubdividefx* op : chain) op->Process(&lists, Timestep{});
    for (RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, Timestep{});
    ++FrameNumber;
    NextFrame();
  }
  EXPECT_EQ(Header(chain[1]->OutputMesh()).surface_triangle_count[0], 512u);
  EXPECT_EQ(Header(chain[2]->OutputMesh()).vertex_count, 0u);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "the output is cut"), 1) << log;
  const std::string line = "\"Sub3: the output is cut: it does not fit the geometry pool (";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_NE(log.find("bytes asked), the output is left empty\"", log.find(line)), std::string::npos) << log;
}

// The rebuild countdown over generated frames: a factor linked to "mf" is compiled in
// 50 frames later at both markers of both programs, its unlinking 50 frames later takes
// it out; frames without an output mesh do not count; "Dense Tesselation" rebuilds both
// programs from the dense template on the next frame and back, the shared finalize
// untouched; a failing build is retried once the chain is mended; a link of the wrong
// kind is reported with severity 2 in every frame.
TEST_F(SubdivideOnDevice, ProgramsFollowTheCountdownAndTheTemplateSwitch) {
  UseSource(Quad(false));
  geometrysubdividefx* op = MakeSubdivide();
  auto* half = AddPublisher(new FactorSnippet("half", "modifier_factor.factor *= 0.5;\n"));
  auto* broken = AddPublisher(new FactorSnippet("broken", "modifier_factor.factor *= ;\n"));
  auto* picture = AddPublisher(new TexturePublisher("picture", nullptr));
  auto define = [](const GeometryInjectedProgram& entry, const char* name) {
    auto it = entry.program->defines.find(name);
    return it == entry.program->defines.end() ? std::string("<unset>") : it->second;
  };
  auto source_of = [](const GeometryInjectedProgram& entry) { return entry.program->compute->path; };
  const ShaderProgram* finalize = geometry_subdivide_finalize_program();
  ASSERT_NE(finalize, nullptr);
  EXPECT_EQ(finalize->failed, 0u);
  ASSERT_TRUE(op->GenerateProgram().program && op->PrepareProgram().program);
  EXPECT_EQ(source_of(op->PrepareProgram()), kGeometrySubdivideTemplate);
  EXPECT_EQ(define(op->PrepareProgram(), "GPU_THREADS_COUNT"), "131072");

  // The link restarts the countdown ApplyVariables started.
  const int before_link = op->GenerateProgram().program->id;
  LinkFactors(op, {half->out->id});
  Frames(op, 20);
  // Ten frames without an output mesh do not count.
  op->ObjectVariable().text = "";
  op->VariableChanged(&op->ObjectVariable());
  ASSERT_EQ(op->OutputMesh(), nullptr);
  Frames(op, 10);
  op->ObjectVariable().text = "src";
  op->VariableChanged(&op->ObjectVariable());
  Frames(op, 29);
  EXPECT_EQ(op->GenerateProgram().program->id, before_link);
  const size_t log_before = EventLog::Text().size();
  Frames(op, 1);
  EXPECT_NE(op->GenerateProgram().program->id, before_link);
  EXPECT_EQ(EventLog::Text().substr(log_before), kGeometryInjectLogLine);
  for (const GeometryInjectedProgram* entry : {&op->PrepareProgram(), &op->GenerateProgram()}) {
    EXPECT_EQ(entry->program->failed, 0u);
    EXPECT_NE(define(*entry, kInlineVertexModifiersParams).find("// params of half"), std::string::npos);
    EXPECT_NE(define(*entry, kInlineVertexModifiersTransform).find("modifier_factor.factor *= 0.5;"),
              std::string::npos);
    EXPECT_EQ(define(*entry, "GPU_THREADS_COUNT"), "131072");
  }
  EXPECT_EQ(define(op->PrepareProgram(), "MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS"), "main");
  EXPECT_EQ(define(op->GenerateProgram(), "MAIN_SUBDIVIDE_GEOMETRY"), "main");

  LinkFactors(op, {});
  Frames(op, 50);
  EXPECT_EQ(define(op->GenerateProgram(), kInlineVertexModifiersTransform), "");
  EXPECT_EQ(define(op->PrepareProgram(), kInlineVertexModifiersParams), "");

  // The switch: the next generated frame, both per-component programs; never the finalize.
  op->dense.value[0] = 1.0f;
  op->VariableChanged(&op->dense);
  Frames(op, 1);
  EXPECT_EQ(source_of(op->PrepareProgram()), kGeometrySubdivideDenseTemplate);
  EXPECT_EQ(source_of(op->GenerateProgram()), kGeometrySubdivideDenseTemplate);
  EXPECT_EQ(op->GenerateProgram().program->failed, 0u);
  EXPECT_EQ(geometry_subdivide_finalize_program(), finalize);
  EXPECT_EQ(finalize->compute->path, kGeometrySubdivideTemplate);
  op->dense.value[0] = 0.0f;
  op->VariableChanged(&op->dense);
  Frames(op, 1);
  EXPECT_EQ(source_of(op->GenerateProgram()), kGeometrySubdivideTemplate);

  // A chain that does not compile fails both programs; mending it rebuilds them, since
  // the countdown runs before the programs are looked at.
  LinkFactors(op, {broken->out->id});
  Frames(op, 50);
  EXPECT_NE(op->GenerateProgram().program->failed, 0u);
  EXPECT_NE(op->PrepareProgram().program->failed, 0u);
  LinkFactors(op, {half->out->id});
  Frames(op, 50);
  EXPECT_EQ(op->GenerateProgram().program->failed, 0u);
  EXPECT_EQ(op->PrepareProgram().program->failed, 0u);

  // A texture on "mf": the error is reported in every frame.
  ErrorMessages messages;
  ComponentStatusListeners.push_back(&messages);
  LinkFactors(op, {half->out->id, picture->out->id});
  Frames(op, 53);
  ComponentStatusListeners.erase(
      std::find(ComponentStatusListeners.begin(), ComponentStatusListeners.end(), &messages));
  ASSERT_EQ(messages.texts.size(), 4u);
  EXPECT_NE(messages.texts.back().find("picture"), std::string::npos) << messages.texts.back();
  EXPECT_EQ(op->GenerateProgram().program->failed, 0u) << "the factor before the error is kept";
}

}  // namespace geometry_subdivide_gpu
