// Noise, Distance Plane, Distance Radial and From Position on lavapipe with validation
// on: their structures against the C++ writers' offsets by reflection; their buffers and
// the passes whose uploads reach the device; and what their code computes through the
// modifier probe against the C++ twins (gizmo_factor_reference.h): each noise kind at
// sample positions and within its stated range over 10^5 random positions, the plane
// with mirroring and repetition, the radial ellipsoid repeated per axis, both through a
// bent curve and inverted, From Position through a moved, turned and scaled frame, every
// "Modifier Function", and singular gizmos that must leave the factor finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "components/framework/modifier_injection.h"
#include "components/modifiers/gizmo_factors.h"
#include "components/modifiers/modifier_components.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/image/image.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "gizmo_factor_reference.h"
#include "support/modifier_probe.h"
#include "support/shader_block_layout.h"

// Named: the family's test files compile as one unit.
namespace gizmo_factors_gpu {

using reference::V3;
using testsupport::ProbeElement;
using testsupport::ProbeResult;

constexpr int kRows[] = {108, 112, 113, 122};

ProbeElement element_at(V3 p, float factor) {
  ProbeElement e;
  e.position[0] = p.x;
  e.position[1] = p.y;
  e.position[2] = p.z;
  e.factor = factor;
  return e;
}

V3 position_of(const ProbeElement& e) { return {e.position[0], e.position[1], e.position[2]}; }

// count elements spread uniformly in a cube of half size `spread` around `centre`,
// incoming factors in [0, 1]; the same for a seed on every run.
std::vector<ProbeElement> random_elements(size_t count, float spread, uint32_t seed, V3 centre = {}) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> coordinate(-spread, spread), unit(0.0f, 1.0f);
  std::vector<ProbeElement> elements;
  elements.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const float x = coordinate(generator), y = coordinate(generator), z = coordinate(generator);
    elements.push_back(element_at({centre.x + x, centre.y + y, centre.z + z}, unit(generator)));
  }
  return elements;
}

void set3(Cvar& v, float x, float y, float z) {
  v.value[0] = x;
  v.value[1] = y;
  v.value[2] = z;
}

class GizmoFactorsOnDevice : public testsupport::ModifierProbeTest {
 protected:
  void SetUp() override {
    ModifierProbeTest::SetUp();
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    modifier_components_init();
    curveResetRows();
    ++GraphFrameCounter;  // each test bakes its curves in a frame of its own
  }
  void TearDown() override {
    for (int row : kRows) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();  // the components and their buffers go first
    curveResetRows();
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

  // Process, then the item's callback in the Geometry pass with the item's own matrix as
  // M (an unparented member with nothing downstream): the block is written and uploaded.
  static void Upload(ModifierFactorComponent& member) {
    FrameRenderLists lists;
    member.Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    lists.items[0].callback(nullptr, lists.items[0].transform, Renderer::Geometry, Timestep{});
  }

  static ModifierCodeBlock Chain(ModifierFactorComponent& member) {
    ModifierCodeBlock block;
    collect_modifier_factor_code(testsupport::probe_links({member.output()}), 0, block);
    EXPECT_FALSE(block.error) << block.error_text;
    return block;
  }

  std::vector<float> Factors(ModifierFactorComponent& member, const std::vector<ProbeElement>& elements,
                             const Matrix& model = matIdentity()) {
    std::vector<float> out;
    for (const ProbeResult& r : RunProbe(Chain(member), elements, model)) out.push_back(r.factor);
    return out;
  }

  // The 128 texel values of the curve's row as the device reads them.
  static std::vector<float> CurveTexels(const CvarCurve& curve) {
    uint16_t halves[kCurveTextureWidth];
    curveBakeRow(curve, halves);
    std::vector<float> texels(kCurveTextureWidth);
    for (int i = 0; i < kCurveTextureWidth; ++i) texels[i] = imgHalfToFloat(halves[i]);
    return texels;
  }

  static const uint8_t* Uploaded(ModifierFactorComponent& member) { return member.params_buffer()->cpu_data.get(); }
};

// Each structure's fields sit where the component writes them, and the block the shader
// declares fits in the buffer.
TEST_F(GizmoFactorsOnDevice, StructuresMatchTheWrittenOffsets) {
  const struct {
    int32_t type_index;
    std::vector<std::pair<const char*, uint32_t>> fields;
  } rows[] = {
      {108,
       {{"world_to_gizmo", noise_factor_block::kMatrix}, {"domain_scale", noise_factor_block::kDomainScale},
        {"modifier_function", noise_factor_block::kModifierFunction},
        {"domain_offset", noise_factor_block::kDomainOffset}, {"value_scale", noise_factor_block::kValueScale},
        {"value_offset", noise_factor_block::kValueOffset},
        {"influence_scope", noise_factor_block::kInfluenceScope}}},
      {113,
       {{"world_to_gizmo", distance_plane_block::kMatrix}, {"falloff_curve_row", distance_plane_block::kFalloffRow},
        {"inverse_falloff", distance_plane_block::kInverseFalloff},
        {"mirror_domain", distance_plane_block::kMirrorDomain}, {"repeat_domain", distance_plane_block::kRepeatDomain},
        {"influence_scope", distance_plane_block::kInfluenceScope},
        {"modifier_function", distance_plane_block::kModifierFunction}}},
      {112,
       {{"world_to_gizmo", distance_radial_block::kMatrix}, {"falloff_curve_row", distance_radial_block::kFalloffRow},
        {"inverse_falloff", distance_radial_block::kInverseFalloff}, {"repeat_x", distance_radial_block::kRepeatX},
        {"repeat_y", distance_radial_block::kRepeatY}, {"repeat_z", distance_radial_block::kRepeatZ},
        {"influence_scope", distance_radial_block::kInfluenceScope},
        {"modifier_function", distance_radial_block::kModifierFunction}}},
      {122,
       {{"position_transform", from_position_block::kMatrix},
        {"modifier_function", from_position_block::kModifierFunction}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type_index);
    ModifierFactorComponent* member = Make(row.type_index, "L" + std::to_string(row.type_index));
    const ModifierCodeBlock block = Chain(*member);
    std::unique_ptr<ShaderProgram> program = shaderBuildCompute(
        testsupport::kModifierProbePath,
        {{"INLINE_MODIFIERS_PARAMS_BLOCK", block.params}, {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", block.transform}});
    ASSERT_TRUE(program && !program->failed && program->compute) << Log();
    const testsupport::BlockLayout layout =
        testsupport::reflect_block_layout(program->compute->reflection.spirv, "VM0");
    for (const auto& [field, offset] : row.fields) {
      auto found = layout.find(std::string("VM0_params.") + field);
      ASSERT_NE(found, layout.end()) << field;
      EXPECT_EQ(found->second.offset, offset) << field;
    }
    const auto whole = layout.find("VM0_params");
    ASSERT_NE(whole, layout.end());
    EXPECT_LE(whole->second.size, member->shape().block_size) << "the written block covers every field";
  }
}

// Buffers as each member's shape says (size, name), attached once the variables are
// applied. The device holds what the member wrote after each pass: Noise, Distance Plane
// and From Position upload in every pass (Shadowmap included), Distance Radial only in
// the Geometry pass (zeros before it, that pass's block after later ones).
TEST_F(GizmoFactorsOnDevice, EachMemberUploadsInItsPasses) {
  const struct {
    int32_t type_index;
    const char* class_name;
    uint32_t size;
    bool every_pass;
  } rows[] = {{108, "modifierfactornoisefx", 112, true},
              {113, "modifierfactordistanceplanefx", 88, true},
              {112, "modifierfactordistanceradialfx", 92, false},
              {122, "modifierfactorfrompositionfx", 80, true}};
  Matrix shadow_m = matIdentity(), geometry_m = matIdentity(), later_m = matIdentity();
  shadow_m.at(0, 3) = 2.0f;
  geometry_m.at(1, 3) = -1.0f;
  later_m.at(2, 3) = 5.0f;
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
    if (row.type_index == 122) set3(*member->GetVariablesNode()->variables[1], 0.5f, 1.5f, -2.0f);

    auto written = [&member, &row] {
      std::vector<uint8_t> bytes(row.size, 0);
      EXPECT_TRUE(member->WriteBlock(bytes.data()));
      return bytes;
    };
    const std::vector<uint8_t> zeros(row.size, 0);
    FrameRenderLists lists;
    member->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    lists.items[0].callback(nullptr, shadow_m, Renderer::Shadowmap, Timestep{});
    EXPECT_EQ(testsupport::read_gpu_buffer(buffer), row.every_pass ? written() : zeros) << "after the shadow pass";
    lists.items[0].callback(nullptr, geometry_m, Renderer::Geometry, Timestep{});
    const std::vector<uint8_t> geometry_block = written();
    EXPECT_EQ(testsupport::read_gpu_buffer(buffer), geometry_block) << "after the Geometry pass";
    lists.items[0].callback(nullptr, later_m, Renderer::Shadowmap, Timestep{});
    const std::vector<uint8_t> later_block = written();
    EXPECT_EQ(testsupport::read_gpu_buffer(buffer), later_block) << "after a later pass";
    // Noise and Distance Plane follow each pass's matrix; From Position never reads it.
    EXPECT_EQ(later_block != geometry_block, row.type_index == 108 || row.type_index == 113);
  }
}

// Each noise kind against its twin at scattered positions through a moved, turned gizmo
// with a non-trivial domain scale and offset; then over 10^5 random positions, with the
// value scaled by 2.5 and offset by -0.75, every value within the kind's stated range
// [0, 1] so transformed ([-0.75, 1.75]), spread over most of it, and still the twin's.
TEST_F(GizmoFactorsOnDevice, EachNoiseKindMatchesItsTwinWithinItsRange) {
  auto* noise = Make<modifierfactornoisefx>(108, "Noise");
  set3(noise->position, 0.5f, -1.0f, 2.0f);
  set3(noise->rotation, 20.0f, -35.0f, 60.0f);
  set3(noise->domain_scale, 1.3f, 0.7f, 2.1f);
  set3(noise->domain_offset, 0.25f, -3.5f, 10.2f);
  noise->modifier_function.value[0] = ModifierFunctionOverride;
  const std::vector<ProbeElement> samples = random_elements(60, 4.0f, 7);
  std::vector<ProbeElement> many = random_elements(100000, 50.0f, 11);

  const char* kinds[] = {"Simplex", "Simplex2", "Voronoi"};
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(kinds[variant]);
    noise->type.value[0] = static_cast<float>(variant);
    noise->value_scale.value[0] = 1.0f;
    noise->value_offset.value[0] = 0.0f;
    Upload(*noise);
    std::vector<float> got = Factors(*noise, samples);
    ASSERT_EQ(got.size(), samples.size());
    float lo = 1e30f, hi = -1e30f;
    for (size_t i = 0; i < samples.size(); ++i) {
      const float twin = gizmo_reference::noise_factor(variant, Uploaded(*noise), position_of(samples[i]), 0.5f);
      EXPECT_NEAR(got[i], twin, 1e-4f) << "sample " << i;
      lo = std::min(lo, got[i]);
      hi = std::max(hi, got[i]);
    }
    EXPECT_GT(hi - lo, 0.3f) << "the samples see the noise vary";

    noise->value_scale.value[0] = 2.5f;
    noise->value_offset.value[0] = -0.75f;
    Upload(*noise);
    got = Factors(*noise, many);
    ASSERT_EQ(got.size(), many.size());
    lo = 1e30f;
    hi = -1e30f;
    size_t off_twin = 0;
    for (size_t i = 0; i < many.size(); ++i) {
      ASSERT_GE(got[i], -0.75f) << "element " << i;
      ASSERT_LE(got[i], 1.75f) << "element " << i;
      lo = std::min(lo, got[i]);
      hi = std::max(hi, got[i]);
      const float twin = gizmo_reference::noise_factor(variant, Uploaded(*noise), position_of(many[i]), 0.0f);
      if (std::fabs(got[i] - twin) > 1e-4f * 2.5f) ++off_twin;
    }
    EXPECT_EQ(off_twin, 0u);
    EXPECT_LT(lo, -0.75f + 0.15f * 2.5f) << "reaches towards the bottom of the range";
    EXPECT_GT(hi, -0.75f + 0.85f * 2.5f) << "reaches towards the top of the range";
  }
}

// Every "Modifier Function" on the noise factor: Keep leaves each incoming factor as it
// came, the others combine the noise value with it as the twin does.
TEST_F(GizmoFactorsOnDevice, EachModifierFunctionCombinesAsItsTwin) {
  auto* noise = Make<modifierfactornoisefx>(108, "Modes");
  noise->value_scale.value[0] = 0.8f;
  noise->value_offset.value[0] = 0.1f;
  const std::vector<ProbeElement> elements = random_elements(40, 3.0f, 5);
  for (int mode = 0; mode <= 4; ++mode) {
    SCOPED_TRACE(kModifierFunctionLabels[mode]);
    noise->modifier_function.value[0] = static_cast<float>(mode);
    Upload(*noise);
    const std::vector<float> got = Factors(*noise, elements);
    ASSERT_EQ(got.size(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      const float twin =
          gizmo_reference::noise_factor(0, Uploaded(*noise), position_of(elements[i]), elements[i].factor);
      EXPECT_NEAR(got[i], twin, 1e-4f) << "element " << i;
      if (mode == ModifierFunctionKeep) {
        EXPECT_EQ(got[i], elements[i].factor) << "element " << i;
      }
    }
  }
}

// The plane, moved and turned, "Range" 1.5, through a bent falloff curve: elements on both
// sides and several ranges away, with mirroring and repetition on and off, inverted and
// not; the Global scope through a model matrix. A plane at z = 0 with the identity curve
// gives the hand values: 1 on the plane, 0.5 half a range in front, 0 past one range.
TEST_F(GizmoFactorsOnDevice, DistancePlaneMatchesItsTwin) {
  auto* plane = Make<modifierfactordistanceplanefx>(113, "Plane");
  CvarCurve& curve = *plane->falloff.curve;
  const std::vector<float> identity_texels = CurveTexels(curve);
  Upload(*plane);  // the identity curve is baked for this frame
  const std::vector<ProbeElement> hand = {element_at({3, -2, 0}, 0.2f), element_at({0, 0, 0.5f}, 0.2f),
                                          element_at({1, 1, 1.5f}, 0.2f), element_at({0, 0, -0.25f}, 0.2f)};
  const std::vector<float> by_hand = Factors(*plane, hand);
  const float expected_by_hand[] = {1.0f, 0.5f, 0.0f, 1.0f};
  ASSERT_EQ(by_hand.size(), hand.size());
  for (size_t i = 0; i < hand.size(); ++i)
    EXPECT_NEAR(by_hand[i], expected_by_hand[i], 2e-3f) << "element " << i << " (half-float curve texels)";

  ++GraphFrameCounter;  // a new frame bakes the bent curve
  curveResetRows();
  curve.points = {{0.0f, 0.0f}, {0.3f, 0.6f}, {1.0f, 1.0f}};
  const std::vector<float> texels = CurveTexels(curve);
  ASSERT_NE(texels, identity_texels);
  set3(plane->position, 0.5f, 1.0f, -0.5f);
  set3(plane->rotation, 30.0f, 0.0f, -45.0f);
  plane->range.value[0] = 1.5f;
  const std::vector<ProbeElement> elements = random_elements(64, 5.0f, 3);
  Matrix model;
  matFromEulerDegrees(model, 0, 0, 90);
  model.at(0, 3) = 1.0f;

  const struct {
    float mirror, repeat, inverse, scope;
  } rows[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 0}, {1, 1, 1, 0}, {1, 0, 0, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "mirror " << row.mirror << " repeat " << row.repeat << " inverse "
                                    << row.inverse << " scope " << row.scope);
    plane->mirror_domain.value[0] = row.mirror;
    plane->repeat_domain.value[0] = row.repeat;
    plane->inverse_falloff.value[0] = row.inverse;
    plane->influence_scope.value[0] = row.scope;
    Upload(*plane);
    const std::vector<float> got = Factors(*plane, elements, model);
    ASSERT_EQ(got.size(), elements.size());
    int between = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
      const float twin = gizmo_reference::distance_plane(Uploaded(*plane), texels.data(), position_of(elements[i]),
                                                         elements[i].factor, model);
      EXPECT_NEAR(got[i], twin, 1e-4f) << "element " << i;
      if (twin > 0.01f && twin < 0.99f) ++between;
    }
    EXPECT_GT(between, 8) << "the case reaches into the falloff";
  }
}

// Values by hand, then the radial ellipsoid (radii 2, 0.5 and 1.5, moved and turned)
// through a bent curve, with each axis repeated alone, all three, and inverted; elements
// around the centre and well beyond the ellipsoid so the repetition shows.
TEST_F(GizmoFactorsOnDevice, DistanceRadialMatchesItsTwin) {
  auto* radial = Make<modifierfactordistanceradialfx>(112, "Radial");
  // By hand with the identity curve, radii 2, 0.5, 1.5 at the origin: 1 at the centre,
  // 0.5 half way out along x, 0 on the surface and beyond; repeated along z, an element
  // two radii up sits at the next centre.
  set3(radial->radius, 2.0f, 0.5f, 1.5f);
  const std::vector<ProbeElement> hand = {element_at({0, 0, 0}, 0.3f), element_at({1, 0, 0}, 0.3f),
                                          element_at({0, 0.5f, 0}, 0.3f), element_at({0, 0, 3}, 0.3f)};
  for (float repeat_z : {0.0f, 1.0f}) {
    radial->repeat_z.value[0] = repeat_z;
    Upload(*radial);
    const std::vector<float> got = Factors(*radial, hand);
    const float expected[] = {1.0f, 0.5f, 0.0f, repeat_z > 0.5f ? 1.0f : 0.0f};
    ASSERT_EQ(got.size(), hand.size());
    for (size_t i = 0; i < hand.size(); ++i)
      EXPECT_NEAR(got[i], expected[i], 2e-3f) << "element " << i << " repeat z " << repeat_z;
  }
  radial->repeat_z.value[0] = 0.0f;

  ++GraphFrameCounter;  // a new frame bakes the bent curve
  curveResetRows();
  CvarCurve& curve = *radial->falloff.curve;
  curve.points = {{0.0f, 0.0f}, {0.6f, 0.2f}, {1.0f, 1.0f}};
  const std::vector<float> texels = CurveTexels(curve);
  set3(radial->position, -0.5f, 0.25f, 1.0f);
  set3(radial->rotation, 0.0f, 50.0f, 15.0f);
  set3(radial->radius, 2.0f, 0.5f, 1.5f);
  std::vector<ProbeElement> elements = random_elements(64, 1.5f, 9, {-0.5f, 0.25f, 1.0f});
  for (const ProbeElement& far : random_elements(96, 4.0f, 10, {-0.5f, 0.25f, 1.0f})) elements.push_back(far);

  const struct {
    float x, y, z, inverse;
  } rows[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 1, 1, 0}, {0, 1, 0, 1}};
  std::vector<std::vector<float>> results;
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "repeat " << row.x << row.y << row.z << " inverse " << row.inverse);
    radial->repeat_x.value[0] = row.x;
    radial->repeat_y.value[0] = row.y;
    radial->repeat_z.value[0] = row.z;
    radial->inverse_falloff.value[0] = row.inverse;
    Upload(*radial);
    const std::vector<float> got = Factors(*radial, elements);
    ASSERT_EQ(got.size(), elements.size());
    int inside = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
      const float twin =
          gizmo_reference::distance_radial(Uploaded(*radial), texels.data(), position_of(elements[i]), 0.0f);
      EXPECT_NEAR(got[i], twin, 1e-4f) << "element " << i;
      if (twin > 0.01f && twin < 0.99f) ++inside;
    }
    EXPECT_GT(inside, 3) << "some elements lie inside an ellipsoid";
    results.push_back(got);
  }
  for (size_t k = 1; k < 4; ++k) EXPECT_NE(results[k], results[0]) << "repeating axis " << k << " changes factors";
}

// From Position through T x Rot x S: the value is the x coordinate of the carried
// position (by hand for a frame without rotation), combined per "Modifier Function".
TEST_F(GizmoFactorsOnDevice, FromPositionCarriesThePositionThroughItsFrame) {
  auto* from = Make<modifierfactorfrompositionfx>(122, "From");
  set3(from->position, 1.0f, -2.0f, 0.5f);
  set3(from->scale, 2.0f, 0.5f, 3.0f);
  from->modifier_function.value[0] = ModifierFunctionOverride;
  Upload(*from);
  EXPECT_EQ(Factors(*from, {element_at({1, 7, 9}, 0.3f), element_at({-0.25f, 0, 0}, 0.3f)}),
            (std::vector<float>{3.0f, 0.5f}))
      << "2 x + 1";

  set3(from->rotation, 10.0f, 35.0f, -20.0f);
  const std::vector<ProbeElement> elements = random_elements(40, 3.0f, 13);
  for (int mode : {ModifierFunctionKeep, ModifierFunctionOverride, ModifierFunctionAdd}) {
    SCOPED_TRACE(kModifierFunctionLabels[mode]);
    from->modifier_function.value[0] = static_cast<float>(mode);
    Upload(*from);
    const std::vector<float> got = Factors(*from, elements);
    ASSERT_EQ(got.size(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i)
      EXPECT_NEAR(got[i],
                  gizmo_reference::from_position(Uploaded(*from), position_of(elements[i]), elements[i].factor),
                  1e-4f)
          << "element " << i;
  }
}

// A "Range" of 0 and "Radius" axes of 0 make singular gizmos: every factor the device
// computes stays finite and matches the twin.
TEST_F(GizmoFactorsOnDevice, SingularGizmosGiveFiniteFactors) {
  auto* plane = Make<modifierfactordistanceplanefx>(113, "Flat");
  auto* radial = Make<modifierfactordistanceradialfx>(112, "Squashed");
  const std::vector<float> texels = CurveTexels(*plane->falloff.curve);
  const std::vector<ProbeElement> elements = random_elements(32, 3.0f, 17);
  const struct {
    ModifierFactorComponent* member;
    std::array<float, 3> scale;
    bool repeat;
  } rows[] = {{plane, {0, 1, 1}, false}, {plane, {0, 0, 0}, true}, {radial, {0, 1, 1}, false},
              {radial, {1, 0, 2}, true}, {radial, {0, 0, 0}, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.member->name << " " << row.scale[0] << "," << row.scale[1] << ","
                                    << row.scale[2]);
    if (row.member == plane) {
      set3(plane->range, row.scale[0], row.scale[1], row.scale[2]);
      set3(plane->rotation, 0, 30, 0);
      plane->repeat_domain.value[0] = row.repeat ? 1.0f : 0.0f;
    } else {
      set3(radial->radius, row.scale[0], row.scale[1], row.scale[2]);
      set3(radial->rotation, 0, 0, 30);
      radial->repeat_x.value[0] = radial->repeat_y.value[0] = row.repeat ? 1.0f : 0.0f;
    }
    Upload(*row.member);
    const std::vector<float> got = Factors(*row.member, elements);
    ASSERT_EQ(got.size(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      ASSERT_TRUE(std::isfinite(got[i])) << "element " << i;
      const float twin =
          row.member == plane
              ? gizmo_reference::distance_plane(Uploaded(*plane), texels.data(), position_of(elements[i]), 1.0f)
              : gizmo_reference::distance_radial(Uploaded(*radial), texels.data(), position_of(elements[i]), 1.0f);
      EXPECT_NEAR(got[i], twin, 1e-4f) << "element " << i;
    }
  }
}

}  // namespace gizmo_factors_gpu
