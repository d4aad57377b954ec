// Instantiation and copy/deform on lavapipe with validation on, read back against CPU
// references: copies under instance rows (positions, normals of rotated, scaled and
// mirrored instances, the produced count and the capacity), two surfaces, a missing instance
// set; copy/deform reproducing the source with empty chains, a deform chain of real
// modifier factors into a vertex modifier written here, and a copy chain keeping the
// triangles right of x = 0 with a deform chain bound beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "components/framework/modifier_snippet.h"
#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_copy_deform.h"
#include "components/geometry/geometry_instantiate.h"
#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/frustum_normal_proximity_factors.h"
#include "components/modifiers/modifier_components.h"
#include "components/modifiers/factor_reference.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_header.h"
#include "engine/geometry/hooks.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/buffers/instancing_resource.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/frame_command_buffer.h"
#include "support/gpu_buffer_readback.h"
#include "support/hook_scope.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_components.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;
using testsupport::words_of;

struct P3 {
  float x, y, z;
};
using Tri = std::array<uint32_t, 3>;

// One instance set published on an instances output; the rows and the block as given.
class InstanceSetPublisher : public OneOutputComponent {
 public:
  explicit InstanceSetPublisher(uint32_t capacity) : OneOutputComponent(9, "instances") {
    record_.buffers = instancing_create_buffers(capacity);
    Publish("inst", PinTypeInstances, &record_);
  }
  ~InstanceSetPublisher() override { instancing_destroy_buffers(record_.buffers); }
  void Write(const std::vector<Matrix>& transforms, int32_t capacity, int32_t produced) {
    std::vector<InstanceTransform> rows(transforms.size());
    for (size_t k = 0; k < transforms.size(); ++k)
      for (int c = 0; c < 4; ++c) {
        rows[k].m0[c] = transforms[k].at(0, c);
        rows[k].m1[c] = transforms[k].at(1, c);
        rows[k].m2[c] = transforms[k].at(2, c);
      }
    gpubufferUploadNow(record_.buffers->transforms, 0, rows.size() * sizeof(InstanceTransform), rows.data());
    const InstanceParams block{capacity, 3, 0, produced};
    gpubufferUploadNow(record_.buffers->params_buffer, 0, sizeof(block), &block);
  }
  InstancingResource record_;
};

// A modifier snippet with a 16-byte parameter block uploaded from `params`.
class TestSnippetPublisher : public OneOutputComponent {
 public:
  TestSnippetPublisher(const std::string& name, int32_t pin_type, const std::string& params_text,
                       const std::string& call_text, const float (&params)[4])
      : OneOutputComponent(9, name), snippet_(pin_type, name) {
    snippet_.paramsCode = params_text;
    snippet_.callCode = call_text;
    snippet_.params_buffer = gpubufferCreate(name + " params", 16);
    gpubufferUploadNow(snippet_.params_buffer, 0, 16, params);
    Publish("out", pin_type, &snippet_);
  }
  ~TestSnippetPublisher() override { gpubufferRelease(snippet_.params_buffer); }
  ModifierSnippet snippet_;
};

// The vertex modifier of the deform tests: moves a vertex along its normal by
// amount x factor, and by weight x the model's translation (cs_transforms' model).
const char* kPushModifier = R"(#ifndef TEST_PUSH_MODIFIER
#define TEST_PUSH_MODIFIER
struct TestPushParams
{
	float amount;
	float model_weight;
	float reserved0;
	float reserved1;
};
void test_push(TestPushParams params, ModifierFactor modifier_factor, inout VertexInput vtx_input,
               CoordinateSystemTrasforms cs_transforms)
{
	vtx_input.pos += vtx_input.normal * params.amount * modifier_factor.factor
		+ params.model_weight * cs_transforms.mat_local_to_model[3].xyz;
}
#endif
)";
const char* kPushParams =
    "\n#include <tests/test_push.glsl>\nlayout (std140, row_major) uniform {Name}\n{\n\tTestPushParams {Name}_params;\n};\n";
const char* kPushCall = "\n{\n\ttest_push({Name}_params, modifier_factor, vtx_input, cs_transforms);\n}\n";

// The copy factor of the copy tests: 1 right of x = threshold, else 0.
const char* kRightOfParams =
    "\nstruct TestRightOfParams { float threshold; float r0; float r1; float r2; };\n"
    "layout (std140, row_major) uniform {Name}\n{\n\tTestRightOfParams {Name}_params;\n};\n";
const char* kRightOfCall =
    "\n{\n\tmodifier_factor.factor = modifier_factor.position.x > {Name}_params.threshold ? 1.0 : 0.0;\n}\n";

class GeometryInstancingGpu : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    testsupport::write_file(dir_ / "assets" / "tests" / "test_push.glsl", kPushModifier);
    GPUOnlyMemoryAllocator::Install();
    geometry_hooks_.set(&GeometryHookTable::gpu_pool, GPUOnlyMemoryAllocator::PoolForGeometry);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    geometry_components_init();
    modifier_components_init();
    NextFrame();
  }
  void TearDown() override {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    project_contexts_reset_for_tests();
    entReleaseRetired();
    for (Object* object : sources_) {
      geomDestroy(object->geometry);
      delete object;
    }
    for (int row : {kGeometryCopyDeformRow, kGeometryInstantiateRow, kGeometryMirrorRow, kGeometryCreateAttributeRow,
                    modifierfactornormalfx::kTypeIndex, modifierfactormuladdfx::kTypeIndex})
      component_type_set_factory_for_tests(row, nullptr);
    ShaderScratchVulkanTest::TearDown();
  }

  static void NextFrame() {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    entReleaseRetired();
    GFXAPI::GetDeviceContext()->BeginFrame();
  }

  // A CPU mesh: positions, normals and UV0 per vertex, triangles per surface; named in
  // the registry.
  Object* AddSource(const std::string& name, const std::vector<P3>& positions, const std::vector<P3>& normals,
                    const std::vector<std::vector<Tri>>& surfaces) {
    AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                BuiltinVertexAttributes[VTX_UV0]};
    const auto count = static_cast<uint32_t>(positions.size());
    GeometryInformation* g = geomCreate(count, 1, 0, static_cast<int32_t>(surfaces.size()), attributes);
    for (uint32_t v = 0; v < count; ++v) {
      std::memcpy(geomGetAttributeData(g, VTX_COORDS, v), &positions[v], 12);
      std::memcpy(geomGetAttributeData(g, VTX_NORMALS, v), &normals[v], 12);
      auto* uv = static_cast<float*>(geomGetAttributeData(g, VTX_UV0, v));
      uv[0] = 0.125f * static_cast<float>(v);
      uv[1] = 1.0f - uv[0];
    }
    for (GpuBuffer* buffer : g->attribute_buffers) buffer->dirty = true;
    for (size_t s = 0; s < surfaces.size(); ++s)
      for (const Tri& t : surfaces[s]) g->surfaces[s]->AddTriangle(t[0], t[1], t[2]);
    geomUpload(g, 0, count);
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

  template <typename T>
  T* Make(int32_t row, const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[row].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
  template <typename P>
  P* AddPublisher(P* publisher) {
    CurrentRoot->AddComponent(publisher);
    return publisher;
  }
  static void Link(EngineComponent* consumer, const char* pin_name, const OutputPin* output) {
    InputPin* pin = consumer->FindInputPin(pin_name);
    pin->connections.push_back(output->id);
    consumer->OnInputConnected(pin->id);
  }
  static void Unlink(EngineComponent* consumer, const char* pin_name) {
    InputPin* pin = consumer->FindInputPin(pin_name);
    pin->connections.clear();
    consumer->OnInputDisconnected(pin->id);
  }

  // One frame: every component's items, the Deferred pass (which the operators ignore)
  // then the Geometry pass, in order.
  // In one command buffer, as in a frame of the program.
  static void Frame(std::initializer_list<EngineComponent*> components) {
    testsupport::FrameCommandBuffer frame;
    FrameRenderLists lists;
    for (EngineComponent* c : components) c->Process(&lists, Timestep{});
    for (RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Deferred, Timestep{});
    for (RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, Timestep{});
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
    std::vector<uint32_t> words = PoolWords(offset, count);
    std::vector<float> floats(words.size());
    std::memcpy(floats.data(), words.data(), words.size() * 4);
    return floats;
  }

  // What an output holds, read back whole.
  struct Mesh {
    GeometryHeader header;
    std::vector<P3> positions, normals;
    std::vector<float> uv0, custom0;
    std::vector<std::vector<Tri>> surfaces;
  };
  static Mesh Read(const GeometryInformation* mesh) {
    Mesh out;
    out.header = Header(mesh);
    const GeometryHeader& h = out.header;
    const uint32_t n = h.vertex_count;
    auto vec3s = [&](int k) {
      std::vector<P3> v(n);
      if (h.builtin_attributes[k].stride == 3 && n) {
        const std::vector<float> f = PoolFloats(h.builtin_attributes[k].offset, 3 * n);
        std::memcpy(v.data(), f.data(), f.size() * 4);
      }
      return v;
    };
    out.positions = vec3s(VTX_COORDS);
    out.normals = vec3s(VTX_NORMALS);
    if (h.builtin_attributes[VTX_UV0].stride == 2) out.uv0 = PoolFloats(h.builtin_attributes[VTX_UV0].offset, 2 * n);
    if (h.builtin_attributes[VTX_CUSTOM0].stride == 1)
      out.custom0 = PoolFloats(h.builtin_attributes[VTX_CUSTOM0].offset, n);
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

  std::vector<Object*> sources_;
  std::vector<std::unique_ptr<ObjectListResource>> lists_;
  testsupport::HookScope<GeometryHookTable> geometry_hooks_{GeometryHooks()};
};

Matrix transform(const float translation[3], float rotate_z_degrees, float scale_x) {
  Matrix m;
  matFromEulerDegrees(m, 0.0f, 0.0f, rotate_z_degrees);
  for (int r = 0; r < 3; ++r) {
    m.at(r, 0) *= scale_x;
    m.at(r, 3) = translation[r];
  }
  for (int c = 0; c < 3; ++c) m.at(3, c) = 0.0f;
  m.at(3, 3) = 1.0f;
  return m;
}

P3 apply(const Matrix& m, P3 p) {
  return {m.at(0, 0) * p.x + m.at(0, 1) * p.y + m.at(0, 2) * p.z + m.at(0, 3),
          m.at(1, 0) * p.x + m.at(1, 1) * p.y + m.at(1, 2) * p.z + m.at(1, 3),
          m.at(2, 0) * p.x + m.at(2, 1) * p.y + m.at(2, 2) * p.z + m.at(2, 3)};
}

// The inverse transpose of m's 3 x 3 applied to n, normalised.
P3 apply_normal(const Matrix& m, P3 n) {
  Matrix inverse;
  matInverseAffine(m, inverse);
  const P3 r{inverse.at(0, 0) * n.x + inverse.at(1, 0) * n.y + inverse.at(2, 0) * n.z,
             inverse.at(0, 1) * n.x + inverse.at(1, 1) * n.y + inverse.at(2, 1) * n.z,
             inverse.at(0, 2) * n.x + inverse.at(1, 2) * n.y + inverse.at(2, 2) * n.z};
  const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  return {r.x / len, r.y / len, r.z / len};
}

void expect_near(P3 got, P3 want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

const std::vector<P3> kTrianglePositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
const std::vector<P3> kTriangleNormals = {{0, 0, 1}, {0.6f, 0, 0.8f}, {0, 0.8f, 0.6f}};

// A triangle under instance sets: copy k is the triangle under row k (positions; normals
// by the inverse transpose, normalised, here of a rotated and x-scaled instance and a mirrored one), for k
// below the produced count and never past the capacity; the indices of copy k are the
// source's plus 3k.
TEST_F(GeometryInstancingGpu, InstantiateWritesOneCopyPerInstance) {
  AddSource("tri", kTrianglePositions, kTriangleNormals, {{{0, 1, 2}}});
  auto* op = Make<geometryinstantiatefx>(kGeometryInstantiateRow, "I");
  op->ObjectVariable().text = "tri";
  auto* set = AddPublisher(new InstanceSetPublisher(4));
  Link(op, "inst", set->out);
  ASSERT_NE(op->OutputMesh(), nullptr);
  const float origin[3] = {0, 0, 0}, right[3] = {2, 0, 0}, up[3] = {0, 3, 0};
  // The last row mirrors x (a negative determinant): normals must still face outwards.
  const std::vector<Matrix> rows = {transform(origin, 0, 1), transform(right, 0, 1), transform(up, 90, 2),
                                    transform(up, 30, -1)};

  struct Case {
    int32_t capacity, produced;
    uint32_t copies;
  };
  const Case cases[] = {{2, 2, 2}, {4, 4, 4}, {3, 2, 2}, {3, 7, 3}, {3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " produced " << c.produced);
    set->Write(rows, c.capacity, c.produced);
    NextFrame();
    Frame({op});
    const Mesh out = Read(op->OutputMesh());
    ASSERT_EQ(out.header.vertex_count, 3 * c.copies);
    ASSERT_EQ(out.header.surface_count, 1u);
    ASSERT_EQ(out.header.surface_triangle_count[0], c.copies);
    EXPECT_EQ(out.header.builtin_attribute_mask, 0xBu) << "coords, normals, UV0; no albedo";
    std::vector<Tri> expected_tris;
    for (uint32_t k = 0; k < c.copies; ++k) {
      expected_tris.push_back({3 * k, 3 * k + 1, 3 * k + 2});
      for (uint32_t v = 0; v < 3; ++v) {
        const std::string what = "copy " + std::to_string(k) + " vertex " + std::to_string(v);
        expect_near(out.positions[3 * k + v], apply(rows[k], kTrianglePositions[v]), what);
        expect_near(out.normals[3 * k + v], apply_normal(rows[k], kTriangleNormals[v]), what);
        EXPECT_EQ(out.uv0[2 * (3 * k + v)], 0.125f * static_cast<float>(v)) << what;
      }
    }
    EXPECT_EQ(out.surfaces[0], expected_tris);
  }
  // The two-instance case by hand: (2, 0, 0) moves the second copy right.
  set->Write(rows, 2, 2);
  NextFrame();
  Frame({op});
  const Mesh two = Read(op->OutputMesh());
  ASSERT_EQ(two.positions.size(), 6u);
  expect_near(two.positions[4], {3, 0, 0}, "second copy's vertex 1");
}

// Two source surfaces: each surface holds every copy's triangles of its source surface;
// the one-surface warning is logged under the generation's name in every frame.
TEST_F(GeometryInstancingGpu, InstantiateTwoSurfacesWarnsAndWritesBoth) {
  AddSource("quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, std::vector<P3>(4, {0, 0, 1}),
            {{{0, 1, 2}}, {{0, 2, 3}, {2, 1, 0}}});
  auto* op = Make<geometryinstantiatefx>(kGeometryInstantiateRow, "I");
  op->ObjectVariable().text = "quad";
  auto* set = AddPublisher(new InstanceSetPublisher(2));
  Link(op, "inst", set->out);
  const float origin[3] = {0, 0, 0}, right[3] = {2, 0, 0};
  set->Write({transform(origin, 0, 1), transform(right, 0, 1)}, 2, 2);
  Frame({op});
  NextFrame();
  Frame({op});
  const Mesh out = Read(op->OutputMesh());
  ASSERT_EQ(out.header.vertex_count, 8u);
  ASSERT_EQ(out.surfaces.size(), 2u);
  EXPECT_EQ(out.surfaces[0], (std::vector<Tri>{{0, 1, 2}, {4, 5, 6}}));
  EXPECT_EQ(out.surfaces[1], (std::vector<Tri>{{0, 2, 3}, {2, 1, 0}, {4, 6, 7}, {6, 5, 4}}));
  const std::string log = Log();
  const std::string line = std::string("[geometryinstantiatefxrender_frame : ");
  size_t count = 0;
  for (size_t at = log.find(kGeometryOneSurfaceWarning); at != std::string::npos;
       at = log.find(kGeometryOneSurfaceWarning, at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << log;
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

// An instance input without a set: nothing is generated and the header is zeroed, so
// the last frame's counts no longer point into the pool.
TEST_F(GeometryInstancingGpu, InstantiateWithoutAnInstanceSetZeroesTheHeader) {
  AddSource("tri", kTrianglePositions, kTriangleNormals, {{{0, 1, 2}}});
  auto* op = Make<geometryinstantiatefx>(kGeometryInstantiateRow, "I");
  op->ObjectVariable().text = "tri";
  auto* set = AddPublisher(new InstanceSetPublisher(1));
  Link(op, "inst", set->out);
  const float origin[3] = {0, 0, 0};
  set->Write({transform(origin, 0, 1)}, 1, 1);
  Frame({op});
  ASSERT_EQ(Header(op->OutputMesh()).vertex_count, 3u);
  struct Case {
    const char* what;
    std::function<void()> cut;
  };
  const Case cases[] = {
      {"a link to an output with no value", [&] { set->out->value = nullptr; }},
      {"no link", [&] { Unlink(op, "inst"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unlink(op, "inst");
    set->out->value = &set->record_;
    Link(op, "inst", set->out);
    NextFrame();
    Frame({op});
    ASSERT_EQ(Header(op->OutputMesh()).vertex_count, 3u);
    c.cut();
    NextFrame();
    Frame({op});
    EXPECT_EQ(read_gpu_buffer(op->OutputMesh()->header), std::vector<uint8_t>(kGeometryHeaderSize, 0));
  }
  set->out->value = &set->record_;
}

// A 3 x 3 grid of vertices, 8 triangles, normals tilted per vertex.
struct Grid {
  std::vector<P3> positions, normals;
  std::vector<Tri> triangles;
};
Grid make_grid() {
  Grid g;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      g.positions.push_back({static_cast<float>(x) - 1.0f, static_cast<float>(y) * 0.5f, 0.1f * static_cast<float>(x * y)});
      const float nx = 0.3f * static_cast<float>(x - 1), ny = 0.4f * static_cast<float>(y - 1);
      const float len = std::sqrt(nx * nx + ny * ny + 1.0f);
      g.normals.push_back({nx / len, ny / len, 1.0f / len});
    }
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 2; ++x) {
      const uint32_t a = y * 3 + x;
      g.triangles.push_back({a, a + 1, a + 4});
      g.triangles.push_back({a, a + 4, a + 3});
    }
  return g;
}

// Empty chains reproduce the source, with "Create Copy" on and off: same vertices in
// the same order, same triangles. A fresh component builds its two programs in its
// first generated frame and generates in it.
TEST_F(GeometryInstancingGpu, CopyDeformWithEmptyChainsReproducesTheSource) {
  const Grid grid = make_grid();
  AddSource("grid", grid.positions, grid.normals, {grid.triangles});
  for (float create : {1.0f, 0.0f}) {
    SCOPED_TRACE(create);
    auto* op = Make<geometrycopydeformfx>(kGeometryCopyDeformRow, "CD" + std::to_string(int(create)));
    op->create_copy.value[0] = create;
    op->ObjectVariable().text = "grid";
    op->ApplyVariables();
    EXPECT_EQ(op->PrepareProgram(), nullptr);
    NextFrame();
    Frame({op});
    ASSERT_NE(op->PrepareProgram(), nullptr);
    EXPECT_EQ(op->PrepareProgram()->failed, 0u);
    EXPECT_EQ(op->RenderProgram()->failed, 0u);
    const Mesh out = Read(op->OutputMesh());
    ASSERT_EQ(out.header.vertex_count, 9u);
    EXPECT_EQ(out.header.builtin_attribute_mask, 0xBu);
    for (uint32_t v = 0; v < 9; ++v) {
      expect_near(out.positions[v], grid.positions[v], "vertex " + std::to_string(v));
      expect_near(out.normals[v], grid.normals[v], "normal " + std::to_string(v));
      EXPECT_EQ(out.uv0[2 * v], 0.125f * static_cast<float>(v));
    }
    ASSERT_EQ(out.surfaces.size(), 1u);
    EXPECT_EQ(out.surfaces[0], grid.triangles);
  }
}

// A deform chain of Normal (Override, towards +Y) and Multiply-Add (x 2, - 0.5) factors
// into the push modifier (0.25 along the normal, 0.1 x the gizmo's translation), with
// the factor exported to Custom0: every vertex against the twins' rule.
TEST_F(GeometryInstancingGpu, DeformChainMovesEveryVertexAsItsCpuRule) {
  const Grid grid = make_grid();
  AddSource("grid", grid.positions, grid.normals, {grid.triangles});
  auto* normal = Make<modifierfactornormalfx>(modifierfactornormalfx::kTypeIndex, "Nrm");
  normal->modifier_function.value[0] = 1.0f;
  normal->direction.value[1] = 1.0f;
  normal->ApplyVariables();
  auto* mul_add = Make<modifierfactormuladdfx>(modifierfactormuladdfx::kTypeIndex, "MA");
  mul_add->multiply.value[0] = 2.0f;
  mul_add->add.value[0] = -0.5f;
  mul_add->ApplyVariables();
  const float push[4] = {0.25f, 0.1f, 0, 0};
  auto* pusher = AddPublisher(new TestSnippetPublisher("push", PinTypeVertexModifier, kPushParams, kPushCall, push));

  auto* op = Make<geometrycopydeformfx>(kGeometryCopyDeformRow, "CD");
  op->ObjectVariable().text = "grid";
  op->export_factor.value[0] = 1.0f;
  op->position.value[2] = 5.0f;
  op->ApplyVariables();
  Link(op, "vm deform", normal->output());
  Link(op, "vm deform", mul_add->output());
  Link(op, "vm deform", pusher->out);
  Frame({normal, mul_add, op});
  ASSERT_FALSE(op->DeformBlock().error) << op->DeformBlock().error_text;
  ASSERT_EQ(op->RenderProgram()->failed, 0u);
  const Mesh out = Read(op->OutputMesh());
  ASSERT_EQ(out.header.vertex_count, 9u);
  ASSERT_EQ(out.custom0.size(), 9u);
  int between = 0;
  for (uint32_t v = 0; v < 9; ++v) {
    const P3 n = grid.normals[v];
    const float factor = reference::mul_add(
        reference::normal_factor({n.x, n.y, n.z}, {0.0f, 1.0f, 0.0f}, 0, 1, 1.0f), 2.0f, -0.5f);
    if (factor > -0.5f && factor < 1.5f) ++between;
    const P3 p = grid.positions[v];
    const P3 want{p.x + n.x * 0.25f * factor, p.y + n.y * 0.25f * factor, p.z + n.z * 0.25f * factor + 0.5f};
    expect_near(out.positions[v], want, "vertex " + std::to_string(v));
    EXPECT_NEAR(out.custom0[v], factor, 1e-5f) << "vertex " << v;
  }
  EXPECT_GT(between, 0);
  EXPECT_EQ(out.surfaces[0], grid.triangles);
}

// A copy chain keeping the triangles right of x = 0 (its threshold in its parameter
// buffer) beside a deform chain with a buffer of its own: the chains' buffers bind side
// by side (VM0 deform, VM1 copy); the output holds exactly the kept triangles, each
// vertex once, pushed along its normal; vertices left of the line are gone.
TEST_F(GeometryInstancingGpu, CopyChainKeepsTheTrianglesRightOfTheLine) {
  const Grid grid = make_grid();
  AddSource("grid", grid.positions, grid.normals, {grid.triangles});
  const float threshold[4] = {-0.01f, 0, 0, 0};
  auto* right = AddPublisher(
      new TestSnippetPublisher("right", PinTypeModifierFactor, kRightOfParams, kRightOfCall, threshold));
  const float push[4] = {0.25f, 0.0f, 0, 0};
  auto* pusher = AddPublisher(new TestSnippetPublisher("push", PinTypeVertexModifier, kPushParams, kPushCall, push));
  auto* op = Make<geometrycopydeformfx>(kGeometryCopyDeformRow, "CD");
  op->ObjectVariable().text = "grid";
  op->create_copy.value[0] = 0.0f;  // the parameter-carrying copy chain switches copying on
  op->ApplyVariables();
  Link(op, "vm copy", right->out);
  Link(op, "vm deform", pusher->out);
  Frame({op});
  ASSERT_EQ(op->CopyBlock().bindings.count("VM1"), 1u);
  ASSERT_EQ(op->RenderProgram()->failed, 0u);
  ASSERT_EQ(op->PrepareProgram()->failed, 0u);

  // Expected: triangles whose three vertices have x > -0.01 (x = 0 and x = 1 columns).
  using Key = std::array<float, 9>;
  auto pushed = [&](uint32_t v) {
    const P3 p = grid.positions[v], n = grid.normals[v];
    return P3{p.x + 0.25f * n.x, p.y + 0.25f * n.y, p.z + 0.25f * n.z};
  };
  std::set<uint32_t> kept_vertices;
  std::vector<Key> expected;
  for (const Tri& t : grid.triangles) {
    if (grid.positions[t[0]].x < 0 || grid.positions[t[1]].x < 0 || grid.positions[t[2]].x < 0) continue;
    Key key;
    for (int c = 0; c < 3; ++c) {
      const P3 p = pushed(t[c]);
      key[3 * c] = p.x, key[3 * c + 1] = p.y, key[3 * c + 2] = p.z;
      kept_vertices.insert(t[c]);
    }
    expected.push_back(key);
  }
  ASSERT_EQ(expected.size(), 4u);

  const Mesh out = Read(op->OutputMesh());
  ASSERT_EQ(out.header.vertex_count, kept_vertices.size());
  ASSERT_EQ(out.surfaces.size(), 1u);
  ASSERT_EQ(out.surfaces[0].size(), expected.size());
  std::vector<Key> got;
  for (const Tri& t : out.surfaces[0]) {
    Key key;
    for (int c = 0; c < 3; ++c) {
      ASSERT_LT(t[c], out.header.vertex_count);
      const P3 p = out.positions[t[c]];
      key[3 * c] = p.x, key[3 * c + 1] = p.y, key[3 * c + 2] = p.z;
    }
    got.push_back(key);
  }
  // Compare as sets of triangles (a partial copy numbers its vertices as the GPU runs).
  auto near_key = [](const Key& a, const Key& b) {
    for (int i = 0; i < 9; ++i)
      if (std::fabs(a[i] - b[i]) > 1e-5f) return false;
    return true;
  };
  for (const Key& want : expected) {
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [&](const Key& k) { return near_key(k, want); }), 1);
  }
  for (const P3& p : out.positions) EXPECT_GT(p.x, -0.5f) << "a vertex left of the line was copied";
}

}  // namespace
