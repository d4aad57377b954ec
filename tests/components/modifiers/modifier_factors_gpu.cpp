// The arithmetic factors on lavapipe with validation on: their blocks after Process on
// the device, how a consumer names and binds them, and what their code computes through
// the modifier probe against the C++ references (exact: the includes' arithmetic is
// precise), with the shared helpers (combine, curves) and an emitter's evaluation
// function that hands its factors cs_transforms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "arithmetic_cases.h"
#include "components/framework/modifier_injection.h"
#include "components/framework/particle_templates.h"
#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/modifier_components.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/image/image.h"
#include "engine/api/command_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "factor_reference.h"
#include "support/modifier_probe.h"
#include "support/block_layout_check.h"

namespace {

using arithmetic::Words;
using testsupport::ProbeElement;
using testsupport::ProbeResult;

// These are indexes into ComponentTypeRegistry. TearDown clears the factory of each row listed
// here, so a row the tests start to use has to be added, or its factory outlives the fixture.
constexpr int kArithmeticRows[] = {106, 107, 109, 118, 123, 124};
// The values fall below, on, inside and above the default 0 to 1 range. Some also sit on edges of
// the edited rows: -0.5 is the Min of the edited Wrap, and 0.25 is the step of the Range Remap
// whose input ends coincide, so it must take the upper side.
const std::vector<float> kIncoming = {-2.0f, -0.5f, 0.0f, 0.25f, 1.0f, 3.7f};

// A test makes members with Make, edits their variables and calls RunChain, which uploads the
// blocks, collects the code and runs the probe. Tests of a shader include use TestSnippet and
// RunSnippet instead, with no component at all. Components belong to the current project;
// hand-made buffers and snippets belong to the fixture.
class ArithmeticFactorsOnDevice : public testsupport::ModifierProbeTest {
 protected:
  // The base set-up comes first because the tests need its device. The variable tree and the
  // project contexts are emptied before project p is made, so names and components of an earlier
  // test cannot meet those of this one, and Make needs a current project to add to.
  void SetUp() override {
    ModifierProbeTest::SetUp();
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    modifier_components_init();
  }
  // This undoes SetUp from the inside out: whatever holds a GPU buffer goes before
  // ModifierProbeTest::TearDown, which comes last.
  void TearDown() override {
    for (GpuBuffer* buffer : extra_buffers_) gpubufferRelease(buffer);
    for (int row : kArithmeticRows) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();  // the components and their buffers go first
    cvar_tree_reset_for_tests();
    ModifierProbeTest::TearDown();
  }

  // The component joins CurrentRoot before the cast is checked, so the project holds it even when
  // the row makes something other than T and the result is null. With applied false the variables
  // are left unapplied, and the snippet then carries no params buffer; two tests depend on that
  // state.
  template <typename T = ModifierFactorComponent>
  T* Make(int32_t type_index, const std::string& name, bool applied = true) {
    EngineComponent* made = ComponentTypeRegistry[type_index].factory(name);
    CurrentRoot->AddComponent(made);
    T* member = dynamic_cast<T*>(made);
    if (member && applied) member->ApplyVariables();
    return member;
  }

  // The chain of the members' outputs as a consumer with factor-only inputs collects it.
  static ModifierCodeBlock Collect(const std::vector<ModifierFactorComponent*>& chain) {
    // The order of the chain is the order of the links, and so the order of the calls in the
    // collected code.
    std::vector<const OutputPin*> outputs;
    for (ModifierFactorComponent* member : chain) outputs.push_back(member->output());
    ModifierCodeBlock block;
    collect_modifier_factor_code(testsupport::probe_links(outputs), 0, block);
    // This has to be EXPECT: a fatal ASSERT returns nothing and does not compile in a function
    // that returns a value.
    EXPECT_FALSE(block.error) << block.error_text;
    return block;
  }

  // Every member processed (its block uploaded), then the chain run over the factors.
  std::vector<float> RunChain(const std::vector<ModifierFactorComponent*>& chain, const std::vector<float>& factors) {
    FrameRenderLists lists;
    // Process writes the variables as they stand now, so a test may change a value after Make and
    // call RunChain again without ApplyVariables. The render items it pushes into the local lists
    // are dropped unused.
    for (ModifierFactorComponent* member : chain) member->Process(&lists, Timestep{});
    const std::vector<ProbeResult> results = RunProbe(Collect(chain), ElementsWithFactors(factors));
    std::vector<float> out;
    for (const ProbeResult& r : results) out.push_back(r.factor);
    return out;
  }

  // A test snippet: its own block of floats and ints, its own texts.
  ModifierSnippet* TestSnippet(const std::string& name, const std::string& params, const std::string& call,
                               const std::vector<uint32_t>& block) {
    // The texts carry a {Name} placeholder that the collection replaces with the buffer's name,
    // VM0 for the first. The words of the block must follow the std140 layout the params text
    // declares: an int and a float are two words, at bytes 0 and 4, which makes an 8-byte buffer.
    auto snippet = std::make_unique<ModifierSnippet>(PinTypeModifierFactor, name);
    snippet->paramsCode = params;
    snippet->callCode = call;
    GpuBuffer* buffer = gpubufferCreate(name, block.size() * 4);
    gpubufferUploadNow(buffer, 0, buffer->size, block.data());
    // The fixture takes the buffer over here and releases it in TearDown; the snippet only points
    // to it.
    extra_buffers_.push_back(buffer);
    snippet->params_buffer = buffer;
    snippets_.push_back(std::move(snippet));
    // The local pointer is empty after the move, so the address comes from the vector. It stays
    // good when the vector grows, since only the owning pointers move, not the snippets.
    return snippets_.back().get();
  }
  // No Process is needed here, because TestSnippet has uploaded the block already.
  std::vector<float> RunSnippet(ModifierSnippet* snippet, const std::vector<float>& factors) {
    ModifierCodeBlock block;
    collect_modifier_factor_code({ModifierLink{PinTypeModifierFactor, snippet, "mf"}}, 0, block);
    std::vector<float> out;
    for (const ProbeResult& r : RunProbe(block, ElementsWithFactors(factors))) out.push_back(r.factor);
    return out;
  }

  // Owned raw pointers, released in TearDown. A test that creates a buffer of its own adds it
  // here.
  std::vector<GpuBuffer*> extra_buffers_;
  std::vector<std::unique_ptr<ModifierSnippet>> snippets_;
};

// After Process the buffer's CPU copy and its GPU side hold the block, for the defaults
// and for edited values; the buffer has the member's size, and the snippet carries it
// only once the variables were applied.
TEST_F(ArithmeticFactorsOnDevice, ProcessUploadsTheWholeBlock) {
  // Each member goes through its states in order: made, applied, processed with defaults, edited,
  // processed again. The order matters, because the first check on the snippet holds only before
  // ApplyVariables.
  for (const arithmetic::MemberCase& c : arithmetic::members()) {
    SCOPED_TRACE(c.type_name);
    auto* member = Make(c.type_index, "N", false);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->snippet().params_buffer, nullptr);
    GpuBuffer* buffer = member->params_buffer();
    // A member whose block is empty has no buffer either before or after its variables are
    // applied, and there are no words to compare, so the loop moves on.
    if (c.block_size == 0) {
      EXPECT_EQ(buffer, nullptr);
      member->ApplyVariables();
      EXPECT_EQ(member->snippet().params_buffer, nullptr);
      continue;
    }
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size, c.block_size);
    // The allocation bears the class name, a slash and the component's name, the same form as the
    // snippet's name.
    EXPECT_EQ(gpubufferFindAllocation(buffer->id)->name, std::string(c.class_name) + "/N");
    member->ApplyVariables();
    EXPECT_EQ(member->snippet().params_buffer, buffer);

    FrameRenderLists lists;
    member->Process(&lists, Timestep{});
    // The CPU copy and the GPU words are compared separately, since a correct CPU copy alone would
    // not show that the upload took place.
    EXPECT_EQ(arithmetic::words_of_bytes(buffer->cpu_data.get(), c.block_size), c.defaults);
    EXPECT_EQ(testsupport::read_gpu_words(buffer), c.defaults);
    // The edits touch only the variables. The second Process has to bring them into the block
    // without another ApplyVariables.
    arithmetic::apply_edits(*member, c.edits);
    member->Process(&lists, Timestep{});
    EXPECT_EQ(arithmetic::words_of_bytes(buffer->cpu_data.get(), c.block_size), c.edited);
    EXPECT_EQ(testsupport::read_gpu_words(buffer), c.edited);
  }
}

// Each member's structure has its fields where the member's named offsets put them.
TEST_F(ArithmeticFactorsOnDevice, StructuresMatchTheNamedOffsets) {
  // The offsets are the constants of each member's block, set against the field names of the GLSL
  // structure. Absolute has no row because it has no block.
  const struct {
    int32_t type_index;
    testsupport::FieldOffsets fields;
  } rows[] = {
      {106, {{"multiply", mul_add_block::kMultiply}, {"add", mul_add_block::kAdd}}},
      {123, {{"value", set_block::kValue}}},
      {107,
       {{"lower_bound", clamp_block::kLowerBound}, {"upper_bound", clamp_block::kUpperBound},
        {"lower_bound_enable", clamp_block::kLowerBoundEnable}, {"upper_bound_enable", clamp_block::kUpperBoundEnable}}},
      {109, {{"min_value", wrap_block::kMin}, {"max_value", wrap_block::kMax}}},
      {118,
       {{"input_min", range_remap_block::kInputMin}, {"input_max", range_remap_block::kInputMax},
        {"output_min", range_remap_block::kOutputMin}, {"output_max", range_remap_block::kOutputMax},
        {"min_mode", range_remap_block::kMinMode}, {"max_mode", range_remap_block::kMaxMode}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type_index);
    ModifierFactorComponent* member = Make(row.type_index, "S" + std::to_string(row.type_index));
    const ModifierCodeBlock block = Collect({member});
    std::unique_ptr<ShaderProgram> program = shaderBuildCompute(
        testsupport::kModifierProbePath,
        {{"INLINE_MODIFIERS_PARAMS_BLOCK", block.params}, {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", block.transform}});
    ASSERT_TRUE(program && !program->failed && program->compute);
    // A chain of one buffered member always names it VM0. The check reads the compiled SPIR-V,
    // because the shader finds its fields by that layout while the member writes by the named
    // offsets; if the two drift apart, values land in the wrong fields without any compile error.
    testsupport::expect_params_layout(program->compute->reflection.spirv, "VM0", row.fields, member->shape().block_size);
  }
}

// A member made but not yet applied publishes no buffer: a consumer built then names it
// "" and binds nothing. Two Clamps with an Absolute between are VM0, "", VM1 once
// applied, each bound to its own buffer, the calls in link order.
TEST_F(ArithmeticFactorsOnDevice, AConsumerNamesOnlyTheBufferedMembers) {
  auto* fresh = Make(107, "Fresh", false);
  ModifierCodeBlock before = Collect({fresh});
  EXPECT_TRUE(before.bindings.empty());
  EXPECT_NE(before.transform.find("modifier_factor_clamp(_params, modifier_factor)"), std::string::npos)
      << before.transform;

  auto* first = Make(107, "C0");
  auto* absolute = Make(124, "A");
  auto* second = Make(107, "C1");
  const ModifierCodeBlock block = Collect({first, absolute, second});
  ASSERT_EQ(block.bindings.size(), 2u);
  EXPECT_EQ(block.bindings.at("VM0").Buffer(), first->params_buffer());
  EXPECT_EQ(block.bindings.at("VM1").Buffer(), second->params_buffer());
  const size_t at0 = block.transform.find("modifier_factor_clamp(VM0_params");
  const size_t at_abs = block.transform.find("abs(modifier_factor.factor)");
  const size_t at1 = block.transform.find("modifier_factor_clamp(VM1_params");
  EXPECT_TRUE(at0 < at_abs && at_abs < at1) << block.transform;

  // Through the probe: [0, 1], |f|, then [0.5, 0.75].
  auto* c1 = dynamic_cast<modifierfactorclampfx*>(second);
  // The first Clamp keeps its 0 to 1 defaults, so the order of the calls shows in the result. An
  // incoming -2 becomes 0, stays 0 and is raised to 0.5; with Absolute called first it would
  // become 2, then 1, then 0.75.
  c1->lower.value[0] = 0.5f;
  c1->upper.value[0] = 0.75f;
  const std::vector<float> got = RunChain({first, absolute, second}, kIncoming);
  ASSERT_EQ(got.size(), kIncoming.size());
  for (size_t i = 0; i < kIncoming.size(); ++i) {
    const float expected = reference::clamp_factor(
        std::fabs(reference::clamp_factor(kIncoming[i], 0.0f, 1.0f, 1, 1)), 0.5f, 0.75f, 1, 1);
    EXPECT_EQ(got[i], expected) << "incoming " << kIncoming[i];
  }
}

// Every member over the incoming factors, for its defaults and for edited values (the
// degenerate Wrap and Range Remap rows among them), against its reference, exactly.
TEST_F(ArithmeticFactorsOnDevice, EveryMemberComputesWhatItsReferenceDoes) {
  // Edits name variables by their displayed names, and the reference maps one incoming factor to
  // the expected result.
  struct Row {
    const char* what;
    int32_t type_index;
    arithmetic::Edits edits;
    std::function<float(float)> reference;
  };
  // Some edits also test how stored floats become block values. A checkbox is on only above 0.5,
  // so Lower Bound Enable at exactly 0.5 is off and the reference gets 0. A choice drops its
  // fraction, so Min Out Of Bounds at 2.9 is mode 2. A Wrap whose Max is not above its Min gives
  // Min for any factor, and a Range Remap whose Input Max is not above its Input Min turns into a
  // step at Input Min.
  const Row rows[] = {
      {"multiply-add defaults", 106, {}, [](float f) { return reference::mul_add(f, 1.0f, 0.0f); }},
      {"multiply-add edited", 106, {{"Multiply", -2.5f}, {"Add", 0.75f}},
       [](float f) { return reference::mul_add(f, -2.5f, 0.75f); }},
      {"set defaults", 123, {}, [](float) { return 1.0f; }},
      {"set edited", 123, {{"Value", 0.375f}}, [](float) { return 0.375f; }},
      {"absolute", 124, {}, [](float f) { return std::fabs(f); }},
      {"clamp defaults", 107, {}, [](float f) { return reference::clamp_factor(f, 0, 1, 1, 1); }},
      {"clamp upper only", 107, {{"Lower Bound Enable", 0.5f}, {"Upper Bound", 0.3f}},
       [](float f) { return reference::clamp_factor(f, 0, 0.3f, 0, 1); }},
      {"clamp both off", 107, {{"Lower Bound Enable", 0}, {"Upper Bound Enable", 0}}, [](float f) { return f; }},
      {"clamp crossed bounds", 107, {{"Lower Bound", 2}, {"Upper Bound", -1}},
       [](float f) { return reference::clamp_factor(f, 2, -1, 1, 1); }},
      {"wrap defaults", 109, {}, [](float f) { return reference::wrap(f, 0, 1); }},
      {"wrap edited", 109, {{"Min", -0.5f}, {"Max", 1.5f}}, [](float f) { return reference::wrap(f, -0.5f, 1.5f); }},
      {"wrap max = min", 109, {{"Min", 0.5f}, {"Max", 0.5f}}, [](float) { return 0.5f; }},
      {"wrap max < min", 109, {{"Min", 1}, {"Max", -1}}, [](float) { return 1.0f; }},
      {"remap defaults", 118, {}, [](float f) { return reference::range_remap({}, f); }},
      {"remap edited", 118,
       {{"Input Min", 0.25f}, {"Input Max", 0.75f}, {"Output Min", 1.0f}, {"Output Max", 0.5f},
        {"Min Out Of Bounds", 2.9f}, {"Max Out Of Bounds", 4.0f}},
       [](float f) { return reference::range_remap({0.25f, 0.75f, 1, 0.5f, 2, 4}, f); }},
      {"remap input min = input max", 118,
       {{"Input Min", 0.25f}, {"Input Max", 0.25f}, {"Output Min", 0.1f}, {"Output Max", 0.9f}},
       [](float f) { return f < 0.25f ? 0.1f : 0.9f; }},
      {"remap input max below input min", 118, {{"Input Min", 0.75f}, {"Input Max", 0.25f}},
       [](float f) { return f < 0.75f ? 0.0f : 1.0f; }},
  };
  // All rows share one project, so the running number gives each component a name of its own.
  int made = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto* member = Make(row.type_index, "M" + std::to_string(made++));
    arithmetic::apply_edits(*member, row.edits);
    const std::vector<float> got = RunChain({member}, kIncoming);
    ASSERT_EQ(got.size(), kIncoming.size());
    for (size_t i = 0; i < kIncoming.size(); ++i)
      EXPECT_EQ(got[i], row.reference(kIncoming[i])) << "incoming " << kIncoming[i];
  }
}

// Both sides of Range Remap in all five modes (and modes outside the list, which act as
// Clamp), over factors below, inside and above [0.2, 0.6] onto [0.9, 0.1].
TEST_F(ArithmeticFactorsOnDevice, RangeRemapTreatsEachSideByItsMode) {
  // The output runs downwards, with a slope of -0.8 / 0.4 = -2, so a mix-up of the two output ends
  // shows. A factor of 0.25 lies 0.05 past Input Min and maps to about 0.9 - 0.1 = 0.8.
  auto* remap = Make<modifierfactorrangeremapfx>(118, "R");
  remap->input_min.value[0] = 0.2f;
  remap->input_max.value[0] = 0.6f;
  remap->output_min.value[0] = 0.9f;
  remap->output_max.value[0] = 0.1f;
  // 0.2 and 0.6 are the input ends themselves, where it matters whether a factor counts as inside
  // or out of bounds.
  const std::vector<float> factors = {-2.0f, -0.5f, 0.0f, 0.2f, 0.25f, 0.6f, 1.0f, 3.7f};
  const int32_t modes[] = {0, 1, 2, 3, 4, 7, -1};
  for (int32_t min_mode : modes) {
    // The modes are tried in every pairing, which shows that the mode of one side does not leak
    // into the other.
    for (int32_t max_mode : modes) {
      SCOPED_TRACE(std::to_string(min_mode) + " / " + std::to_string(max_mode));
      remap->min_mode.value[0] = static_cast<float>(min_mode);
      remap->max_mode.value[0] = static_cast<float>(max_mode);
      const std::vector<float> got = RunChain({remap}, factors);
      ASSERT_EQ(got.size(), factors.size());
      const reference::RangeRemap p{0.2f, 0.6f, 0.9f, 0.1f, min_mode, max_mode};
      for (size_t i = 0; i < factors.size(); ++i)
        EXPECT_EQ(got[i], reference::range_remap(p, factors[i])) << "factor " << factors[i];
    }
  }
  // The spot checks the modes promise: Set To One above gives exactly 1, Keep the line.
  remap->min_mode.value[0] = 0;
  remap->max_mode.value[0] = 4;
  EXPECT_EQ(RunChain({remap}, {3.7f}), std::vector<float>{1.0f});
  remap->max_mode.value[0] = 2;
  // By hand this is 0.9 + 2 * -0.8 = -0.7, beyond the 0.1 end of the output, so the line really
  // goes on past Input Max. The check is near and not exact because the expected value is written
  // out here as its own float expression.
  EXPECT_NEAR(RunChain({remap}, {1.0f}).at(0), 0.9f + (1.0f - 0.2f) / 0.4f * -0.8f, 1e-6f);
}

// Two instances of one member in one chain keep their own blocks.
TEST_F(ArithmeticFactorsOnDevice, TwoInstancesOfOneMemberKeepTheirOwnBlocks) {
  auto* first = Make<modifierfactormuladdfx>(106, "First");
  auto* second = Make<modifierfactormuladdfx>(106, "Second");
  // The numbers tell separate blocks from a shared one. An incoming 1 becomes 3 and then -1.25; if
  // both calls read the second block, it would become -0.25 and then 0.375.
  first->multiply.value[0] = 2.0f;
  first->add.value[0] = 1.0f;
  second->multiply.value[0] = -0.5f;
  second->add.value[0] = 0.25f;
  const std::vector<float> got = RunChain({first, second}, kIncoming);
  ASSERT_EQ(got.size(), kIncoming.size());
  for (size_t i = 0; i < kIncoming.size(); ++i)
    EXPECT_EQ(got[i], reference::mul_add(reference::mul_add(kIncoming[i], 2.0f, 1.0f), -0.5f, 0.25f));
}

// modifier_factor_combine in every mode (and one outside the list, which keeps).
TEST_F(ArithmeticFactorsOnDevice, CombineModesMeetTheIncomingFactorAsDocumented) {
  // A uniform block without an instance name puts its fields in the global scope, so each field
  // carries the {Name} prefix as well. Without it, two snippets in one shader would clash.
  const std::string params =
      "\n#include <shaders/modifier_factor/modifier_factor_common.glsl>\n"
      "layout (std140) uniform {Name} { int {Name}_mode; float {Name}_value; };\n";
  const std::string call =
      "\n\tmodifier_factor.factor = modifier_factor_combine({Name}_mode, modifier_factor.factor, {Name}_value);\n";
  for (int32_t mode : {0, 1, 2, 3, 4, 9}) {
    SCOPED_TRACE(mode);
    ModifierSnippet* snippet =
        TestSnippet("combine" + std::to_string(mode), params, call, {static_cast<uint32_t>(mode), arithmetic::F(0.3f)});
    const std::vector<float> got = RunSnippet(snippet, kIncoming);
    ASSERT_EQ(got.size(), kIncoming.size());
    for (size_t i = 0; i < kIncoming.size(); ++i)
      EXPECT_EQ(got[i], reference::combine(mode, kIncoming[i], 0.3f)) << "incoming " << kIncoming[i];
  }
}

// A baked curve that is not the identity, sampled between and on texels, against the
// row's half values; row -1 gives u exactly.
TEST_F(ArithmeticFactorsOnDevice, CurveRowsSampleLinearlyBetweenTexels) {
  // The baked rows are shared state beyond this fixture. Resetting them makes the first bake take
  // row 0 and the second row 1, which the test relies on; the reset at the end leaves nothing for
  // later tests.
  curveResetRows();
  CvarCurve curve;
  curve.points = {{0.0f, 0.0f}, {0.5f, 0.8f}, {1.0f, 0.2f}};
  curve.interpolation = 1;
  curveBakeToTexture(curve);  // row 0 taken by another curve first
  CvarCurve bent = curve;
  bent.points[1].y = -0.4f;
  const int32_t row = curveBakeToTexture(bent);
  ASSERT_EQ(row, 1);
  // The reference samples the same half-precision values the bake produces, turned back to floats,
  // so the rounding to halves is part of the expected result and not counted as an error.
  uint16_t halves[kCurveTextureWidth];
  curveBakeRow(bent, halves);
  float texels[kCurveTextureWidth];
  for (int i = 0; i < kCurveTextureWidth; ++i) texels[i] = imgHalfToFloat(halves[i]);

  const std::string params =
      "\n#include <shaders/materials/commons_curves.glsl>\n"
      "layout (std140) uniform {Name} { int {Name}_row; };\n";
  const std::string call = "\n\tmodifier_factor.factor = curve_sample({Name}_row, modifier_factor.factor);\n";
  // The last two values lie outside 0 to 1, to cover sampling beyond both ends of the row.
  const std::vector<float> u = {0.0f, 0.1f, 0.25f, 0.5f, 3.0f / 127.0f, 0.77f, 1.0f, -0.5f, 1.5f};
  const std::vector<float> got = RunSnippet(TestSnippet("curve", params, call, {static_cast<uint32_t>(row)}), u);
  ASSERT_EQ(got.size(), u.size());
  for (size_t i = 0; i < u.size(); ++i)
    EXPECT_NEAR(got[i], reference::curve_sample(row, u[i], texels), 1e-3f) << "u " << u[i];
  // Index 3 is u = 0.5, the middle key. The curve in row 0 has 0.8 there and the identity would
  // give 0.5, so only the bent row can pass.
  EXPECT_NEAR(got[3], -0.4f, 1e-2f) << "near the bent key, so not the identity";

  // The cast keeps the bits of -1, which the shader reads back as a signed int. The comparison
  // below is exact and includes -0.5 and 1.5, so without a row u comes back unclamped.
  const std::vector<float> identity = RunSnippet(TestSnippet("none", params, call, {static_cast<uint32_t>(-1)}), u);
  EXPECT_EQ(identity, u);
  curveResetRows();
}

// The particles emitter's evaluation function declares cs_transforms itself; a factor
// whose call passes cs_transforms compiles and runs in it (before the transforms were
// one struct, it did not compile).
TEST_F(ArithmeticFactorsOnDevice, AnEmitterEvaluationFunctionTakesAFactorWithTransforms) {
  // The function is cut out of the emitter's own template text, so the test compiles what the
  // emitter uses and not a copy that could fall behind.
  const std::string text = kParticleEmitterParticlesParams;
  const size_t begin = text.find("ModifierFactor PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME");
  const size_t end = text.find("return modifier_factor;\n}\n", begin);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // 26 is the length of the closing text searched for above, the return line and the brace line
  // with their line breaks, so the cut includes the closing brace. The placeholder becomes E,
  // which gives the inline block the name that ends in _E in the build below.
  const std::string function = replace_name_placeholder(text.substr(begin, end + 26 - begin), "E");

  auto* set = Make<modifierfactorsetfx>(123, "S");
  set->value.value[0] = 0.625f;
  FrameRenderLists lists;
  set->Process(&lists, Timestep{});
  const SnippetTemplate* normal = modifier_snippet_template("modifierfactornormalfx");
  ASSERT_NE(normal, nullptr);
  // The test means something only while this template passes cs_transforms in its call, so that is
  // checked first.
  ASSERT_NE(normal->call.find("cs_transforms"), std::string::npos);
  // The block is four zero words. The final check expects the factor from Set to come through this
  // second call unchanged.
  ModifierSnippet* normal_snippet =
      TestSnippet("modifierfactornormalfx/N", normal->params, normal->call, std::vector<uint32_t>(4, 0));
  ModifierCodeBlock block;
  collect_modifier_factor_code({ModifierLink{PinTypeModifierFactor, set->output()->value, "mf"},
                                ModifierLink{PinTypeModifierFactor, normal_snippet, "mf"}},
                               0, block);

  // The order of the text matters: the params block has to precede the function whose calls read
  // it, and the macro that names the function has to be defined before the function's text. The
  // name evaluate_E is then what main calls.
  const std::string shader = std::string(R"(#version 460
#include <shaders/materials/commons.glsl>
layout (local_size_x = 1) in;
layout (std430) buffer EvaluateOutput { float evaluated; };
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>
#define PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME evaluate_E
)") + function + R"(
void main()
{
	ModifierFactor f = modifier_factor_seed(vec3(0.0), 0);
	evaluated = evaluate_E(f).factor;
}
)";
  // The params go in at file scope and the calls inside the function, so the two halves of the
  // collected code fill two different inline blocks.
  std::unique_ptr<ShaderProgram> program = shaderBuildComputeFromString(
      "emitter_evaluate", shader,
      {{"INLINE_MODIFIERS_PARAMS_BLOCK", block.params}, {"INLINE_PARTICLE_EMITTER_PARTICLES_TRANSFORM_BLOCK_E", block.transform}});
  ASSERT_EQ(program->failed, 0u) << Log();
  GpuBuffer* out = gpubufferCreate("EvaluateOutput", 4);
  // The buffer is handed to the fixture before the next ASSERT, so an early return still releases
  // it.
  extra_buffers_.push_back(out);
  // The collected bindings are copied and the output is added under the name of its GLSL block, as
  // buffers are bound by name.
  BufferBindingMap bindings = block.bindings;
  bindings["EvaluateOutput"] = BufferBinding::Whole(out);
  {
    // The inner scope ends the context before the result is read back below. The barrier follows
    // the dispatch because the dispatch writes the buffer that is then read.
    GFXAPI::CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderCompute(program.get()));
    ctx.BindBuffers(bindings);
    ctx.Dispatch(1, 1, 1);
    ctx.BarrierBoundResources();
    ctx.EndRender();
  }
  EXPECT_EQ(testsupport::read_gpu_words(out), (Words{arithmetic::F(0.625f)}));
}

// The 3D simplex noise include against its reference, over points on and off the
// lattice, negative ones among them.
TEST_F(ArithmeticFactorsOnDevice, SimplexNoiseMatchesItsReference) {
  const std::string params = "\n#include <shaders/modifier_factor/simplex_noise_3d.glsl>\n"
                             "layout (std140) uniform {Name} { float {Name}_scale; };\n";
  const std::string call = "\n\tmodifier_factor.factor = simplex_noise_3d(modifier_factor.position * {Name}_scale);\n";
  // A scale of 1 makes the shader sample the position itself, the same point the reference is
  // given.
  ModifierSnippet* snippet = TestSnippet("noise", params, call, {arithmetic::F(1.0f)});
  std::vector<ProbeElement> elements(48);
  for (size_t i = 0; i < elements.size(); ++i) {
    const float k = static_cast<float>(i);
    // x runs from -7.1 to about 10.3 and crosses zero on the way. Every third point has a whole
    // number for z, such as 1 for i = 3, while the others fall between lattice planes.
    elements[i].position[0] = k * 0.37f - 7.1f;
    elements[i].position[1] = std::sin(k) * 5.3f;
    elements[i].position[2] = (i % 3 == 0) ? std::floor(k * 0.5f) : k * -0.213f + 2.0f;
  }
  ModifierCodeBlock block;
  collect_modifier_factor_code({ModifierLink{PinTypeModifierFactor, snippet, "mf"}}, 0, block);
  const std::vector<ProbeResult> got = RunProbe(block, elements);
  ASSERT_EQ(got.size(), elements.size());
  // The largest reference value is kept because a reference and a shader that both gave zero
  // everywhere would agree at each point.
  float spread = 0.0f;
  for (size_t i = 0; i < elements.size(); ++i) {
    const float* p = elements[i].position;
    const float expected = reference::simplex_noise_3d(p[0], p[1], p[2]);
    EXPECT_NEAR(got[i].factor, expected, 1e-5f) << "point " << i;
    EXPECT_LE(std::fabs(got[i].factor), 1.0f);
    spread = std::max(spread, std::fabs(expected));
  }
  EXPECT_GT(spread, 0.2f) << "the noise is not flat";
  EXPECT_EQ(reference::simplex_noise_3d(3, -2, 5), 0.0f) << "zero at lattice corners";
}

// What a consumer seeds reaches the factors: every element field, and the Global scope
// carries the position through model and instance transforms (Per Instance keeps it).
TEST_F(ArithmeticFactorsOnDevice, ElementDataAndInfluenceScopeReachTheFactors) {
  const std::string params = "\n#include <shaders/modifier_factor/modifier_factor_common.glsl>\n"
                             "layout (std140) uniform {Name} { int {Name}_scope; };\n";
  const std::string call =
      "\n\tmodifier_factor.position = modifier_factor_scope_position({Name}_scope, modifier_factor.position, "
      "cs_transforms);\n\tmodifier_factor.factor = float(modifier_factor.instance_id) + modifier_factor.custom + "
      "modifier_factor.normal.y + modifier_factor.color.b + modifier_factor.particle_age * "
      "modifier_factor.particle_lifetime + float(modifier_factor.particle_generation) * 1000.0;\n";
  // The fields are chosen so that each adds a different amount to the sum: 7, 0.125, 0.5, 0.25, 2
  // * 3 = 6 and 2 * 1000. The total of 2013.875 is exact in a float, so a field that is lost or
  // swapped shows in the result.
  ProbeElement e;
  e.position[0] = 1.0f;
  e.position[1] = 2.0f;
  e.position[2] = 3.0f;
  e.normal[1] = 0.5f;
  e.color[2] = 0.25f;
  e.instance_id = 7;
  const float custom = 0.125f;
  // The bits of the float are copied, not converted, since the shader reads them back as a float.
  std::memcpy(&e.custom0, &custom, 4);
  e.particle_age = 2.0f;
  e.particle_lifetime = 3.0f;
  e.particle_generation = 2;
  Matrix model = matIdentity();
  model.at(0, 0) = 2.0f;   // x doubled
  model.at(1, 3) = 10.0f;  // then moved up
  Matrix instance = matIdentity();
  instance.at(2, 3) = -4.0f;
  // Scope 0 keeps the position at (1, 2, 3). Scope 1 takes it through the model matrix to (2, 12,
  // 3) and through the instance matrix to (2, 12, -1).
  for (int32_t scope : {0, 1}) {
    SCOPED_TRACE(scope);
    ModifierSnippet* snippet = TestSnippet("scope" + std::to_string(scope), params, call, {static_cast<uint32_t>(scope)});
    ModifierCodeBlock block;
    collect_modifier_factor_code({ModifierLink{PinTypeModifierFactor, snippet, "mf"}}, 0, block);
    const std::vector<ProbeResult> got = RunProbe(block, {e}, model, instance);
    ASSERT_EQ(got.size(), 1u);
    // The sum is the same for both scopes, because the scope changes the position alone and the
    // position is not part of the sum.
    EXPECT_EQ(got[0].factor, 7.0f + 0.125f + 0.5f + 0.25f + 6.0f + 2000.0f);
    const std::vector<float> position(got[0].position, got[0].position + 3);
    EXPECT_EQ(position, scope == 0 ? (std::vector<float>{1, 2, 3}) : (std::vector<float>{2, 12, -1}));
  }
}

// A snippet with stage branches runs its vertex or fragment variant in the probe, and
// the catalogue's local-position factor compiles in both.
TEST_F(ArithmeticFactorsOnDevice, TheProbeRunsEitherStageOfABranchingSnippet) {
  const SnippetTemplate* local = modifier_snippet_template("modifierfactoruselocalpositionfx");
  ASSERT_NE(local, nullptr);
  // The links hold only a pointer, so this local snippet has to outlive the collection. It has no
  // buffer, and its params text comes from the template.
  ModifierSnippet snippet(PinTypeModifierFactor, "modifierfactoruselocalpositionfx/L");
  // The branches follow the template's own call, so they have the last word on the factor. The
  // compute stage defines neither macro and leaves the seeded 0.5, which is why the Compute row
  // expects that value.
  snippet.callCode = local->call +
                     "\n#ifdef SHADER_TYPE_VERTEX\n\tmodifier_factor.factor = 1.0;\n#endif\n"
                     "#ifdef SHADER_TYPE_FRAGMENT\n\tmodifier_factor.factor = 2.0;\n#endif\n";
  snippet.paramsCode = local->params;
  ModifierCodeBlock block;
  collect_modifier_factor_code({ModifierLink{PinTypeModifierFactor, &snippet, "mf"}}, 0, block);
  ProbeElement e;
  e.position[0] = 4.0f;
  e.position[1] = 5.0f;
  e.position[2] = 6.0f;
  e.factor = 0.5f;
  const struct {
    testsupport::ProbeStage stage;
    float factor;
  } rows[] = {{testsupport::ProbeStage::Vertex, 1.0f}, {testsupport::ProbeStage::Fragment, 2.0f},
              {testsupport::ProbeStage::Compute, 0.5f}};
  // The block is collected once and run in all three stages, so the choice of branch is made when
  // the probe's shader is compiled and not when the code is collected.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.factor);
    const std::vector<ProbeResult> got = RunProbe(block, {e}, matIdentity(), matIdentity(), row.stage);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].factor, row.factor);
    // Both matrices are the identity, so the local position equals the seeded one and has to come
    // back the same from each stage.
    EXPECT_EQ(std::vector<float>(got[0].position, got[0].position + 3), (std::vector<float>{4, 5, 6}));
  }
}

}  // namespace
