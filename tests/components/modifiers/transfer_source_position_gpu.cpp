// The transfer, index, property and position-source factors on lavapipe with validation
// on:
// - when each uploads (at once in Process, or at every call of its render item) and the
//   buffers' sizes and names;
// - the GLSL structures against the C++ writers' offsets, by reflection;
// - how a consumer names them (the use-position members take no index);
// - what their code computes through the modifier probe against the C++ twins: Curve
//   Transfer with the default and a bent curve, the three waves with and without
//   Modulate, Instance ID and Hash with their shaping, Shift and Quantize per axis, the
//   colour, custom and particle values, and the use-position members in each stage.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/framework/modifier_injection.h"
#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/modifier_components.h"
#include "components/modifiers/position_factors.h"
#include "components/modifiers/source_factors.h"
#include "components/modifiers/transfer_factors.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/image/image.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/modifier_probe.h"
#include "support/shader_block_layout.h"
#include "transfer_source_position_cases.h"
#include "transfer_source_position_reference.h"

// Named: the family's test files compile as one unit.
namespace transfer_source_position_gpu {

using arithmetic::Words;
using testsupport::ProbeElement;
using testsupport::ProbeResult;
using testsupport::ProbeStage;
using transfer_source_position::FactorCase;

const std::vector<float> kFactors = {-1.3f, -0.5f, 0.0f, 0.1f, 0.2f, 0.3f, 0.45f, 0.6f, 0.8f, 1.0f, 1.7f, 2.35f};

class MoreFactorsOnDevice : public testsupport::ModifierProbeTest {
 protected:
  void SetUp() override {
    ModifierProbeTest::SetUp();
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    modifier_components_init();
    curveResetRows();
  }
  void TearDown() override {
    for (int row : transfer_source_position::kRows) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();  // the components and their buffers go first
    cvar_tree_reset_for_tests();
    curveResetRows();
    ModifierProbeTest::TearDown();
  }

  template <typename T = ModifierFactorComponent>
  T* Make(int32_t type_index, const std::string& name, bool applied = true) {
    EngineComponent* made = ComponentTypeRegistry[type_index].factory(name);
    CurrentRoot->AddComponent(made);
    T* member = dynamic_cast<T*>(made);
    if (member && applied) member->ApplyVariables();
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

  // One frame: every member processed, then every item called once (a pass stage), then
  // the chain run over the elements.
  std::vector<ProbeResult> Run(const std::vector<ModifierFactorComponent*>& chain,
                               const std::vector<ProbeElement>& elements, ProbeStage stage = ProbeStage::Compute,
                               const Matrix& model = matIdentity(), const Matrix& instance = matIdentity()) {
    FrameRenderLists lists;
    for (ModifierFactorComponent* member : chain) member->Process(&lists, Timestep{});
    for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Deferred, Timestep{});
    return RunProbe(Chain(chain), elements, model, instance, stage);
  }

  std::vector<float> Factors(const std::vector<ModifierFactorComponent*>& chain,
                             const std::vector<ProbeElement>& elements) {
    std::vector<float> out;
    for (const ProbeResult& r : Run(chain, elements)) out.push_back(r.factor);
    return out;
  }

  static std::vector<ProbeElement> WithFactors(const std::vector<float>& factors) {
    return ElementsWithFactors(factors);
  }
};

Words block_of(ModifierFactorComponent& member) {
  std::vector<uint8_t> bytes(member.shape().block_size, 0);
  EXPECT_TRUE(member.WriteBlock(bytes.data()));
  return arithmetic::words_of_bytes(bytes.data(), member.shape().block_size);
}

// Buffers as each member's shape says; the at-once members' Process uploads and their
// callback changes nothing; the per-pass members' Process uploads nothing (the buffer
// holds zeros until the first call) and every call uploads the values current then.
TEST_F(MoreFactorsOnDevice, EachMemberUploadsWhenItsShapeSays) {
  for (const FactorCase& fc : transfer_source_position::cases()) {
    const arithmetic::MemberCase& c = fc.member;
    SCOPED_TRACE(c.type_name);
    auto* member = Make(c.type_index, "N", false);
    ASSERT_NE(member, nullptr);
    GpuBuffer* buffer = member->params_buffer();
    if (c.block_size == 0) {
      EXPECT_EQ(buffer, nullptr);
      continue;
    }
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size, c.block_size);
    EXPECT_EQ(gpubufferFindAllocation(buffer->id)->name, std::string(c.class_name) + "/N");
    EXPECT_EQ(member->snippet().params_buffer, nullptr);
    member->ApplyVariables();
    EXPECT_EQ(member->snippet().params_buffer, buffer);

    const Words zeros(c.block_size / 4, 0);
    FrameRenderLists lists;
    member->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    const Words processed = block_of(*member);
    EXPECT_EQ(testsupport::read_gpu_words(buffer), fc.per_pass ? zeros : processed);

    for (int call = 1; call <= 2; ++call) {
      SCOPED_TRACE(call);
      for (Cvar* v : member->GetVariablesNode()->variables) v->value[0] = static_cast<float>(call + 1);
      lists.items[0].callback(nullptr, matIdentity(), call == 1 ? Renderer::Geometry : Renderer::Shadowmap,
                              Timestep{});
      const Words current = block_of(*member);
      ASSERT_NE(current, processed);
      EXPECT_EQ(testsupport::read_gpu_words(buffer), fc.per_pass ? current : processed);
    }
  }
}

// Each structure's fields sit where the component writes them.
TEST_F(MoreFactorsOnDevice, StructuresMatchTheWrittenOffsets) {
  const struct {
    int32_t type_index;
    std::vector<std::pair<const char*, uint32_t>> fields;
  } rows[] = {
      {111, {{"curve_row", 0}, {"input_min", 4}, {"input_max", 8}, {"output_amplitude", 12}, {"output_base", 16}}},
      {110,
       {{"wave_type", 0}, {"modulate", 4}, {"frequency", 8}, {"phase_shift", 12}, {"amplitude", 16},
        {"base_value", 20}}},
      {114, {{"modifier_function", 0}, {"multiplier", 4}, {"range", 8}, {"base", 12}}},
      {115, {{"modifier_function", 0}, {"multiplier", 4}, {"range", 8}, {"base", 12}}},
      {117, {{"offset", 0}, {"shift_x", 12}, {"shift_y", 16}, {"shift_z", 20}}},
      {116, {{"grid_step", 0}, {"offset", 16}, {"quantize_x", 28}, {"quantize_y", 32}, {"quantize_z", 36}}},
      {121, {{"color_factor", 0}, {"modifier_function", 16}}},
      {120, {{"modifier_function", 0}, {"custom_channel", 4}}},
      {129, {{"property", 0}, {"modifier_function", 4}, {"multiplier", 8}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type_index);
    ModifierFactorComponent* member = Make(row.type_index, "S" + std::to_string(row.type_index));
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

// The use-position members have no buffer: between buffered factors they take no index
// and add no binding, and their texts go in as they are.
TEST_F(MoreFactorsOnDevice, UsePositionMembersTakeNoInstanceName) {
  auto* shift = Make(117, "Shift");
  auto* local = Make(126, "Local");
  auto* quantize = Make(116, "Quantize");
  auto* world = Make(125, "World");
  auto* hash = Make(115, "Hash");
  const ModifierCodeBlock block = Chain({shift, local, quantize, world, hash});
  ASSERT_EQ(block.bindings.size(), 3u);
  EXPECT_EQ(block.bindings.at("VM0").Buffer(), shift->params_buffer());
  EXPECT_EQ(block.bindings.at("VM1").Buffer(), quantize->params_buffer());
  EXPECT_EQ(block.bindings.at("VM2").Buffer(), hash->params_buffer());
  const size_t at_shift = block.transform.find("modifier_factor_shift_position(VM0_params");
  const size_t at_local = block.transform.find(local->snippet().callCode);
  const size_t at_quantize = block.transform.find("modifier_factor_quantize_position(VM1_params");
  const size_t at_world = block.transform.find(world->snippet().callCode);
  const size_t at_hash = block.transform.find("modifier_factor_hash(VM2_params");
  EXPECT_TRUE(at_shift < at_local && at_local < at_quantize && at_quantize < at_world && at_world < at_hash &&
              at_hash != std::string::npos)
      << block.transform;
  EXPECT_EQ(Run({shift, local, quantize, world, hash}, WithFactors({0.5f})).size(), 1u) << "the chain builds";
}

// The default curve and ranges leave factors in [0, 1] unchanged (to half precision) and
// clamp the others to the curve's ends; a bent curve with edited ranges, amplitude and
// base follows the twin over the baked row; a degenerate input range is a step.
TEST_F(MoreFactorsOnDevice, CurveTransferFollowsItsBakedCurve) {
  auto* curve = Make<modifierfactorcurvetransferfx>(111, "Curve");
  const std::vector<float> inside = {0.0f, 0.05f, 0.2f, 0.37f, 0.5f, 0.81f, 0.999f, 1.0f};
  const std::vector<float> identity = Factors({curve}, WithFactors(inside));
  ASSERT_EQ(identity.size(), inside.size());
  for (size_t i = 0; i < inside.size(); ++i) EXPECT_NEAR(identity[i], inside[i], 1e-3f) << inside[i];
  EXPECT_EQ(Factors({curve}, WithFactors({-2.0f, 3.0f})), (std::vector<float>{0.0f, 1.0f}));

  ASSERT_NE(curve->curve.curve, nullptr);
  curve->curve.curve->points = {{0.0f, 0.2f}, {0.3f, 0.9f}, {0.7f, -0.4f}, {1.0f, 0.5f}};
  curve->curve.curve->interpolation = 2;  // cubic: no straight pieces
  const struct {
    float input_min, input_max, amplitude, base;
  } rows[] = {{0.0f, 1.0f, 1.0f, 0.0f}, {0.25f, 0.75f, -2.0f, 0.5f}, {0.6f, 0.6f, 1.5f, 0.1f},
              {0.8f, 0.2f, 1.0f, 0.0f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.input_min) + " " + std::to_string(row.input_max));
    curve->input_min.value[0] = row.input_min;
    curve->input_max.value[0] = row.input_max;
    curve->output_amplitude.value[0] = row.amplitude;
    curve->output_base.value[0] = row.base;
    curveResetRows();
    const std::vector<float> got = Factors({curve}, WithFactors(kFactors));
    ASSERT_EQ(got.size(), kFactors.size());
    uint16_t halves[kCurveTextureWidth];
    curveBakeRow(*curve->curve.curve, halves);
    float texels[kCurveTextureWidth];
    for (int i = 0; i < kCurveTextureWidth; ++i) texels[i] = imgHalfToFloat(halves[i]);
    for (size_t i = 0; i < kFactors.size(); ++i) {
      const float expected = reference::curve_transfer(kFactors[i], curve->curve_row(), texels, row.input_min,
                                                       row.input_max, row.amplitude, row.base);
      EXPECT_NEAR(got[i], expected, 1e-5f) << "factor " << kFactors[i];
    }
  }
  // Not the identity: the bent curve at 0.3 is near its key 0.9.
  curve->input_min.value[0] = 0.0f;
  curve->input_max.value[0] = 1.0f;
  curve->output_amplitude.value[0] = 1.0f;
  curve->output_base.value[0] = 0.0f;
  EXPECT_NEAR(Factors({curve}, WithFactors({0.3f})).at(0), 0.9f, 1e-2f);
}

// Two Curve Transfers of one frame read their own rows, and an edit shows in the next
// frame without anything else done.
TEST_F(MoreFactorsOnDevice, TwoCurveTransfersOfOneFrameReadTheirOwnRows) {
  auto* rising = Make<modifierfactorcurvetransferfx>(111, "Rising");
  auto* falling = Make<modifierfactorcurvetransferfx>(111, "Falling");
  falling->curve.curve->points = {{0.0f, 1.0f}, {1.0f, 0.0f}};
  auto* set = Make<modifierfactorsetfx>(123, "Set");  // the factor 0.25 into both
  set->value.value[0] = 0.25f;
  // rising(0.25) then falling(rising): 1 - 0.25.
  EXPECT_NEAR(Factors({set, rising, falling}, WithFactors({0.0f})).at(0), 0.75f, 1e-3f);
  EXPECT_NE(block_of(*rising)[0], block_of(*falling)[0]);

  curveResetRows();  // the next project frame
  rising->curve.curve->points[1].y = 0.5f;
  EXPECT_NEAR(Factors({set, rising, falling}, WithFactors({0.0f})).at(0), 1.0f - 0.125f, 1e-3f);
}

// The three waves (and an out-of-list type, which is the sine), with and without
// Modulate, for the defaults and for edited frequency, phase, amplitude and base.
TEST_F(MoreFactorsOnDevice, WaveTransferShapesTheFactor) {
  auto* wave = Make<modifierfactorwavetransferfx>(110, "Wave");
  const struct {
    float frequency, phase, amplitude, base;
  } settings[] = {{1.0f, 0.0f, 1.0f, 0.0f}, {2.5f, 0.3f, -2.0f, 0.5f}};
  for (int32_t type : {0, 1, 2, -4}) {
    for (int32_t modulate : {0, 1}) {
      for (const auto& s : settings) {
        SCOPED_TRACE("type " + std::to_string(type) + " modulate " + std::to_string(modulate) + " frequency " +
                     std::to_string(s.frequency));
        wave->wave_type.value[0] = static_cast<float>(type);
        wave->modulate.value[0] = static_cast<float>(modulate);
        wave->frequency.value[0] = s.frequency;
        wave->phase_shift.value[0] = s.phase;
        wave->amplitude.value[0] = s.amplitude;
        wave->base_value.value[0] = s.base;
        const std::vector<float> got = Factors({wave}, WithFactors(kFactors));
        ASSERT_EQ(got.size(), kFactors.size());
        const bool sine = type != 1 && type != 2;
        for (size_t i = 0; i < kFactors.size(); ++i) {
          const float expected =
              reference::wave_transfer(kFactors[i], type, modulate, s.frequency, s.phase, s.amplitude, s.base);
          EXPECT_NEAR(got[i], expected, sine ? 1e-4f : 0.0f) << "factor " << kFactors[i];
        }
      }
    }
  }
  // Spot checks the twin must agree with: a quarter cycle is the top of every wave, the
  // triangle is at its middle after half a cycle, the square low in its second half.
  EXPECT_NEAR(reference::wave_transfer(0.25f, 0, 0, 1, 0, 1, 0), 1.0f, 1e-6f);
  EXPECT_EQ(reference::wave_transfer(0.25f, 1, 0, 1, 0, 1, 0), 1.0f);
  EXPECT_EQ(reference::wave_transfer(0.5f, 1, 0, 1, 0, 1, 0), 0.5f);
  EXPECT_EQ(reference::wave_transfer(0.75f, 2, 0, 1, 0, 1, 0), 0.0f);
  EXPECT_EQ(reference::wave_transfer(0.5f, 2, 1, 1, 0.6f, 2, 0.25f), 0.5f * 2.0f + 0.25f);
}

std::vector<ProbeElement> elements_with_ids(int count, float factor) {
  std::vector<ProbeElement> elements(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    elements[static_cast<size_t>(i)].instance_id = i;
    elements[static_cast<size_t>(i)].element_id = i;
    elements[static_cast<size_t>(i)].factor = factor;
  }
  return elements;
}

// Instance ID over ids 0 to 9: Multiplier 3, Range 4, Base 1 gives 1, 4, 3, 2, 1, ...;
// a Range of 0, below 0 or NaN gives Base; every mode meets the incoming factor.
TEST_F(MoreFactorsOnDevice, InstanceIdShapesTheInstanceIndex) {
  auto* id = Make<modifierfactorinstanceidfx>(114, "Id");
  const std::vector<ProbeElement> elements = elements_with_ids(10, 0.5f);
  id->modifier_function.value[0] = 1.0f;  // Override
  id->multiplier.value[0] = 3.0f;
  id->range.value[0] = 4.0f;
  id->base.value[0] = 1.0f;
  EXPECT_EQ(Factors({id}, elements), (std::vector<float>{1, 4, 3, 2, 1, 4, 3, 2, 1, 4}));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    int32_t mode;
    float multiplier, range, base;
  } rows[] = {{1, 3, 0, 1},     {1, 3, -2, 0.5f}, {1, 3, nan, 2},   {0, 3, 4, 1},     {2, 0.5f, 1.5f, -1},
              {3, 2.5f, 7, 0},  {4, 1, 3, 0.25f}, {1, 0, 4, 1},     {1, 1.25f, 2.5f, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode) + " multiplier " + std::to_string(row.multiplier) + " range " +
                 std::to_string(row.range));
    id->modifier_function.value[0] = static_cast<float>(row.mode);
    id->multiplier.value[0] = row.multiplier;
    id->range.value[0] = row.range;
    id->base.value[0] = row.base;
    const std::vector<float> got = Factors({id}, elements);
    ASSERT_EQ(got.size(), elements.size());
    for (int i = 0; i < 10; ++i)
      EXPECT_NEAR(got[static_cast<size_t>(i)],
                  reference::instance_id(i, row.mode, row.multiplier, row.range, row.base, 0.5f), 1e-6f)
          << "instance " << i;
  }
}

// Hash: the same value for the same element in every run, in [0, 1) with the defaults
// (Override), spread over the elements, and shaped like Instance ID.
TEST_F(MoreFactorsOnDevice, HashIsDeterministicAndWithinItsRange) {
  auto* hash = Make<modifierfactorhashfx>(115, "Hash");
  hash->modifier_function.value[0] = 1.0f;
  const std::vector<ProbeElement> elements = elements_with_ids(48, 0.5f);
  const std::vector<float> first = Factors({hash}, elements);
  ASSERT_EQ(first.size(), elements.size());
  EXPECT_EQ(Factors({hash}, elements), first);
  std::set<float> distinct;
  for (int i = 0; i < 48; ++i) {
    const float v = first[static_cast<size_t>(i)];
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
    EXPECT_EQ(v, reference::hash_factor(i, 1, 1, 1, 0, 0.5f)) << "element " << i;
    distinct.insert(v);
  }
  EXPECT_GT(distinct.size(), 45u);

  hash->modifier_function.value[0] = 2.0f;
  hash->multiplier.value[0] = 5.0f;
  hash->range.value[0] = 2.0f;
  hash->base.value[0] = -1.0f;
  const std::vector<float> shaped = Factors({hash}, elements);
  ASSERT_EQ(shaped.size(), elements.size());
  for (int i = 0; i < 48; ++i)
    EXPECT_NEAR(shaped[static_cast<size_t>(i)], reference::hash_factor(i, 2, 5, 2, -1, 0.5f), 1e-6f) << i;
  hash->range.value[0] = 0.0f;
  EXPECT_EQ(Factors({hash}, elements_with_ids(2, 0.5f)), (std::vector<float>{-0.5f, -0.5f}));
}

std::vector<ProbeElement> elements_at(const std::vector<std::array<float, 3>>& points) {
  std::vector<ProbeElement> elements(points.size());
  for (size_t i = 0; i < points.size(); ++i)
    for (int k = 0; k < 3; ++k) elements[i].position[k] = points[i][k];
  return elements;
}

const std::vector<std::array<float, 3>> kPoints = {
    {0.0f, 0.0f, 0.0f}, {1.3f, -2.7f, 0.61f}, {-0.49f, 3.26f, -5.1f}, {7.9f, 0.11f, 2.2f}, {-3.3f, -0.74f, 9.4f}};

// Shift Position adds the offset on exactly the axes whose flag is on; Quantize Position
// snaps those axes to the nearest grid point (a zero, NaN or infinite Step leaves its
// axis). The factor is untouched.
TEST_F(MoreFactorsOnDevice, ShiftAndQuantizeActOnTheFlaggedAxes) {
  auto* shift = Make<modifierfactorshiftpositionfx>(117, "Shift");
  auto* quantize = Make<modifierfactorquantizepositionfx>(116, "Quantize");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<ProbeElement> elements = elements_at(kPoints);
  const int32_t flag_rows[][3] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {0, 1, 1}};
  const float offset[3] = {1.5f, -2.0f, nan};  // NaN on z: only an axis that is on may see it
  const struct {
    float step[3], offset[3];
  } grids[] = {{{0.5f, 1.0f, 2.0f}, {0.1f, 0.0f, -0.3f}}, {{0.0f, -0.75f, nan}, {0.0f, 0.2f, 0.0f}},
               {{inf, 0.3f, 1.0f}, {0.0f, 0.0f, 0.5f}}};
  for (const auto& flags : flag_rows) {
    SCOPED_TRACE(std::to_string(flags[0]) + std::to_string(flags[1]) + std::to_string(flags[2]));
    for (int k = 0; k < 3; ++k) {
      shift->offset.value[k] = offset[k];
      shift->shift[k].value[0] = static_cast<float>(flags[k]);
      quantize->quantize[k].value[0] = static_cast<float>(flags[k]);
    }
    const std::vector<ProbeResult> shifted = Run({shift}, elements);
    ASSERT_EQ(shifted.size(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      for (int k = 0; k < 3; ++k) {
        const float expected = reference::shift_axis(flags[k], kPoints[i][k], offset[k]);
        if (std::isnan(expected))
          EXPECT_TRUE(std::isnan(shifted[i].position[k])) << "point " << i << " axis " << k;
        else
          EXPECT_EQ(shifted[i].position[k], expected) << "point " << i << " axis " << k;
      }
      EXPECT_EQ(shifted[i].factor, 1.0f);
    }
    for (const auto& grid : grids) {
      for (int k = 0; k < 3; ++k) {
        quantize->step.value[k] = grid.step[k];
        quantize->offset.value[k] = grid.offset[k];
      }
      const std::vector<ProbeResult> snapped = Run({quantize}, elements);
      ASSERT_EQ(snapped.size(), elements.size());
      for (size_t i = 0; i < elements.size(); ++i)
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(snapped[i].position[k],
                      reference::quantize_axis(flags[k], kPoints[i][k], grid.step[k], grid.offset[k]), 1e-5f)
              << "point " << i << " axis " << k << " step " << grid.step[k];
    }
  }
  // Spot checks: 1.3 on a grid of 0.5 from 0.1 is 1.1; -2.7 on a grid of 1 is -3.
  EXPECT_NEAR(reference::quantize_axis(1, 1.3f, 0.5f, 0.1f), 1.1f, 1e-6f);
  EXPECT_EQ(reference::quantize_axis(1, -2.7f, 1.0f, 0.0f), -3.0f);
  EXPECT_EQ(reference::quantize_axis(1, -2.7f, 0.0f, 0.0f), -2.7f);
}

// From Color with the default and all-zero weights, From Custom, and Particle Property
// for each property, each meeting the incoming factor by its mode (Keep, the default,
// leaves it).
TEST_F(MoreFactorsOnDevice, PropertyFactorsReadTheElement) {
  auto* color = Make<modifierfactorfromcolorfx>(121, "Color");
  auto* custom = Make<modifierfactorfromcustomfx>(120, "Custom");
  auto* particle = Make<modifierfactorfromparticlepropertyfx>(129, "Particle");
  std::vector<ProbeElement> elements(4);
  const float colors[4][4] = {{1, 0, 0, 1}, {0.2f, 0.4f, 0.6f, 0.5f}, {0, 0, 0, 0}, {0.9f, 0.9f, 0.1f, 1}};
  const float customs[4] = {0.75f, -2.5f, 0.0f, 13.0f};
  for (size_t i = 0; i < 4; ++i) {
    std::memcpy(elements[i].color, colors[i], sizeof(colors[i]));
    std::memcpy(&elements[i].custom0, &customs[i], 4);
    elements[i].particle_age = 0.5f + static_cast<float>(i);
    elements[i].particle_lifetime = 4.0f;
    elements[i].particle_generation = static_cast<int32_t>(i * 3);
    elements[i].factor = 0.4f;
  }
  const float default_weights[4] = {0.33f, 0.33f, 0.33f, 0.0f};
  const float zero_weights[4] = {0, 0, 0, 0};
  const float odd_weights[4] = {1.0f, -0.5f, 0.25f, 2.0f};
  for (int32_t mode : {0, 1, 2, 3, 4}) {
    for (const float* weights : {default_weights, zero_weights, odd_weights}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " weight r " + std::to_string(weights[0]));
      color->modifier_function.value[0] = static_cast<float>(mode);
      for (int k = 0; k < 4; ++k) color->color_factor.value[k] = weights[k];
      const std::vector<float> got = Factors({color}, elements);
      ASSERT_EQ(got.size(), elements.size());
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], reference::from_color(colors[i], weights, mode, 0.4f)) << i;
    }
    custom->modifier_function.value[0] = static_cast<float>(mode);
    const std::vector<float> got = Factors({custom}, elements);
    ASSERT_EQ(got.size(), elements.size());
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], reference::combine(mode, 0.4f, customs[i])) << "custom " << i;
    for (int32_t property : {0, 1, 2, 5}) {
      SCOPED_TRACE("property " + std::to_string(property));
      particle->modifier_function.value[0] = static_cast<float>(mode);
      particle->property.value[0] = static_cast<float>(property);
      particle->multiplier.value[0] = 25.0f;  // past the slider: as it is
      const std::vector<float> p = Factors({particle}, elements);
      ASSERT_EQ(p.size(), elements.size());
      for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(p[i], reference::particle_property(property, elements[i].particle_age, 4.0f,
                                                     elements[i].particle_generation, 25.0f, mode, 0.4f))
            << "particle " << i;
    }
  }
  // Spot checks the twins must agree with: about the mean of the channels; remaining life.
  EXPECT_NEAR(reference::from_color(colors[1], default_weights, 1, 0.0f), 0.33f * 1.2f, 1e-6f);
  EXPECT_EQ(reference::particle_property(1, 1.5f, 4.0f, 0, 2.0f, 1, 0.0f), 5.0f);
}

// World position of p through instance x model (the probe's camera sits at the origin).
std::array<float, 3> world_of(const std::array<float, 3>& p, const Matrix& model, const Matrix& instance) {
  auto apply = [](const Matrix& m, const std::array<float, 3>& v) {
    std::array<float, 3> out{};
    for (int r = 0; r < 3; ++r) out[r] = m.at(r, 0) * v[0] + m.at(r, 1) * v[1] + m.at(r, 2) * v[2] + m.at(r, 3);
    return out;
  };
  return apply(instance, apply(model, p));
}

// Use Local and Use World Position behind a Shift of the seeded position: in the vertex
// and fragment variants they set the element's local or world position; in a plain
// compute program their code is empty and the shifted seed stays.
TEST_F(MoreFactorsOnDevice, UsePositionMembersSetThePositionPerStage) {
  auto* shift = Make<modifierfactorshiftpositionfx>(117, "Shift");
  auto* local = Make(126, "Local");
  auto* world = Make(125, "World");
  shift->offset.value[0] = 10.0f;
  Matrix model = matIdentity();
  model.at(0, 0) = 2.0f;
  model.at(1, 3) = 10.0f;
  Matrix instance = matIdentity();
  instance.at(2, 3) = -4.0f;
  const std::vector<ProbeElement> elements = elements_at(kPoints);
  for (ModifierFactorComponent* member : {local, world}) {
    for (ProbeStage stage : {ProbeStage::Vertex, ProbeStage::Fragment, ProbeStage::Compute}) {
      SCOPED_TRACE(std::string(member->shape().class_name) + " stage " + std::to_string(static_cast<int>(stage)));
      const std::vector<ProbeResult> got = Run({shift, member}, elements, stage, model, instance);
      ASSERT_EQ(got.size(), elements.size());
      for (size_t i = 0; i < elements.size(); ++i) {
        std::array<float, 3> expected = kPoints[i];
        if (stage == ProbeStage::Compute)
          expected[0] += 10.0f;
        else if (member == world)
          expected = world_of(kPoints[i], model, instance);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[i].position[k], expected[k], 1e-5f) << "point " << i << " axis " << k;
        EXPECT_EQ(got[i].factor, 1.0f);
      }
    }
  }
}

}  // namespace transfer_source_position_gpu
