// Frustum Cull, Normal, Mesh Proximity, the extrude-ribbon adapter and the modifier factor
// evaluation pass on lavapipe with validation on:
// - the four GLSL structures against the C++ writers' offsets, by reflection;
// - Normal and Frustum Cull through the modifier probe against their C++ twins (points
//   inside, outside and either side of the radius margin of a known camera);
// - Mesh Proximity through the probe over transformed-geometry records laid out as the
//   partitioning writes them, its entries taken from a linked renderer's ids;
// - the adapter in a template that declares gre_inputs, both modes, and its build
//   failing anywhere else;
// - the evaluation pass over a few hundred vertices (not a multiple of 64) with a chain of
//   arithmetic factors and Normal: every vertex's Custom0 word is its twin's factor,
//   words past the count stay; equal texts build one program; a failing chain records
//   nothing; a geometry without Custom0 is refused.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "arithmetic_cases.h"
#include "components/framework/evaluate_modifier_factor.h"
#include "components/framework/modifier_injection.h"
#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/extrude_ribbon_adapter.h"
#include "components/modifiers/frustum_normal_proximity_factors.h"
#include "components/modifiers/modifier_components.h"
#include "components/modifiers/source_factors.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_header.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "factor_reference.h"
#include "support/modifier_probe.h"
#include "support/shader_block_layout.h"

// Named: the family's test files compile as one unit.
namespace looking_out_factors_gpu {

using arithmetic::F;
using arithmetic::Words;
using reference::V3;
using testsupport::ProbeElement;
using testsupport::ProbeResult;

constexpr int kFactorRowsUsed[] = {106, 107, 109, 118, 120, 123, 124, 119, 127, 128, 130};

float float_of(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

ProbeElement element_at(V3 p, V3 normal = {0, 0, 1}, float factor = 1.0f) {
  ProbeElement e;
  e.position[0] = p.x;
  e.position[1] = p.y;
  e.position[2] = p.z;
  e.normal[0] = normal.x;
  e.normal[1] = normal.y;
  e.normal[2] = normal.z;
  e.factor = factor;
  return e;
}

// A renderer's stand-in for "fx_ent": an entity output and the ids a test gives it.
class EntriesOwner : public EngineComponent {
 public:
  explicit EntriesOwner(const std::string& name) : EngineComponent(1, name) {
    AddEntityPin();
    RebuildPinLists();
  }
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  std::vector<int32_t> GetSubItems() override { return ids; }
  bool GetTransformVariables(Cvar** p, Cvar** r, Cvar** s) override {
    *p = &transform_[0];
    *r = &transform_[1];
    *s = &transform_[2];
    return true;
  }
  std::vector<int32_t> ids;

 private:
  Cvar transform_[3];
};

class LookingOutOnDevice : public testsupport::ModifierProbeTest {
 protected:
  void SetUp() override {
    ModifierProbeTest::SetUp();
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    modifier_components_init();
    evaluate_modifier_factor_reset_for_tests();
  }
  void TearDown() override {
    evaluate_modifier_factor_reset_for_tests();  // programs before the device goes
    for (GeometryInformation* geometry : geometries_) geomDestroy(geometry);
    for (GpuBuffer* buffer : buffers_) gpubufferRelease(buffer);
    for (int row : kFactorRowsUsed) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    ModifierProbeTest::TearDown();
  }

  template <typename T = ModifierFactorComponent>
  T* Make(int32_t type_index, const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[type_index].factory(name);
    CurrentRoot->AddComponent(made);
    T* member = dynamic_cast<T*>(made);
    if (member) member->ApplyVariables();
    return member;
  }

  static ModifierCodeBlock Chain(const std::vector<ModifierFactorComponent*>& chain) {
    std::vector<const OutputPin*> outputs;
    for (ModifierFactorComponent* member : chain) outputs.push_back(member->output());
    ModifierCodeBlock block;
    collect_modifier_factor_code(testsupport::probe_links(outputs), 0, block);
    EXPECT_FALSE(block.error) << block.error_text;
    return block;
  }

  // Process (uploads at once), then the item's callback in the given pass (per-pass
  // members write there).
  static void Upload(ModifierFactorComponent& member, Camera* camera = nullptr, const Matrix& world = matIdentity(),
                     int32_t pass = Renderer::Geometry) {
    FrameRenderLists lists;
    member.Process(&lists, Timestep{});
    for (const RenderItem& item : lists.items) item.callback(camera, world, pass, Timestep{});
  }

  std::vector<float> Factors(const ModifierCodeBlock& block, const std::vector<ProbeElement>& elements,
                             const Matrix& model = matIdentity()) {
    std::vector<float> out;
    for (const ProbeResult& r : RunProbe(block, elements, model)) out.push_back(r.factor);
    return out;
  }

  GpuBuffer* Buffer(const std::string& name, const void* data, uint32_t size) {
    GpuBuffer* buffer = gpubufferCreate(name, size);
    EXPECT_NE(buffer, nullptr);
    if (!buffer) return nullptr;
    gpubufferUploadNow(buffer, 0, size, data);
    buffers_.push_back(buffer);
    return buffer;
  }

  std::vector<GeometryInformation*> geometries_;
  std::vector<GpuBuffer*> buffers_;
};

// Buffers as each member's shape says (size, name), attached once the variables are
// applied; Mesh Proximity and the adapter upload in Process and leave a callback that
// changes nothing, Normal writes in every pass, Frustum Cull in the Geometry pass only.
TEST_F(LookingOutOnDevice, EachMemberUploadsWhenItsShapeSays) {
  const struct {
    int32_t type_index;
    const char* class_name;
    uint32_t size;
    bool at_once;
  } rows[] = {{127, "modifierfactorfrustumcullfx", 196, false},
              {119, "modifierfactornormalfx", 32, false},
              {130, "modifierfactormeshproximityfx", 28, true},
              {128, "modifierfactorgeometryextruderibboninputadapterfx", 8, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.class_name);
    EngineComponent* made = ComponentTypeRegistry[row.type_index].factory("N");
    CurrentRoot->AddComponent(made);
    auto* member = dynamic_cast<ModifierFactorComponent*>(made);
    ASSERT_NE(member, nullptr);
    GpuBuffer* buffer = member->params_buffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size, row.size);
    EXPECT_EQ(gpubufferFindAllocation(buffer->id)->name, std::string(row.class_name) + "/N");
    EXPECT_EQ(member->snippet().params_buffer, nullptr);
    member->ApplyVariables();
    EXPECT_EQ(member->snippet().params_buffer, buffer);

    // Values that differ from the zero-filled buffer in every member's block.
    for (Cvar* v : member->GetVariablesNode()->variables) v->value[0] = 1.0f;
    std::vector<uint8_t> expected(row.size, 0);
    FrameRenderLists lists;
    member->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    ASSERT_TRUE(member->WriteBlock(expected.data()));
    const std::vector<uint8_t> zeros(row.size, 0);
    EXPECT_EQ(testsupport::read_gpu_buffer(buffer), row.at_once ? expected : zeros);

    for (Cvar* v : member->GetVariablesNode()->variables) v->value[0] = 0.0f;
    lists.items[0].callback(nullptr, matIdentity(), Renderer::Shadowmap, Timestep{});
    std::vector<uint8_t> after(row.size, 0);
    ASSERT_TRUE(member->WriteBlock(after.data()));
    const bool writes_in_shadow_pass = row.type_index == 119;
    EXPECT_EQ(testsupport::read_gpu_buffer(buffer), writes_in_shadow_pass ? after : row.at_once ? expected : zeros);
  }
}

// Each structure's fields sit where the component writes them.
TEST_F(LookingOutOnDevice, StructuresMatchTheWrittenOffsets) {
  const struct {
    int32_t type_index;
    std::vector<std::pair<const char*, uint32_t>> fields;
  } rows[] = {
      {127, {{"element_to_world", 0}, {"view", 64}, {"projection", 128}, {"instance_radius", 192}}},
      {119, {{"direction", 0}, {"wrap_around", 12}, {"modifier_function", 16}, {"influence_scope", 20}}},
      {130,
       {{"modifier_function", 0}, {"first_entry", 4}, {"entry_count", 8}, {"factor_multiplier", 12},
        {"normalize_distance", 16}, {"inverse_distance", 20}, {"normalize_max_range", 24}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type_index);
    ModifierFactorComponent* member = Make(row.type_index, "L" + std::to_string(row.type_index));
    const ModifierCodeBlock block = Chain({member});
    std::unique_ptr<ShaderProgram> program = shaderBuildCompute(
        testsupport::kModifierProbePath,
        {{"INLINE_MODIFIERS_PARAMS_BLOCK", block.params}, {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", block.transform}});
    ASSERT_TRUE(program && !program->failed && program->compute) << Log();
    const testsupport::BlockLayout layout =
        testsupport::reflect_block_layout(program->compute->reflection.spirv, "VM0");
    for (const auto& [field, offset] : row.fields) {
      auto found = layout.find(std::string("VM0_params.") + field);
      std::string keys;
      for (const auto& entry : layout) keys += entry.first + " ";
      ASSERT_NE(found, layout.end()) << field << " among " << keys;
      EXPECT_EQ(found->second.offset, offset) << field;
    }
    const auto whole = layout.find("VM0_params");
    ASSERT_NE(whole, layout.end());
    EXPECT_LE(whole->second.size, member->shape().block_size) << "the written block covers every field";
  }
}

// Normal against its twin: directions, wrap, every mode; zero-length vectors give 0; the
// Global scope turns the normal through the model first.
TEST_F(LookingOutOnDevice, NormalComparesTheNormalWithTheDirection) {
  auto* normal = Make<modifierfactornormalfx>(119, "Nrm");
  std::vector<ProbeElement> elements;
  const V3 normals[] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {0.3f, 0.8f, -0.2f}, {0, 0, 0}, {-2, 0.5f, 3}, {0, 5, 0}};
  for (size_t i = 0; i < std::size(normals); ++i)
    elements.push_back(element_at({static_cast<float>(i), 0, 0}, normals[i], 0.25f + 0.1f * static_cast<float>(i)));
  const struct {
    V3 direction;
    int32_t wrap, mode;
  } rows[] = {{{0, 1, 0}, 0, 1}, {{0, 1, 0}, 1, 1}, {{0, 1, 0}, 0, 0}, {{1, 2, -0.5f}, 1, 2},
              {{1, 2, -0.5f}, 0, 3}, {{0, -3, 0}, 1, 4}, {{0, 0, 0}, 1, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.direction.x) + " " + std::to_string(row.direction.y) + " wrap " +
                 std::to_string(row.wrap) + " mode " + std::to_string(row.mode));
    normal->direction.value[0] = row.direction.x;
    normal->direction.value[1] = row.direction.y;
    normal->direction.value[2] = row.direction.z;
    normal->wrap_around.value[0] = static_cast<float>(row.wrap);
    normal->modifier_function.value[0] = static_cast<float>(row.mode);
    Upload(*normal, nullptr, matIdentity(), Renderer::Deferred);
    const std::vector<float> got = Factors(Chain({normal}), elements);
    ASSERT_EQ(got.size(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i)
      EXPECT_NEAR(got[i], reference::normal_factor(normals[i], row.direction, row.wrap, row.mode, elements[i].factor),
                  1e-6f)
          << "normal " << i;
  }
  // Spot checks the twin must agree with: straight up 1, straight down 0 (or 0 wrapped
  // from -1), sideways 0.5 wrapped.
  EXPECT_EQ(reference::normal_factor({0, 1, 0}, {0, 1, 0}, 0, 1, 0), 1.0f);
  EXPECT_EQ(reference::normal_factor({0, -1, 0}, {0, 1, 0}, 1, 1, 0), 0.0f);
  EXPECT_EQ(reference::normal_factor({1, 0, 0}, {0, 1, 0}, 1, 1, 0), 0.5f);

  // Global: the model turns x onto -z; Per Instance keeps the normal as stored.
  Matrix turned;
  matFromEulerDegrees(turned, 0, 90, 0);
  normal->direction.value[0] = 0;
  normal->direction.value[1] = 0;
  normal->direction.value[2] = -1;
  normal->wrap_around.value[0] = 0;
  normal->modifier_function.value[0] = 1;
  for (int scope : {0, 1}) {
    normal->influence_scope.value[0] = static_cast<float>(scope);
    Upload(*normal, nullptr, matIdentity(), Renderer::Deferred);
    const std::vector<float> got = Factors(Chain({normal}), {element_at({0, 0, 0}, {1, 0, 0})}, turned);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0], scope == 1 ? 1.0f : 0.0f, 1e-6f) << "scope " << scope;
  }
}

// Frustum Cull with a known camera (90 degrees, square, near 0.1, far 100, at the origin
// looking along +z): inside, outside, and either side of the radius margin of the side,
// near and far planes; the item's matrix M moves the elements by inverse(M).
TEST_F(LookingOutOnDevice, FrustumCullKeepsSpheresThatReachIntoTheView) {
  Camera camera;
  camera.fov = 90.0f;
  camera.aspect = 1.0f;
  camera.near_plane = 0.1f;
  camera.far_plane = 100.0f;
  entSetupTransformation(&camera);
  matInverseRigid3x4(camera.world, camera.view);
  auto* cull = Make<modifierfactorfrustumcullfx>(127, "Cull");
  cull->instance_radius.value[0] = 1.0f;

  const float s = std::sqrt(2.0f);
  const struct {
    const char* what;
    V3 p;
    float expected;
  } rows[] = {
      {"centre of the view", {0, 0, 5}, 1},
      {"far to the side", {20, 0, 5}, 0},
      {"beside the right plane, 0.9 out", {5 + 0.9f * s, 0, 5}, 1},
      {"beside the right plane, 1.1 out", {5 + 1.1f * s, 0, 5}, 0},
      {"above the top plane, 0.9 out", {0, 5 + 0.9f * s, 5}, 1},
      {"below the bottom plane, 1.1 out", {0, -5 - 1.1f * s, 5}, 0},
      {"behind the near plane, 0.9 out", {0, 0, 0.1f - 0.9f}, 1},
      {"behind the camera", {0, 0, -2}, 0},
      {"past the far plane, 0.9 out", {0, 0, 100.9f}, 1},
      {"past the far plane, 1.1 out", {0, 0, 101.1f}, 0},
  };
  std::vector<ProbeElement> elements;
  for (const auto& row : rows) elements.push_back(element_at(row.p, {0, 0, 1}, 0.5f));

  for (const Matrix& m : {matIdentity(), [] {
                            Matrix t = matIdentity();
                            t.at(2, 3) = -3.0f;  // the gizmo 3 back: the elements read 3 further on
                            return t;
                          }()}) {
    SCOPED_TRACE(m.at(2, 3));
    Upload(*cull, &camera, m, Renderer::Geometry);
    const std::vector<uint32_t> block = testsupport::read_gpu_words(cull->params_buffer());
    ASSERT_EQ(block.size(), 49u);
    float matrices[3][16];
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 16; ++i) matrices[k][i] = float_of(block[16 * k + i]);
    const std::vector<float> got = Factors(Chain({cull}), elements);
    ASSERT_EQ(got.size(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      SCOPED_TRACE(rows[i].what);
      const float twin = reference::frustum_cull_factor(matrices[0], matrices[1], matrices[2], 1.0f, rows[i].p);
      EXPECT_EQ(got[i], twin);
      if (m.at(2, 3) == 0.0f) {
        EXPECT_EQ(twin, rows[i].expected);
      }
    }
  }
  // Moved 3 on, the points just beyond the far plane are out and the one behind the
  // near plane is in.
  EXPECT_EQ(Factors(Chain({cull}), {element_at({0, 0, 100.9f - 3.0f}), element_at({0, 0, -2.5f})}),
            (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(Factors(Chain({cull}), {element_at({0, 0, 100.9f})}), std::vector<float>{0.0f});
}

// Mesh Proximity over transformed-geometry records as the partitioning lays them out:
// entry 0 far away (not the renderer's), entry 1 a unit square in y = 0 (the renderer's
// one id). Distances to points above, beside and below it, then Normalize, Inverse
// Distance and the multiplier; no linked renderer leaves the value 0.
TEST_F(LookingOutOnDevice, MeshProximityMeasuresToTheLinkedRenderersTriangles) {
  struct Vertex {
    float position[3];
    uint32_t entry;
    float normal[3];
    uint32_t reserved;
  };
  static_assert(sizeof(Vertex) == 32);
  const std::vector<Vertex> vertices = {
      {{0, 100, 0}, 0, {0, 1, 0}, 0}, {{1, 100, 0}, 0, {0, 1, 0}, 0}, {{0, 100, 1}, 0, {0, 1, 0}, 0},
      {{0, 0, 0}, 1, {0, 1, 0}, 0},   {{1, 0, 0}, 1, {0, 1, 0}, 0},   {{1, 0, 1}, 1, {0, 1, 0}, 0},
      {{0, 0, 1}, 1, {0, 1, 0}, 0}};
  const std::vector<uint32_t> indices = {0, 1, 2, 0, 1, 2, 0, 2, 3};  // entry 1's relative to its first vertex
  RaytraceLocationRecord locations[2];
  locations[0].first_vertex = 0;
  locations[0].vertex_count = 3;
  locations[0].first_index = 0;
  locations[0].index_count = 3;
  locations[1].first_vertex = 3;
  locations[1].vertex_count = 4;
  locations[1].first_index = 3;
  locations[1].index_count = 6;
  auto scene = std::make_unique<RaytraceScene>();
  scene->geometry_buffer = Buffer("GeometryRaytrace", vertices.data(), vertices.size() * sizeof(Vertex));
  scene->index_buffer = Buffer("TransformedDataIndices", indices.data(), indices.size() * 4);
  scene->location_buffer = Buffer("TransformedDataLocationBuffer", locations, sizeof(locations));
  buffer_bindings_add_raytrace_scene(probe_bindings_, scene.get());

  auto* proximity = Make<modifierfactormeshproximityfx>(130, "Prox");
  auto* owner = new EntriesOwner("Mesh");
  CurrentRoot->AddComponent(owner);
  owner->ids = {1};
  proximity->entity_input()->connections = {owner->entity_pin->id};
  proximity->modifier_function.value[0] = 1.0f;  // Override

  const std::array<V3, 3> t0 = {V3{0, 0, 0}, V3{1, 0, 0}, V3{1, 0, 1}};
  const std::array<V3, 3> t1 = {V3{0, 0, 0}, V3{1, 0, 1}, V3{0, 0, 1}};
  const std::vector<V3> points = {{0.5f, 2, 0.5f}, {2, 0, 0.5f}, {0.5f, -3, 0.25f}, {-1, 1, -1}, {0.25f, 0, 0.75f}};
  const float distances[] = {2.0f, 1.0f, 3.0f, std::sqrt(3.0f), 0.0f};
  std::vector<ProbeElement> elements;
  for (const V3& p : points) elements.push_back(element_at(p, {0, 0, 1}, 0.5f));

  const struct {
    const char* what;
    float normalize, inverse, range, multiplier;
  } rows[] = {{"distance", 0, 0, 100, 1}, {"normalized", 1, 0, 4, 1}, {"inverse", 0, 1, 100, 1},
              {"normalized, inverse, times 3", 1, 1, 2, 3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    proximity->normalize.value[0] = row.normalize;
    proximity->inverse_distance.value[0] = row.inverse;
    proximity->normalize_max_range.value[0] = row.range;
    proximity->factor_multiplier.value[0] = row.multiplier;
    Upload(*proximity);
    const std::vector<float> got = Factors(Chain({proximity}), elements);
    ASSERT_EQ(got.size(), points.size());
    const reference::MeshProximity p{1, row.multiplier, row.normalize > 0.5f, row.inverse > 0.5f, row.range};
    for (size_t i = 0; i < points.size(); ++i) {
      const float twin = reference::mesh_proximity_factor(p, {t0, t1}, points[i], 0.5f);
      EXPECT_NEAR(got[i], twin, 1e-5f) << "point " << i;
      float value = row.normalize > 0.5f ? distances[i] / row.range : distances[i];
      if (row.inverse > 0.5f) value = 1.0f / (1.0f + value);
      EXPECT_NEAR(twin, value * row.multiplier, 1e-5f) << "point " << i;
    }
  }

  // No renderer linked: count 0, the value 0 (Override) or the incoming factor (Keep).
  proximity->entity_input()->connections.clear();
  Upload(*proximity);
  EXPECT_EQ(Factors(Chain({proximity}), elements), std::vector<float>(points.size(), 0.0f));
  proximity->modifier_function.value[0] = 0.0f;
  Upload(*proximity);
  EXPECT_EQ(Factors(Chain({proximity}), elements), std::vector<float>(points.size(), 0.5f));
}

// The adapter in a template that declares gre_inputs (its structure where the component
// writes it): the coordinate mode picks the ribbon point or the extruded vertex, the factor mode the progress; stored modes out of
// range act clamped. In any other consumer (the probe) the build fails.
TEST_F(LookingOutOnDevice, TheAdapterReadsTheRibbonExtrusionsInputs) {
  testsupport::write_file(dir_ / "assets" / "tests" / "ribbon_extrusion.comp", R"(#version 460
#include <shaders/materials/commons.glsl>
layout (local_size_x = 1) in;
layout (std430) buffer AdapterResult { vec4 adapter_result; };
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>
void main()
{
	GeometryExtrudeRibbonInputs gre_inputs;
	gre_inputs.ribbon_position = vec3(1.0, 2.0, 3.0);
	gre_inputs.extruded_position = vec3(4.0, 5.0, 6.0);
	gre_inputs.progress = 0.25;
	ModifierFactor modifier_factor = modifier_factor_seed(vec3(7.0, 8.0, 9.0), 0);
	modifier_factor.factor = 0.5;
	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model = mat_identity();
	cs_transforms.mat_local_to_instance = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
#inline <INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	adapter_result = vec4(modifier_factor.position, modifier_factor.factor);
}
)");
  auto* adapter = Make<modifierfactorgeometryextruderibboninputadapterfx>(128, "Ad");
  GpuBuffer* result = Buffer("AdapterResult", std::array<float, 4>{}.data(), 16);
  const struct {
    float coords, factor;
    std::vector<float> expected;
  } rows[] = {{0, 0, {1, 2, 3, 0.5f}}, {1, 0, {4, 5, 6, 0.5f}}, {0, 1, {1, 2, 3, 0.25f}},
              {1, 1, {4, 5, 6, 0.25f}}, {5, -1, {4, 5, 6, 0.5f}}, {-3, 7, {1, 2, 3, 0.25f}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.coords) + " / " + std::to_string(row.factor));
    adapter->input_coords_mode.value[0] = row.coords;
    adapter->input_factor_mode.value[0] = row.factor;
    Upload(*adapter);
    const ModifierCodeBlock block = Chain({adapter});
    std::unique_ptr<ShaderProgram> program = shaderBuildCompute(
        "tests/ribbon_extrusion.comp",
        {{"INLINE_MODIFIERS_PARAMS_BLOCK", block.params}, {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", block.transform}});
    ASSERT_TRUE(program && !program->failed && program->compute) << Log();
    const testsupport::BlockLayout layout =
        testsupport::reflect_block_layout(program->compute->reflection.spirv, "VM0");
    ASSERT_EQ(layout.count("VM0_params.coords_mode"), 1u);
    EXPECT_EQ(layout.at("VM0_params.coords_mode").offset, 0u);
    ASSERT_EQ(layout.count("VM0_params.factor_mode"), 1u);
    EXPECT_EQ(layout.at("VM0_params.factor_mode").offset, 4u);
    BufferBindingMap bindings = block.bindings;
    bindings["AdapterResult"] = BufferBinding::Whole(result);
    {
      GFXAPI::CommandContext ctx;
      ASSERT_TRUE(ctx.BeginRenderCompute(program.get()));
      ctx.BindBuffers(bindings);
      ctx.Dispatch(1, 1, 1);
      ctx.BarrierBoundResources();
      ctx.EndRender();
    }
    const std::vector<uint32_t> words = testsupport::read_gpu_words(result);
    std::vector<float> got;
    for (uint32_t w : words) got.push_back(float_of(w));
    EXPECT_EQ(got, row.expected);
  }

  const ModifierCodeBlock block = Chain({adapter});
  std::unique_ptr<ShaderProgram> elsewhere = shaderBuildCompute(
      testsupport::kModifierProbePath,
      {{"INLINE_MODIFIERS_PARAMS_BLOCK", block.params}, {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", block.transform}});
  ASSERT_NE(elsewhere, nullptr);
  EXPECT_NE(elsewhere->failed, 0u) << "gre_inputs is declared only by the ribbon extrusion";
}

// A mesh for the evaluation pass: positions, normals and Custom0 for `count` vertices,
// room for `capacity`, Custom0 filled with a marker wherever the pass may not write.
struct EvaluatedMesh {
  GeometryInformation* geometry = nullptr;
  GpuBuffer* custom0 = nullptr;
  std::vector<V3> normals;
};

constexpr uint32_t kMarker = 0xDEADBEEFu;

class EvaluationPassOnDevice : public LookingOutOnDevice {
 protected:
  EvaluatedMesh MakeMesh(uint32_t count, uint32_t capacity, bool with_custom0 = true) {
    AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]};
    if (with_custom0) attributes.push_back(BuiltinVertexAttributes[VTX_CUSTOM0]);
    EvaluatedMesh mesh;
    mesh.geometry = geomCreate(count, 1, 0, 1, attributes);
    EXPECT_NE(mesh.geometry, nullptr);
    if (!mesh.geometry) return mesh;
    geometries_.push_back(mesh.geometry);
    geomReserveVertices(mesh.geometry, capacity);
    for (uint32_t v = 0; v < count; ++v) {
      const float k = static_cast<float>(v);
      const float position[3] = {k * 0.01f, std::sin(k), -k * 0.02f};
      const V3 n{std::cos(k * 0.1f), std::sin(k * 0.37f), 0.3f};
      mesh.normals.push_back(n);
      std::memcpy(geomGetAttributeData(mesh.geometry, VTX_COORDS, v), position, 12);
      std::memcpy(geomGetAttributeData(mesh.geometry, VTX_NORMALS, v), &n, 12);
    }
    for (GpuBuffer* buffer : mesh.geometry->attribute_buffers)
      if (buffer) buffer->dirty = true;
    geomUpload(mesh.geometry, 0, count);
    mesh.custom0 = geometry_find_attribute(mesh.geometry, "VTXCustom0");
    if (mesh.custom0) {
      const std::vector<uint32_t> marked(mesh.custom0->size / 4, kMarker);
      gpubufferUploadNow(mesh.custom0, 0, mesh.custom0->size, marked.data());
    }
    return mesh;
  }
  // Places Custom0 in the mesh's header at (offset, stride) words, as the pool's
  // allocation places the attributes of a GPU-made mesh (stride 0: one whose producer
  // declared none). A CPU mesh's own header (as geomUpload writes it) gives Custom0
  // offset 0 and stride 1.
  static void PlaceCustom0(const EvaluatedMesh& mesh, uint32_t offset, uint32_t stride) {
    GeometryHeader header = geomBuildHeader(*mesh.geometry);
    header.builtin_attributes[VTX_CUSTOM0].offset = offset;
    header.builtin_attributes[VTX_CUSTOM0].stride = stride;
    gpubufferUploadNow(mesh.geometry->header, 0, sizeof(header), &header);
  }
};

// A chain of Normal (Override, wrapped) and two arithmetic factors over 333 vertices:
// with Custom0 where the header places it (offset 0 or 5 words, stride 1 or 2) each
// vertex's word holds the twins' factor as float bits and every other word keeps its
// marker; where the header gives Custom0 no stride nothing is written. Equal texts build
// one program.
TEST_F(EvaluationPassOnDevice, StoresEveryVertexsFactorWhereTheHeaderPlacesCustom0) {
  constexpr uint32_t kCount = 333;
  auto* normal = Make<modifierfactornormalfx>(119, "Nrm");
  normal->modifier_function.value[0] = 1.0f;
  normal->wrap_around.value[0] = 1.0f;
  normal->direction.value[0] = 0.5f;
  auto* mul_add = Make<modifierfactormuladdfx>(106, "MA");
  mul_add->multiply.value[0] = 2.0f;
  mul_add->add.value[0] = -0.5f;
  auto* clamp = Make<modifierfactorclampfx>(107, "Cl");
  for (ModifierFactorComponent* member : std::vector<ModifierFactorComponent*>{normal, mul_add, clamp})
    Upload(*member, nullptr, matIdentity(), Renderer::Deferred);
  const V3 direction{0.5f, 1.0f, 0.0f};

  const struct {
    uint32_t offset, stride;
  } rows[] = {{0, 1}, {5, 2}, {0, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.offset) + " / " + std::to_string(row.stride));
    const EvaluatedMesh mesh = MakeMesh(kCount, 700);
    ASSERT_NE(mesh.custom0, nullptr);
    PlaceCustom0(mesh, row.offset, row.stride);
    EvaluateAndStoreModifierFactor(mesh.geometry, Chain({normal, mul_add, clamp}));

    const std::vector<uint32_t> words = testsupport::read_gpu_words(mesh.custom0);
    ASSERT_GE(words.size(), 700u);
    std::vector<bool> written(words.size(), false);
    int inside = 0;
    for (uint32_t v = 0; v < kCount && row.stride > 0; ++v) {
      const uint32_t at = row.offset + v * row.stride;
      written[at] = true;
      const float twin = reference::clamp_factor(
          reference::mul_add(reference::normal_factor(mesh.normals[v], direction, 1, 1, 1.0f), 2.0f, -0.5f), 0.0f,
          1.0f, 1, 1);
      ASSERT_NE(words[at], kMarker) << "vertex " << v;
      EXPECT_NEAR(float_of(words[at]), twin, 2e-6f) << "vertex " << v;
      if (twin > 0.0f && twin < 1.0f) ++inside;
    }
    if (row.stride > 0) {
      EXPECT_GT(inside, 100) << "the chain's values are not all clamped";
    }
    for (size_t w = 0; w < words.size(); ++w)
      if (!written[w]) {
        ASSERT_EQ(words[w], kMarker) << "word " << w;
      }
  }
  EXPECT_EQ(evaluate_modifier_factor_build_count(), 1u);
  EXPECT_TRUE(EvaluateAndStoreModifierFactorFailure(Chain({normal, mul_add, clamp})).empty());
}

// A chain whose program cannot build (the adapter names gre_inputs) is built once,
// reported, and records nothing: Custom0 keeps its marker.
TEST_F(EvaluationPassOnDevice, AFailingChainRecordsNothing) {
  const EvaluatedMesh mesh = MakeMesh(70, 70);
  ASSERT_NE(mesh.custom0, nullptr);
  PlaceCustom0(mesh, 0, 1);
  auto* adapter = Make(128, "Ad");
  const ModifierCodeBlock block = Chain({adapter});
  EvaluateAndStoreModifierFactor(mesh.geometry, block);
  EvaluateAndStoreModifierFactor(mesh.geometry, block);
  EXPECT_EQ(evaluate_modifier_factor_build_count(), 1u);
  EXPECT_NE(EvaluateAndStoreModifierFactorFailure(block).find("gre_inputs"), std::string::npos);
  for (uint32_t word : testsupport::read_gpu_words(mesh.custom0)) ASSERT_EQ(word, kMarker);
}

// A mesh without Custom0 is refused: nothing is built or recorded, and the shared
// fallback buffer bound for absent attributes keeps its bytes.
TEST_F(EvaluationPassOnDevice, AMeshWithoutCustom0IsRefused) {
  const EvaluatedMesh mesh = MakeMesh(70, 70, false);
  ASSERT_NE(mesh.geometry, nullptr);
  GpuBuffer* fallback = geomGetDummyAttributeBuffer();
  ASSERT_NE(fallback, nullptr);
  const std::vector<uint32_t> before = testsupport::read_gpu_words(fallback);
  auto* set = Make<modifierfactorsetfx>(123, "S");
  set->value.value[0] = 0.625f;
  Upload(*set);
  EvaluateAndStoreModifierFactor(mesh.geometry, Chain({set}));
  EXPECT_EQ(evaluate_modifier_factor_build_count(), 0u);
  EXPECT_EQ(testsupport::read_gpu_words(fallback), before);
  EXPECT_NE(Log().find("has no VTXCustom0 attribute"), std::string::npos);
}

// An empty block (nothing connected) builds the template with empty blocks once and
// runs it: every vertex gets the seed's factor, 1.
TEST_F(EvaluationPassOnDevice, AnEmptyChainStoresTheSeedFactor) {
  const EvaluatedMesh mesh = MakeMesh(65, 65);
  ASSERT_NE(mesh.custom0, nullptr);
  PlaceCustom0(mesh, 0, 1);
  EvaluateAndStoreModifierFactor(mesh.geometry, ModifierCodeBlock{});
  EXPECT_EQ(evaluate_modifier_factor_build_count(), 1u);
  EXPECT_NE(evaluate_modifier_factor_program("", ""), nullptr);
  for (uint32_t word : testsupport::read_gpu_words(mesh.custom0)) ASSERT_EQ(word, F(1.0f));
}

// A mesh made and uploaded on the CPU that declares Custom0 keeps it usable on the GPU
// through its own header: From Custom (Add) reads each vertex's word, the chain goes on
// with Multiply-Add, and the pass writes the result back into the same word; words past
// the vertex count keep their marker.
TEST_F(EvaluationPassOnDevice, ACpuMeshsCustom0IsReadByFromCustomAndWrittenByThePass) {
  constexpr uint32_t kCount = 150;
  const EvaluatedMesh mesh = MakeMesh(kCount, 300);
  ASSERT_NE(mesh.custom0, nullptr);
  std::vector<float> custom(kCount);
  for (uint32_t v = 0; v < kCount; ++v) custom[v] = static_cast<float>(v) * 0.01f - 0.5f;
  gpubufferUploadNow(mesh.custom0, 0, kCount * 4, custom.data());

  const std::vector<uint32_t> header = testsupport::read_gpu_words(mesh.geometry->header);
  ASSERT_EQ(header.size(), sizeof(GeometryHeader) / 4);
  const uint32_t custom0_entry = offsetof(GeometryHeader, builtin_attributes) / 4 + 4 * VTX_CUSTOM0;
  EXPECT_EQ(header[custom0_entry], 0u) << "offset";
  EXPECT_EQ(header[custom0_entry + 1], 1u) << "stride";

  auto* from_custom = Make<modifierfactorfromcustomfx>(modifierfactorfromcustomfx::kTypeIndex, "FC");
  ASSERT_NE(from_custom, nullptr);
  from_custom->modifier_function.value[0] = 2.0f;  // Add
  auto* mul_add = Make<modifierfactormuladdfx>(106, "MA");
  mul_add->multiply.value[0] = 2.0f;
  mul_add->add.value[0] = 0.25f;
  for (ModifierFactorComponent* member : std::vector<ModifierFactorComponent*>{from_custom, mul_add})
    Upload(*member);
  EvaluateAndStoreModifierFactor(mesh.geometry, Chain({from_custom, mul_add}));

  const std::vector<uint32_t> words = testsupport::read_gpu_words(mesh.custom0);
  ASSERT_GE(words.size(), 300u);
  for (uint32_t v = 0; v < kCount; ++v) {
    const float expected = reference::mul_add(1.0f + custom[v], 2.0f, 0.25f);
    ASSERT_NEAR(float_of(words[v]), expected, 1e-6f) << "vertex " << v;
  }
  for (size_t w = kCount; w < words.size(); ++w) ASSERT_EQ(words[w], kMarker) << "word " << w;
}

// Vertex pulling (the materials' vertex fetch) over meshes made on the CPU, against their
// CPU copies: a mesh without "VTXCustom0" (also one whose Custom0-id attribute has
// another name) reads every attribute it has and Custom0 as 0, with header entries 6 and
// 7 empty; a mesh that declares it also reads its Custom0 words.
TEST_F(EvaluationPassOnDevice, VertexPullingReadsCpuMeshesAsTheirCopiesSay) {
  testsupport::write_file(dir_ / "assets" / "tests" / "vertex_pull.comp", R"(#version 460
#include <shaders/materials/commons.glsl>
#include <shaders/materials/vertex_attributes.glsl>
layout (local_size_x = 64) in;
layout (std430) buffer PulledVertices { float pulled[]; };
void main()
{
	uint v = gl_GlobalInvocationID.x;
	if (v >= geometry_information.vertex_count)
		return;
	uint o = v * 14u;
	vec3 p = vtx_fetch_coords(v, 0u);
	vec3 n = vtx_fetch_normal(v, 0u);
	vec3 c = vtx_fetch_albedo(v, 0u);
	vec2 t0 = vtx_fetch_uv0(v, 0u);
	vec2 t1 = vtx_fetch_uv1(v, 0u);
	pulled[o + 0] = p.x; pulled[o + 1] = p.y; pulled[o + 2] = p.z;
	pulled[o + 3] = n.x; pulled[o + 4] = n.y; pulled[o + 5] = n.z;
	pulled[o + 6] = c.x; pulled[o + 7] = c.y; pulled[o + 8] = c.z;
	pulled[o + 9] = t0.x; pulled[o + 10] = t0.y;
	pulled[o + 11] = t1.x; pulled[o + 12] = t1.y;
	pulled[o + 13] = uintBitsToFloat(vtx_fetch_custom0(v, 0u));
}
)");
  std::unique_ptr<ShaderProgram> program = shaderBuildCompute("tests/vertex_pull.comp", {});
  ASSERT_TRUE(program && !program->failed) << Log();

  constexpr uint32_t kCount = 70;
  constexpr uint32_t kWords = 14;
  const VertexAttribute standard[] = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                      BuiltinVertexAttributes[VTX_ALBEDO], BuiltinVertexAttributes[VTX_UV0],
                                      BuiltinVertexAttributes[VTX_UV1]};
  const struct {
    const char* label;
    std::vector<VertexAttribute> extra;
    bool reads_custom0;
  } rows[] = {
      {"without Custom0", {}, false},
      {"a Custom0-id attribute of another name", {{VTX_CUSTOM0, 1, 1, "FaceCode"}}, false},
      {"with Custom0", {BuiltinVertexAttributes[VTX_CUSTOM0]}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    AttributeList attributes(std::begin(standard), std::end(standard));
    attributes.insert(attributes.end(), row.extra.begin(), row.extra.end());
    GeometryInformation* geometry = geomCreate(kCount, 1, 1024, 1, attributes);
    ASSERT_NE(geometry, nullptr);
    geometries_.push_back(geometry);
    // Every attribute's CPU copy gets distinct words (Custom0 the bits of a float).
    for (size_t a = 0; a < geometry->attribute_buffers.size(); ++a) {
      GpuBuffer* buffer = geometry->attribute_buffers[a];
      ASSERT_NE(buffer, nullptr);
      auto* floats = reinterpret_cast<float*>(buffer->cpu_data.get());
      for (uint64_t i = 0; i < buffer->size / 4; ++i) floats[i] = static_cast<float>(a) * 1000.0f + 0.5f * i;
      buffer->dirty = true;
    }
    geomUpload(geometry, 0, kCount);

    const std::vector<uint32_t> header = testsupport::read_gpu_words(geometry->header);
    const uint32_t entries = offsetof(GeometryHeader, builtin_attributes) / 4;
    for (uint32_t k = 0; k < kBuiltinAttributeCount; ++k) {
      const uint32_t expected = k < 5 ? attribute_element_size(BuiltinVertexAttributes[k]) / 4
                                      : (k == VTX_CUSTOM0 && row.reads_custom0 ? 1u : 0u);
      EXPECT_EQ(header[entries + 4 * k + 1], expected) << "stride of entry " << k;
    }

    GpuBuffer* out = Buffer("PulledVertices", std::vector<float>(kCount * kWords, -1.0f).data(), kCount * kWords * 4);
    ASSERT_NE(out, nullptr);
    BufferBindingMap bindings;
    buffer_bindings_add_geometry_prefixed(geometry, bindings, "");
    bindings["PulledVertices"] = BufferBinding::Whole(out);
    {
      GFXAPI::CommandContext ctx;
      ASSERT_TRUE(ctx.BeginRenderCompute(program.get()));
      ctx.BindBuffers(bindings);
      ctx.Dispatch((kCount + 63) / 64, 1, 1);
      ctx.BarrierBoundResources();
      ctx.EndRender();
    }
    const std::vector<uint32_t> pulled = testsupport::read_gpu_words(out);
    ASSERT_EQ(pulled.size(), kCount * kWords);
    // The CPU reference: attribute a's element v, in the order the probe writes them.
    auto cpu = [&](const char* name, uint32_t v, uint32_t c) {
      const int32_t a = geomFindAttributeIndex(geometry, name);
      const GpuBuffer* buffer = geometry->attribute_buffers[a];
      const uint32_t stride = attribute_element_size(geometry->attributes[a]) / 4;
      uint32_t word;
      std::memcpy(&word, buffer->cpu_data.get() + 4 * (v * stride + c), 4);
      return word;
    };
    const struct {
      const char* name;
      uint32_t components;
    } columns[] = {{"VTXCoords", 3}, {"VTXNormals", 3}, {"VTXAlbedo", 3}, {"VTXUV0", 2}, {"VTXUV1", 2}};
    for (uint32_t v = 0; v < kCount; ++v) {
      uint32_t at = v * kWords;
      for (const auto& column : columns)
        for (uint32_t c = 0; c < column.components; ++c, ++at)
          ASSERT_EQ(pulled[at], cpu(column.name, v, c)) << column.name << " of vertex " << v;
      ASSERT_EQ(pulled[at], row.reads_custom0 ? cpu("VTXCustom0", v, 0) : 0u) << "Custom0 of vertex " << v;
    }
  }
}

}  // namespace looking_out_factors_gpu
