// Mesh separation's snippets on lavapipe with validation on: the three parameter
// buffers as Process fills them, their GLSL structures against the C++ blocks, and the
// face-unwrap vertex modifier and both factors run by the modifier probe over a
// separated mesh, against C++ twins, for several codes and settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "components/framework/modifier_injection.h"
#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_separate.h"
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
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/modifier_code_block.h"
#include "support/gpu_buffer_readback.h"
#include "support/modifier_probe.h"
#include "support/shader_block_layout.h"

namespace {

using testsupport::ProbeElement;
using testsupport::ProbeResult;

using Float3 = std::array<float, 3>;

// The shader's rules, step for step (face_unwrap_modifier.glsl).
namespace face_unwrap_twin {

float combine(int mode, float incoming, float value) {
  switch (mode) {
    case 1: return value;
    case 2: return incoming + value;
    case 3: return incoming - value;
    case 4: return incoming * value;
    default: return incoming;
  }
}

float progress(uint32_t code, float factor, float spacing) {
  return std::clamp(factor - static_cast<float>(face_code_distance(code)) * spacing, 0.0f, 1.0f);
}

Float3 sub(const Float3& a, const Float3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Float3 add(const Float3& a, const Float3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Float3 scale(const Float3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(const Float3& a, const Float3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Float3 cross(const Float3& a, const Float3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Float3 rotate(const Float3& v, const Float3& k, float t) {
  const float c = std::cos(t), s = std::sin(t);
  return add(add(scale(v, c), scale(cross(k, v), s)), scale(k, dot(k, v) * (1.0f - c)));
}

struct Vertex {
  Float3 position, normal;
};

// The vertex modifier on vertex `element` of a mesh whose corners and codes are given.
Vertex unwrap(const std::vector<Float3>& corners, const std::vector<uint32_t>& codes, int element, Vertex in,
              const FaceUnwrapVertexParams& p) {
  if (element < 0 || static_cast<size_t>(element) >= codes.size()) return in;
  const uint32_t code = codes[static_cast<size_t>(element)];
  const size_t first = static_cast<size_t>(element) / 3 * 3;
  const uint32_t slot = std::min(code & 3u, 2u);
  const Float3 hinge = corners[first + slot];
  Float3 axis = sub(corners[first + (slot + 1) % 3], hinge);
  const float length = std::sqrt(dot(axis, axis));
  float angle = (1.0f - progress(code, p.unwrap_factor, p.unwrap_spacing)) * 3.1415927f;
  if (length < 1e-6f) {
    axis = {0, 0, 0};
    angle = 0.0f;
  } else {
    axis = scale(axis, 1.0f / length);
  }
  const Float3 centroid = scale(add(add(corners[first], corners[first + 1]), corners[first + 2]), 1.0f / 3.0f);
  const Float3 turned_centroid = add(hinge, rotate(sub(centroid, hinge), axis, angle));
  const Float3 turned = add(hinge, rotate(sub(in.position, hinge), axis, angle));
  return {add(turned_centroid, scale(sub(turned, turned_centroid), p.face_stretching)), rotate(in.normal, axis, angle)};
}

}  // namespace face_unwrap_twin

class GeometrySeparateOnDevice : public testsupport::ModifierProbeTest {
 protected:
  void SetUp() override {
    ModifierProbeTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    geometry_components_init();
    source_ = entCreateObject(MakeSource());
    list_.type = PinTypeObjects;
    list_.name = "src";
    list_.objects = {source_};
    CurrentRegistry->Insert("src", &list_);
    op_ = static_cast<geometryseparatefx*>(ComponentTypeRegistry[kGeometrySeparateRow].factory("S"));
    CurrentRoot->AddComponent(op_);
  }
  void TearDown() override {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    project_contexts_reset_for_tests();
    entReleaseRetired();
    geomDestroy(source_->geometry);
    delete source_;
    component_type_set_factory_for_tests(kGeometryMirrorRow, nullptr);
    component_type_set_factory_for_tests(kGeometryCreateAttributeRow, nullptr);
    component_type_set_factory_for_tests(kGeometrySeparateRow, nullptr);
    ModifierProbeTest::TearDown();
  }

  // Two pieces: four faces reached across all three slots, then a strip of three.
  static GeometryInformation* MakeSource() {
    const std::vector<std::array<uint32_t, 3>> faces = {{0, 1, 2}, {2, 1, 3}, {3, 4, 2}, {4, 3, 1},
                                                        {5, 6, 7}, {6, 8, 7}, {7, 8, 9}};
    GeometryInformation* g = geomCreate(10, 1, 0, 1, {BuiltinVertexAttributes[VTX_COORDS]});
    for (uint32_t v = 0; v < 10; ++v) {
      const float f = static_cast<float>(v);
      const float p[3] = {std::cos(f * 1.1f) * (1.0f + 0.2f * f), std::sin(f * 0.8f) * 0.7f, 0.15f * f - 0.5f};
      std::memcpy(geomGetAttributeData(g, VTX_COORDS, v), p, sizeof(p));
    }
    for (const auto& t : faces) g->surfaces[0]->AddTriangle(t[0], t[1], t[2]);
    geomUpload(g, 0, g->vertex_count);
    return g;
  }

  // The three blocks as collected by a consumer: the vertex modifier, then both factors.
  ModifierCodeBlock Block() {
    ModifierCodeBlock block;
    collect_modifier_code(testsupport::probe_links({op_->VertexOutput(), op_->FaceIdxOutput(), op_->FactorOutput()}),
                          0, block);
    EXPECT_FALSE(block.error) << block.error_text;
    return block;
  }

  Object* source_ = nullptr;
  ObjectListResource list_;
  geometryseparatefx* op_ = nullptr;
};

// The buffers carry the snippets' names and sizes and are attached by the first
// Process; Process uploads the three blocks whole; a new "Unwrap Factor" reaches both
// the "vm" and the "mf2" block at the next Process without a rebuild; the GLSL
// structures put every field where the C++ blocks do.
TEST_F(GeometrySeparateOnDevice, BuffersFollowTheVariablesAtEveryProcess) {
  op_->ObjectVariable().text = "src";
  op_->VariableChanged(&op_->ObjectVariable());
  Object* output = op_->OutputObject();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(op_->VertexSnippet().params_buffer, nullptr);
  op_->Process(nullptr, Timestep{});

  struct Row {
    ModifierSnippet* snippet;
    uint64_t size;
  };
  const Row rows[] = {{&op_->VertexSnippet(), 16}, {&op_->FaceIdxSnippet(), 4}, {&op_->FactorSnippet(), 12}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.snippet->name);
    GpuBuffer* buffer = row.snippet->params_buffer;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size, row.size);
    EXPECT_EQ(gpubufferFindAllocation(buffer->id)->name, row.snippet->name);
  }
  auto read_floats = [](const ModifierSnippet& snippet) {
    const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(snippet.params_buffer);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
  };
  auto read_ints = [](const ModifierSnippet& snippet) {
    return testsupport::words_of(testsupport::read_gpu_buffer(snippet.params_buffer));
  };
  EXPECT_EQ(read_floats(op_->VertexSnippet()), (std::vector<float>{0.5f, 1.0f, 1.0f, 0.0f}));
  EXPECT_EQ(read_ints(op_->FaceIdxSnippet()), (std::vector<uint32_t>{1}));
  EXPECT_EQ(read_ints(op_->FactorSnippet())[0], 1u);

  op_->unwrap_factor.value[0] = 3.25f;
  op_->VariableChanged(&op_->unwrap_factor);
  op_->face_idx_function.value[0] = 4.0f;
  op_->factor_function.value[0] = 2.0f;
  op_->unwrap_spacing.value[0] = 0.5f;
  op_->Process(nullptr, Timestep{});
  EXPECT_EQ(op_->OutputObject(), output) << "no rebuild";
  EXPECT_EQ(read_floats(op_->VertexSnippet()), (std::vector<float>{3.25f, 1.0f, 0.5f, 0.0f}));
  EXPECT_EQ(read_ints(op_->FaceIdxSnippet()), (std::vector<uint32_t>{4}));
  const std::vector<float> factor = read_floats(op_->FactorSnippet());
  ASSERT_EQ(factor.size(), 3u);
  uint32_t mode = 0;
  std::memcpy(&mode, &factor[0], 4);
  EXPECT_EQ(mode, 2u);
  EXPECT_EQ(factor[1], 3.25f);
  EXPECT_EQ(factor[2], 0.5f);

  const ModifierCodeBlock block = Block();
  ASSERT_EQ(block.bindings.size(), 3u);
  ShaderDefines defines = {{"INLINE_MODIFIERS_PARAMS_BLOCK", block.params},
                           {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", block.transform}};
  std::unique_ptr<ShaderProgram> program = shaderBuildCompute(testsupport::kModifierProbePath, defines);
  ASSERT_TRUE(program && !program->failed && program->compute) << Log();
  struct Field {
    const char* block;
    const char* field;
    uint32_t offset;
  };
  const Field fields[] = {{"VM0", "unwrap_factor", 0},  {"VM0", "face_stretching", 4},
                          {"VM0", "unwrap_spacing", 8}, {"VM1", "modifier_function", 0},
                          {"VM2", "modifier_function", 0}, {"VM2", "unwrap_factor", 4},
                          {"VM2", "unwrap_spacing", 8}};
  for (const Field& f : fields) {
    const testsupport::BlockLayout layout = testsupport::reflect_block_layout(program->compute->reflection.spirv, f.block);
    const auto found = layout.find(std::string(f.block) + "_params." + f.field);
    ASSERT_NE(found, layout.end()) << f.block << " " << f.field;
    EXPECT_EQ(found->second.offset, f.offset) << f.block << " " << f.field;
  }
}

// Every vertex of the separated mesh, and one past its end, through the vertex modifier
// and both factors as a consumer chains them, for settings that fold, open, stretch and
// combine in every mode: as the twins compute.
TEST_F(GeometrySeparateOnDevice, FaceUnwrapRunsAsItsTwins) {
  op_->separation.value[0] = -2.0f;
  op_->ObjectVariable().text = "src";
  op_->VariableChanged(&op_->ObjectVariable());
  GeometryInformation* mesh = op_->OutputMesh();
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->vertex_count, 21u);
  std::vector<Float3> corners(mesh->vertex_count);
  std::vector<Float3> normals(mesh->vertex_count);
  std::vector<uint32_t> codes(mesh->vertex_count);
  std::memcpy(codes.data(), geometry_find_attribute_data(mesh, kFaceCodeAttribute), codes.size() * 4);
  for (uint32_t v = 0; v < mesh->vertex_count; ++v) {
    std::memcpy(corners[v].data(), geomGetAttributeData(mesh, VTX_COORDS, v), 12);
    std::memcpy(normals[v].data(), geomGetAttributeData(mesh, VTX_NORMALS, v), 12);
  }
  // Distances -2 to 2 and all three slots.
  std::vector<uint32_t> faces;
  for (uint32_t v = 0; v < codes.size(); v += 3) faces.push_back(codes[v]);
  EXPECT_EQ(faces, (std::vector<uint32_t>{2, 4, 10, 9, 0xFFFFFFF8u, 0xFFFFFFFEu, 0}));

  std::vector<ProbeElement> elements(mesh->vertex_count + 1);
  for (size_t i = 0; i < elements.size(); ++i) {
    ProbeElement& e = elements[i];
    const bool inside = i < mesh->vertex_count;
    for (int a = 0; a < 3; ++a) {
      e.position[a] = inside ? corners[i][a] : 0.25f * static_cast<float>(a + 1);
      e.normal[a] = inside ? normals[i][a] : (a == 2 ? 1.0f : 0.0f);
    }
    e.element_id = static_cast<int32_t>(i);
    e.factor = 0.3f + 0.1f * static_cast<float>(i % 7);
  }
  probe_bindings_.clear();
  buffer_bindings_add_geometry_prefixed(mesh, probe_bindings_, "");

  struct Case {
    float unwrap_factor, stretching, spacing;
    int face_idx_mode, factor_mode;
  };
  const Case cases[] = {
      {0.5f, 1.0f, 1.0f, 1, 1},    // the defaults: seeds half open, the rest shut
      {1.7f, 0.5f, 0.5f, 2, 4},    // rings opening one after another, shrunk faces
      {3.0f, 2.0f, 1.0f, 3, 0},    // open up to distance 2, grown faces
      {0.0f, 1.0f, 2.0f, 4, 2},    // shut but for the negative distances
      {100.0f, 5.0f, 0.0f, 7, 3},  // all open; a mode outside the list keeps the factor
  };
  op_->Process(nullptr, Timestep{});  // the snippets get their buffers and texts
  const ModifierCodeBlock block = Block();
  ASSERT_EQ(block.bindings.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "unwrap " << c.unwrap_factor << " stretching " << c.stretching << " spacing "
                                    << c.spacing << " modes " << c.face_idx_mode << "/" << c.factor_mode);
    op_->unwrap_factor.value[0] = c.unwrap_factor;
    op_->face_stretching.value[0] = c.stretching;
    op_->unwrap_spacing.value[0] = c.spacing;
    op_->face_idx_function.value[0] = static_cast<float>(c.face_idx_mode);
    op_->factor_function.value[0] = static_cast<float>(c.factor_mode);
    op_->Process(nullptr, Timestep{});
    const std::vector<ProbeResult> results = RunProbe(block, elements);
    ASSERT_EQ(results.size(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "element " << i);
      const ProbeElement& e = elements[i];
      const face_unwrap_twin::Vertex in = {{e.position[0], e.position[1], e.position[2]},
                                           {e.normal[0], e.normal[1], e.normal[2]}};
      const face_unwrap_twin::Vertex out =
          face_unwrap_twin::unwrap(corners, codes, e.element_id, in, op_->VertexParams());
      const uint32_t code = i < codes.size() ? codes[i] : 0u;
      float factor = face_unwrap_twin::combine(c.face_idx_mode, e.factor,
                                               static_cast<float>(face_code_distance(code)));
      factor = face_unwrap_twin::combine(c.factor_mode, factor,
                                         face_unwrap_twin::progress(code, c.unwrap_factor, c.spacing));
      for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(results[i].vertex_pos[a], out.position[a], 2e-4f) << "axis " << a;
        EXPECT_NEAR(results[i].vertex_normal[a], out.normal[a], 2e-4f) << "axis " << a;
      }
      EXPECT_NEAR(results[i].factor, factor, 1e-5f * std::max(1.0f, std::fabs(factor)));
    }
  }
  EXPECT_EQ(Count(Log(), "Missing:"), 0) << Log();
}

}  // namespace
