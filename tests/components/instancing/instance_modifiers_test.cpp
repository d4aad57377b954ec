// The seven instance modifiers on the CPU: their registry rows, variables, published
// texts and blocks, the rules of their fields (switches, truncated choices, radians,
// gradient lookups, card counts), their render items and frame items, and the look-at's
// block written by its item alone. Buffers need a device: their names and bindings are
// checked in instance_modifiers_gpu.cpp.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "components/framework/instancing_modifier_program.h"
#include "components/framework/modifier_injection.h"
#include "components/framework/snippet_templates.h"
#include "components/instancing/instance_modifiers.h"
#include "components/instancing/instancing_components.h"
#include "components/modifiers/arithmetic_factors.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"
#include "support/variable_table.h"
#include "system/log.h"

namespace {

namespace imb = instance_modifier_block;
using Bytes = std::vector<uint8_t>;

// The registry rows of the modifiers under test. TearDown clears the factory of each one and the
// render item test walks them all, so a row added to the suite belongs here too.
constexpr int kRows[] = {85, 86, 87, 88, 89, 90, 91};

// Multiplies first and divides second, all in float. The block tests compare its results with
// EXPECT_EQ, so a rearranged formula such as degrees * (pi / 180) could differ in the last bit and
// fail them. 90 degrees gives about 1.5708.
float radians(float degrees) { return degrees * 3.1415927f / 180.0f; }

// Gives each test a current project, the components' factories and an empty FrameItemList, then
// undoes all three. Tests build members through Make, change the variables' values directly and
// read the resulting bytes back through Block, At and Floats, so none of this needs a device.
class InstanceModifiers : public CoreTest {
 protected:
  // The base fixture comes up first and goes down last in TearDown. The project is made current
  // before a test adds components, and FrameItemList is emptied because it is global and may hold
  // items pushed by an earlier test.
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    instancing_components_init();
    FrameItemList.clear();
  }
  void TearDown() override {
    FrameItemList.clear();
    // The registry outlives a test, so the factories are taken out again to keep later suites from
    // finding them set.
    for (int row : kRows) component_type_set_factory_for_tests(row, nullptr);
    // Row 49 is not one of the seven modifiers, so the loop over kRows does not reach it and it is
    // cleared separately.
    component_type_set_factory_for_tests(49, nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  template <typename T = InstanceModifierComponent>
  T* Make(int32_t type_index, const std::string& name = "N") {
    // Calls the factory through the registry, as opposed to constructing the class by name, so the
    // row itself is tested too. The row must have a factory: SetUp's init call has to come first.
    EngineComponent* made = ComponentTypeRegistry[type_index].factory(name);
    CurrentRoot->AddComponent(made);
    // The result is null when the row builds something other than T, so a row wired to the wrong
    // class shows up at the caller. The component has already been added to CurrentRoot, and the
    // tests never delete it.
    return dynamic_cast<T*>(made);
  }

  // Fills the block with 0xAB before the member writes it, so a word the member skips cannot pass
  // for a zero: it reads as -1414812757 when taken as an int32. The size comes from the member's
  // own shape.
  static Bytes Block(InstanceModifierComponent& member) {
    Bytes bytes(member.shape().block_size, 0xAB);
    EXPECT_TRUE(member.WriteBlock(bytes.data()));
    return bytes;
  }
  // Copies the value out because a byte vector cannot be read through a T pointer without breaking
  // the aliasing rules. Nothing checks the range: offset + sizeof(T) must lie within the block.
  template <typename T>
  static T At(const Bytes& bytes, uint32_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
  }
  // Reads n floats that lie 4 bytes apart. With n = 3 it takes a vector alone; with n = 4 it also
  // takes the scalar packed into the vector's fourth word, as the V2 test does.
  static std::vector<float> Floats(const Bytes& bytes, uint32_t offset, int n) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i) out.push_back(At<float>(bytes, offset + 4 * i));
    return out;
  }
  // A gradient resource registered under name, holding a gradient in row.
  GradientResource* Gradient(const std::string& name, int32_t row) {
    GradientData& data = gradients_.emplace_back();
    // The row is set by hand, with no baking involved: 7 stands for a baked gradient in the lookup
    // test and -1 for one that has no row yet.
    data.texture_row = row;
    GradientResource& resource = gradient_resources_.emplace_back();
    resource.type = PinTypeGradient;
    resource.gradient = &data;
    register_resource(name, &resource);
    return &resource;
  }

  // Deques, because emplace_back leaves their existing elements where they are. Each resource
  // points at its gradient and is registered by address, so a vector that grew on the second
  // Gradient call would leave those pointers dangling.
  std::deque<GradientData> gradients_;
  std::deque<GradientResource> gradient_resources_;
};

// --- Rows, variables, texts -----------------------------------------------------------------

// Every member: its registry row, pins, variables in order with their keyframe flags, and
// its two published texts, exact, with no buffer until ApplyVariables.
TEST_F(InstanceModifiers, EachMemberIsAsItsTableSays) {
  // Defaults are compared as four floats whatever the variable's type: a vector uses the first
  // three, a scalar the first, and the rest are expected to be 0.
  const std::array<float, 4> zero = {0, 0, 0, 0}, one3 = {1, 1, 1, 0}, one = {1, 0, 0, 0};
  struct Row {
    int32_t type_index;
    const char* type_name;
    const char* display_name;
    const char* class_name;
    uint32_t block_size;
    const char* call;
    const char* params;
    std::vector<VariableRow> variables;
  };
  // The texts are compared character by character, line breaks and tabs included. Rows 86 and 91
  // declare their parameters as a uniform block and the other five as a buffer, so a text cannot
  // be copied from one group to the other unchanged. Row 89 has no variables yet still has a
  // 16-byte block.
  const Row rows[] = {
      {85, "InstanceModifierRandomizer", "Instance Randomizer", "instancemodifierrandomizerfx", 128,
       "\n\n{\n\tinstance_modifier_randomizer({Name}_params, modifier_factor, instance, id);\n}\n\n",
       "\n\n#include <shaders/instance_modifiers/randomizer_inl.comp>\n\nlayout (std140, row_major) buffer "
       "{Name}\n{\n\tInstanceModifierRandomizer_Params {Name}_params;\n};\n\n",
       {{"Position", CvarTypeVec3, zero, 0, 0, true},
        {"Falloff Radius", CvarTypeVec3, one3, 0, 0, true},
        {"Falloff Curve", CvarTypeCurve, zero, 0, 0, false},
        {"Randomization Input", CvarTypeChoice, zero, 0, 0, false},
        {"Inverse Falloff", CvarTypeBool, zero, 0, 0, false},
        {"Replace Rotation/Scale", CvarTypeBool, zero, 0, 0, false},
        {"Replace Position", CvarTypeBool, zero, 0, 0, false},
        {"Randomness", CvarTypeFloat, one, 0, 100, false},
        {"Position Modifier Base", CvarTypeVec3, zero, 0, 0, false},
        {"Position Modifier Range", CvarTypeVec3, one3, 0, 0, false},
        {"Rotation Modifier Base", CvarTypeVec3, zero, 0, 0, false},
        {"Rotation Modifier Range", CvarTypeVec3, one3, 0, 0, false},
        {"Scale Modifier Base", CvarTypeVec3, one3, 0, 0, false},
        {"Scale Modifier Range", CvarTypeVec3, one3, 0, 0, false},
        {"Color Gradient", CvarTypeResource, zero, 0, 0, false}}},
      {86, "InstanceModifierRandomizer2", "Instance Randomizer V2", "instancemodifierrandomizer2fx", 112,
       "\n\n{\n\tinstance_modifier_randomizer_v2({Name}_params, modifier_factor, instance, id);\n}\n\n",
       "\n\n#include <shaders/instance_modifiers/randomizer_inl_v2.comp>\n\nlayout (std140, row_major) uniform "
       "{Name}\n{\n\tInstanceModifierRandomizerV2_Params {Name}_params;\n};\n\n",
       {{"Randomization Input", CvarTypeChoice, zero, 0, 0, false},
        {"Replace Rotation/Scale", CvarTypeBool, zero, 0, 0, false},
        {"Replace Position", CvarTypeBool, zero, 0, 0, false},
        {"Position Base", CvarTypeVec3, zero, 0, 0, true},
        {"Position Base Factor", CvarTypeFloat, one, 0, 10, true},
        {"Position Range", CvarTypeVec3, one3, 0, 0, true},
        {"Position Range Factor", CvarTypeFloat, one, 0, 10, true},
        {"Rotation Base", CvarTypeVec3, zero, 0, 0, true},
        {"Rotation Base Factor", CvarTypeFloat, one, 0, 10, true},
        {"Rotation Range", CvarTypeVec3, zero, 0, 0, true},
        {"Rotation Range Factor", CvarTypeFloat, one, 0, 10, true},
        {"Scale Base", CvarTypeVec3, one3, 0, 0, true},
        {"Scale Base Factor", CvarTypeFloat, one, 0, 10, true},
        {"Scale Range", CvarTypeVec3, zero, 0, 0, true},
        {"Scale Range Factor", CvarTypeFloat, one, 0, 10, true}}},
      {87, "InstanceModifierFactorToColor", "Instance Modifier: Factor To Color", "instancemodifierfactortocolorfx", 24,
       "\n\n{\n\tinstance_modifier_factor_to_color({Name}_params, modifier_factor, instance);\n}\n\n",
       "\n\n#include <shaders/instance_modifiers/factor_to_color_inl.comp>\n\nlayout (std140, row_major) buffer "
       "{Name}\n{\n\tInstanceModifierFactorToColor_Params {Name}_params;\n};\n\n",
       {{"Color", CvarTypeColor, {1, 1, 1, 1}, 0, 0, true},
        {"Mixing Mode", CvarTypeChoice, zero, 0, 0, false},
        {"Use Gradient", CvarTypeBool, zero, 0, 0, false},
        {"Color Gradient", CvarTypeResource, zero, 0, 0, false}}},
      {88, "InstanceModifierFactorToScale", "Instance Modifier: Factor To Scale", "instancemodifierfactortoscalefx", 16,
       "\n\n{\n\tinstance_modifier_factor_to_scale({Name}_params, modifier_factor, instance);\n}\n\n",
       "\n\n#include <shaders/instance_modifiers/factor_to_scale_inl.comp>\n\nlayout (std140, row_major) buffer "
       "{Name}\n{\n\tInstanceModifierFactorToScale_Params {Name}_params;\n};\n\n",
       {{"Scale", CvarTypeVec3, one3, 0, 0, true}, {"Mixing Mode", CvarTypeChoice, zero, 0, 0, false}}},
      {89, "InstanceModifierFactorToRotation", "Instance Modifier: Factor To Rotation",
       "instancemodifierfactortorotationfx", 16,
       "\n\n{\n\tinstance_modifier_factor_to_rotation({Name}_params, modifier_factor, instance);\n}\n\n",
       "\n\n#include <shaders/instance_modifiers/factor_to_rotation_inl.comp>\n\nlayout (std140, row_major) buffer "
       "{Name}\n{\n\tInstanceModifierFactorToRotation_Params {Name}_params;\n};\n\n",
       {}},
      {90, "InstanceModifierFactorToFlipbook", "Instance Modifier: Factor To Flipbook",
       "instancemodifierfactortoflipbookfx", 8,
       "\n\n{\n\tinstance_modifier_factor_to_flipbook({Name}_params, modifier_factor, instance);\n}\n\n",
       "\n\n#include <shaders/instance_modifiers/factor_to_flipbook_inl.comp>\n\nlayout (std140, row_major) buffer "
       "{Name}\n{\n\tInstanceModifierFactorToFlipbook_Params {Name}_params;\n};\n\n",
       {{"Scale", CvarTypeFloat, one, 0, 10, true}, {"Flipbook Cards", CvarTypeInt, {8, 0, 0, 0}, 0, 0, true}}},
      {91, "InstanceModifierLookAt", "Instance Modifier: Look At", "instancemodifierlookatfx", 20,
       "\n\n{\n\tinstance_modifier_look_at({Name}_params, modifier_factor, instance, id);\n}\n\n",
       "\n\n#include <shaders/instance_modifiers/look_at_inl.comp>\n\nlayout (std140, row_major) uniform "
       "{Name}\n{\n\tInstanceModifierLookAt_Params {Name}_params;\n};\n\n",
       {{"Axis", CvarTypeChoice, zero, 0, 0, true},
        {"Position", CvarTypeVec3, zero, 0, 0, true},
        {"Look Away", CvarTypeBool, zero, 0, 0, false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type_name);
    const ComponentTypeInfo& info = ComponentTypeRegistry[row.type_index];
    EXPECT_EQ(info.type_name, row.type_name);
    EXPECT_EQ(info.display_name, row.display_name);
    EXPECT_EQ(info.category, 5);
    // Stops the test here if the factory is missing, since Make would call it on the next step.
    ASSERT_NE(info.factory, nullptr);

    InstanceModifierComponent* member = Make(row.type_index, "N");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->GetTypeName(), row.type_name);
    EXPECT_TRUE(member->IsOnDemand());
    EXPECT_TRUE(member->all_inputs.empty());
    ASSERT_EQ(member->all_outputs.size(), 1u);
    EXPECT_EQ(member->all_outputs[0]->name, "im");
    EXPECT_EQ(member->all_outputs[0]->type, 20);
    // The pin holds an untyped pointer, so the snippet is converted to its Resource base before
    // the comparison. A base may sit at another address than the whole object, and whoever casts
    // the pin's value back to Resource needs the base's address.
    EXPECT_EQ(member->all_outputs[0]->value, static_cast<const void*>(static_cast<const Resource*>(&member->snippet())));

    expect_variable_table(*member->GetVariablesNode(), row.variables);
    EXPECT_EQ(member->GetVariablesNode()->name, "N");
    EXPECT_EQ(member->GetVariablesNode()->owner, member);
    EXPECT_STREQ(member->shape().class_name, row.class_name);
    EXPECT_EQ(member->shape().block_size, row.block_size);

    const ModifierSnippet& snippet = member->snippet();
    EXPECT_EQ(snippet.type, 20);
    // The component's name and the class name are joined by a slash: the first row gives
    // "N/instancemodifierrandomizerfx".
    EXPECT_EQ(snippet.name, std::string("N/") + row.class_name) << "component name first";
    EXPECT_EQ(snippet.callCode, row.call);
    EXPECT_EQ(snippet.paramsCode, row.params);
    EXPECT_EQ(snippet.params_buffer, nullptr) << "no buffer before the variables are applied";
    // The catalogue every consumer's tests use holds the same pair.
    const SnippetTemplate* pair = modifier_snippet_template(row.class_name);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->call, row.call);
    EXPECT_EQ(pair->params, row.params);
    // Applying the variables must leave both texts as they were. The {Name} placeholder stays in
    // them even though this member is called "N", so a member does not fill in its own name.
    member->ApplyVariables();
    EXPECT_EQ(snippet.callCode, row.call);
    EXPECT_EQ(snippet.paramsCode, row.params);
  }
}

// The gizmos: the randomiser moves and sizes its box, the look-at moves its target, the
// five others have none.
TEST_F(InstanceModifiers, GizmosEditTheirVariables) {
  auto* randomizer = Make<instancemodifierrandomizerfx>(85);
  auto* look_at = Make<instancemodifierlookatfx>(91);
  Cvar *p = nullptr, *r = nullptr, *s = nullptr;
  // The three out-parameters are position, rotation and scale in that order. The randomiser offers
  // its falloff radius as the scale and has no rotation to edit, hence the null in the middle.
  ASSERT_TRUE(randomizer->GetTransformVariables(&p, &r, &s));
  EXPECT_EQ(p, &randomizer->position);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(s, &randomizer->falloff_radius);
  // Sets all three to a marker that is not null. The nulls expected below then prove that the
  // look-at writes them itself and does not merely leave what it was given.
  p = r = s = reinterpret_cast<Cvar*>(1);
  ASSERT_TRUE(look_at->GetTransformVariables(&p, &r, &s));
  EXPECT_EQ(p, &look_at->position);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(s, nullptr);
  for (int row : {86, 87, 88, 89, 90}) EXPECT_FALSE(Make(row)->GetTransformVariables(&p, &r, &s)) << row;
}

// --- Blocks ----------------------------------------------------------------------------------

// The randomiser's defaults: centre 0, half extents 0.5, inverse 0, randomness 1,
// rotation base 0 and range 1 degree in radians per axis, gradient row -1; the curve's
// row as baked this frame.
TEST_F(InstanceModifiers, RandomizerDefaultBlock) {
  auto* m = Make<instancemodifierrandomizerfx>(85);
  // The variable must point at the curve held by this same component, not at a shared one, or
  // editing one randomiser would change another.
  ASSERT_EQ(m->falloff_curve.curve, &m->falloff_curve_value);
  ASSERT_EQ(m->falloff_curve_value.points.size(), 2u) << "the default curve: (0, 0) to (1, 1)";
  EXPECT_EQ(m->falloff_curve_value.points[1].x, 1.0f);
  EXPECT_EQ(m->falloff_curve_value.points[1].y, 1.0f);
  // Each vector starts on a multiple of 16 and the fourth word of its slot carries a scalar: the
  // curve's row at 12, the inverse switch at 28, the two replace switches at 60 and 76, the input
  // at 92, the gradient's row at 108 and the randomness at 124.
  const Bytes b = Block(*m);
  EXPECT_EQ(Floats(b, 0, 3), (std::vector<float>{0, 0, 0}));
  // Compared with the curve's current row and not with a fixed number, because the row is given
  // out when the curve is baked.
  EXPECT_EQ(At<int32_t>(b, 12), m->falloff_curve_value.texture_row);
  // The default radius of 1 is passed as a half extent: 1 * 0.5 = 0.5.
  EXPECT_EQ(Floats(b, 16, 3), (std::vector<float>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(At<int32_t>(b, 28), 0);
  EXPECT_EQ(Floats(b, 32, 3), (std::vector<float>{0, 0, 0}));
  // No variable in these tests feeds word 44, yet it must be 0. Since Block fills with 0xAB first,
  // this shows that WriteBlock does write it.
  EXPECT_EQ(At<int32_t>(b, 44), 0);
  EXPECT_EQ(Floats(b, 48, 3), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(At<int32_t>(b, 60), 0);
  EXPECT_EQ(Floats(b, 64, 3), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(At<int32_t>(b, 76), 0);
  // One degree is 3.1415927 / 180, about 0.0174533. The literal is rounded, so this check allows a
  // small difference where the edited-variables test compares exactly.
  for (float v : Floats(b, 80, 3)) EXPECT_NEAR(v, 0.0174533f, 5e-8f);
  EXPECT_EQ(At<int32_t>(b, 92), 0);
  EXPECT_EQ(Floats(b, 96, 3), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(At<int32_t>(b, 108), -1);
  EXPECT_EQ(Floats(b, 112, 3), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(At<float>(b, 124), 1.0f);
}

// Every randomiser field from edited variables: switches above 0.5 only, truncated
// choices, degrees in single-precision radians, half the radius.
TEST_F(InstanceModifiers, RandomizerFieldsFromEditedVariables) {
  auto* m = Make<instancemodifierrandomizerfx>(85);
  // The negative radius is deliberate: it is halved like the others, from -1 to -0.5, with no
  // clamp and no absolute value.
  const float position[3] = {1.5f, -2.0f, 3.25f}, radius[3] = {4.0f, -1.0f, 0.5f};
  std::memcpy(m->position.value, position, 12);
  std::memcpy(m->falloff_radius.value, radius, 12);
  m->randomization_input.value[0] = 1.99f;
  // 0.51 and the 0.5 on the next line sit on either side of the threshold. The comparison is
  // strict, so the first switch is on and the second is off.
  m->inverse_falloff.value[0] = 0.51f;
  m->replace_rotation_scale.value[0] = 0.5f;
  m->replace_position.value[0] = 1.0f;
  m->randomness.value[0] = 42.0f;
  const float rb[3] = {90.0f, -45.0f, 180.0f}, rr[3] = {10.0f, 20.0f, 30.0f};
  std::memcpy(m->rotation_base.value, rb, 12);
  std::memcpy(m->rotation_range.value, rr, 12);
  const Bytes b = Block(*m);
  EXPECT_EQ(Floats(b, 0, 3), (std::vector<float>{1.5f, -2.0f, 3.25f}));
  EXPECT_EQ(Floats(b, 16, 3), (std::vector<float>{2.0f, -0.5f, 0.25f}));
  EXPECT_EQ(At<int32_t>(b, 28), 1);
  EXPECT_EQ(At<int32_t>(b, 60), 0) << "0.5 is not above 0.5";
  EXPECT_EQ(At<int32_t>(b, 76), 1);
  EXPECT_EQ(At<int32_t>(b, 92), 1) << "truncated";
  EXPECT_EQ(At<float>(b, 124), 42.0f);
  // Exact equality holds only while the member converts in single precision with the same steps as
  // radians above. A conversion through double could round to another last bit.
  EXPECT_EQ(Floats(b, 64, 3), (std::vector<float>{radians(90.0f), radians(-45.0f), radians(180.0f)}));
  EXPECT_EQ(Floats(b, 80, 3), (std::vector<float>{radians(10.0f), radians(20.0f), radians(30.0f)}));
}

// V2: its defaults (factors 1, position range 1, rotation and scale ranges 0, scale base
// 1), "None" passed as 3, truncated choices, radians, and an edit seen by the next
// Process.
TEST_F(InstanceModifiers, RandomizerV2Block) {
  auto* m = Make<instancemodifierrandomizer2fx>(86);
  Bytes b = Block(*m);
  // The block opens with four integers: the rotation/scale switch at 0, the position switch at 8
  // and the randomization input at 12. Offset 4 answers to no variable edited here but must still
  // be written as 0.
  for (uint32_t offset : {0u, 4u, 8u, 12u}) EXPECT_EQ(At<int32_t>(b, offset), 0) << offset;
  // Here and below, the first three floats are the vector and the fourth is its factor, whose
  // default is 1. The slots run position base, position range, rotation base, rotation range,
  // scale base, scale range, from 16 to 96.
  EXPECT_EQ(Floats(b, 16, 4), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(Floats(b, 32, 4), (std::vector<float>{1, 1, 1, 1}));
  EXPECT_EQ(Floats(b, 48, 4), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(Floats(b, 64, 4), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(Floats(b, 80, 4), (std::vector<float>{1, 1, 1, 1}));
  EXPECT_EQ(Floats(b, 96, 4), (std::vector<float>{0, 0, 0, 1}));

  struct Row {
    // The inputs include fractions because values are floats even for a choice. 2.9999 must give
    // 2, which rounding would turn into 3.
    float input;
    int32_t passed;
  } rows[] = {{3.0f, 3}, {3.9f, 3}, {2.9999f, 2}, {0.4f, 0}};
  for (const Row& row : rows) {
    m->randomization_input.value[0] = row.input;
    EXPECT_EQ(At<int32_t>(Block(*m), 12), row.passed) << row.input;
  }
  m->replace_rotation_scale.value[0] = 0.75f;
  m->replace_position.value[0] = 0.25f;
  // Index 1 is the Y axis. The rotation range starts at 64, so its Y lands at 64 + 4 = 68, already
  // in radians; the scale range starts at 96, which puts its factor at 96 + 12 = 108.
  m->rotation_range.value[1] = 90.0f;
  m->scale_range_factor.value[0] = 2.5f;
  b = Block(*m);
  EXPECT_EQ(At<int32_t>(b, 0), 1);
  EXPECT_EQ(At<int32_t>(b, 8), 0);
  EXPECT_EQ(At<float>(b, 68), radians(90.0f));
  EXPECT_EQ(At<float>(b, 108), 2.5f);
}

// The look-at's Axis is truncated (a keyframe between two choices) and its "Look Away"
// changes the word at 12 alone.
TEST_F(InstanceModifiers, LookAtBlock) {
  auto* m = Make<instancemodifierlookatfx>(91);
  const float target[3] = {1.0f, -2.0f, 3.0f};
  std::memcpy(m->position.value, target, 12);
  struct Row {
    // 2.7 gives 2 and 0.999 gives 0, so an axis changes only when the value reaches the next whole
    // number.
    float axis;
    int32_t passed;
  } rows[] = {{2.7f, 2}, {1.0f, 1}, {0.999f, 0}, {0.0f, 0}};
  for (const Row& row : rows) {
    m->axis.value[0] = row.axis;
    EXPECT_EQ(At<int32_t>(Block(*m), 16), row.passed) << row.axis;
  }
  m->look_away.value[0] = 0.0f;
  // Both blocks come from the same member with one variable changed between them, and both start
  // from the same 0xAB fill, so a differing byte can only come from the switch.
  const Bytes off = Block(*m);
  m->look_away.value[0] = 1.0f;
  const Bytes on = Block(*m);
  EXPECT_EQ(Floats(off, 0, 3), (std::vector<float>{1.0f, -2.0f, 3.0f}));
  EXPECT_EQ(At<int32_t>(off, 12), 0);
  EXPECT_EQ(At<int32_t>(on, 12), 1);
  // Bytes 12 to 15 are the switch's integer and are left out; the other bytes must match. The
  // loop's limit must not exceed the size in the member's shape, because Block sizes the vectors
  // from that.
  for (uint32_t i = 0; i < imb::kLookAtSize; ++i) {
    if (i < 12 || i >= 16) { EXPECT_EQ(off[i], on[i]) << "byte " << i; }
  }
}

// Flip-book cards: truncated, at least one; the scale as it is.
TEST_F(InstanceModifiers, FlipbookCardCount) {
  auto* m = Make<instancemodifierfactortoflipbookfx>(90);
  // The value is truncated first and raised to 1 afterwards: 0.99 becomes 0 and then 1, and -3
  // becomes 1. 1e12 does not fit an int32 and must stop at 2147483647; a plain cast of such a
  // float is undefined in C++, so the limit has to be applied before converting.
  struct Row {
    float cards;
    int32_t passed;
  } rows[] = {{0.0f, 1}, {-3.0f, 1}, {2.9f, 2}, {8.0f, 8}, {1.0f, 1}, {0.99f, 1}, {1e12f, 2147483647}};
  for (const Row& row : rows) {
    m->flipbook_cards.value[0] = row.cards;
    EXPECT_EQ(At<int32_t>(Block(*m), 4), row.passed) << row.cards;
  }
  m->scale.value[0] = 3.5f;
  EXPECT_EQ(At<float>(Block(*m), 0), 3.5f);
}

// Factor to scale writes its vector and truncated mode; factor to rotation writes
// nothing at all.
TEST_F(InstanceModifiers, ScaleAndRotationBlocks) {
  auto* scale = Make<instancemodifierfactortoscalefx>(88);
  // The negative scale passes through unchanged, with no clamp at zero.
  const float s[3] = {2.0f, 0.5f, -1.0f};
  std::memcpy(scale->scale.value, s, 12);
  scale->mixing_mode.value[0] = 2.6f;
  const Bytes b = Block(*scale);
  EXPECT_EQ(Floats(b, 0, 3), (std::vector<float>{2.0f, 0.5f, -1.0f}));
  EXPECT_EQ(At<int32_t>(b, 12), 2);

  auto* rotation = Make<instancemodifierfactortorotationfx>(89);
  EXPECT_TRUE(rotation->GetVariablesNode()->variables.empty());
  // Two different fills are needed. A member that wrote zeros would pass this first check and fail
  // only on the 0x5A one. WriteBlock returns true in both cases, so writing nothing counts as
  // success.
  Bytes zeros(16, 0);
  ASSERT_TRUE(rotation->WriteBlock(zeros.data()));
  EXPECT_EQ(zeros, Bytes(16, 0));
  Bytes marked(16, 0x5A);
  ASSERT_TRUE(rotation->WriteBlock(marked.data()));
  EXPECT_EQ(marked, Bytes(16, 0x5A)) << "never written: the block stays as it was made";
}

// The colour member's gradient words, and the randomiser's row by the same lookup:
// the lookup runs whatever "Use Gradient" says; a name that resolves to no gradient
// turns the gradient off (use 0, row -1).
TEST_F(InstanceModifiers, ColorGradientLookups) {
  Gradient("grad", 7);
  Gradient("unbaked", -1);
  // Has the gradient type but is given no gradient data, so the lookup has to check the payload as
  // well as the type before it reads a row.
  GradientResource empty_payload;
  empty_payload.type = PinTypeGradient;
  register_resource("hollow", &empty_payload);
  // The opposite case: the name resolves, but to a resource of another type, which must not be
  // read as a gradient.
  Resource texture(PinTypeTexture, "tex");
  register_resource("tex", &texture);

  auto* color = Make<instancemodifierfactortocolorfx>(87);
  auto* randomizer = Make<instancemodifierrandomizerfx>(85);
  // The use word is 1 only when the gradient has a row and the switch is above 0.5. "grad" at 0.5
  // therefore gives 0 while its row is still 7, and "unbaked" gives 0 and -1 although its switch
  // is on.
  struct Row {
    const char* name;
    float use;
    int32_t use_word;
    int32_t row_word;
  } rows[] = {
      {"", 1.0f, 0, -1},        {"missing", 1.0f, 0, -1}, {"tex", 1.0f, 0, -1}, {"hollow", 1.0f, 0, -1},
      {"unbaked", 1.0f, 0, -1}, {"grad", 1.0f, 1, 7},     {"grad", 0.0f, 0, 7}, {"grad", 0.5f, 0, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "\"" << row.name << "\" use " << row.use);
    // Only the name is changed and nothing is applied in between, so the resource must be looked
    // up again on each WriteBlock. A result kept from the row before would fail the next one.
    color->color_gradient.text = row.name;
    color->use_gradient.value[0] = row.use;
    const Bytes b = Block(*color);
    EXPECT_EQ(At<int32_t>(b, 12), row.use_word);
    EXPECT_EQ(At<int32_t>(b, 16), row.row_word);
    randomizer->color_gradient.text = row.name;
    // The randomiser has no switch of its own, so its word at 108 follows the row alone, even in
    // the cases where the colour member's use word is 0.
    EXPECT_EQ(At<int32_t>(Block(*randomizer), 108), row.row_word);
  }
}

// The colour's alpha can be neither edited nor passed: the inspector hides it and the
// block's first words hold red, green and blue alone.
TEST_F(InstanceModifiers, ColorAlphaIsNeitherEditedNorPassed) {
  auto* m = Make<instancemodifierfactortocolorfx>(87);
  EXPECT_FALSE(m->color.show_alpha);
  const float rgba[4] = {0.25f, 0.5f, 0.75f, 0.125f};
  std::memcpy(m->color.value, rgba, 16);
  m->mixing_mode.value[0] = 1.7f;
  const Bytes b = Block(*m);
  EXPECT_EQ(Floats(b, 0, 3), (std::vector<float>{0.25f, 0.5f, 0.75f}));
  // The words after the colour are the use flag at 12, the gradient's row at 16 and the mixing
  // mode at 20. The flag sits where a fourth colour component would be, so copying all four floats
  // of the variable would put alpha's bits at 12 unless the flag were written after them.
  EXPECT_EQ(At<int32_t>(b, 12), 0);
  EXPECT_EQ(At<int32_t>(b, 16), -1);
  EXPECT_EQ(At<int32_t>(b, 20), 1);
  m->color.value[3] = 0.875f;
  // Comparing whole blocks also covers bytes a member might leave alone, because both start from
  // the same 0xAB fill.
  EXPECT_EQ(Block(*m), b) << "alpha reaches no byte";
}

// --- Render items and frame items ----------------------------------------------------------

// Each member pushes one item per Process (kind 1, owner itself, no dependencies). The
// randomiser's matrix is translation x scale, the look-at's a translation, the others'
// the identity; their callbacks push the editor's item in the Geometry pass only
// (randomiser: bounds 0, look-at: unit box, value 1) and the five others do nothing.
TEST_F(InstanceModifiers, RenderItemsAndEditorItems) {
  // This member and the look-at are made before the loop so that their positions can be set first;
  // the loop makes the other five as it reaches them.
  auto* randomizer = Make<instancemodifierrandomizerfx>(85);
  const float p[3] = {1.0f, 2.0f, 3.0f}, r[3] = {4.0f, 5.0f, 6.0f};
  std::memcpy(randomizer->position.value, p, 12);
  std::memcpy(randomizer->falloff_radius.value, r, 12);
  auto* look_at = Make<instancemodifierlookatfx>(91);
  std::memcpy(look_at->position.value, p, 12);

  Matrix randomizer_matrix = matIdentity(), look_at_matrix = matIdentity();
  // Column 3 holds the translation and the diagonal the scale. The randomiser's diagonal becomes
  // 4, 5, 6 from the full radius, not the halved one that goes into its block.
  for (int k = 0; k < 3; ++k) {
    randomizer_matrix.at(k, 3) = look_at_matrix.at(k, 3) = p[k];
    randomizer_matrix.at(k, k) = r[k];
  }
  // Deliberately unlike both local matrices, so that a callback that stored one matrix in the
  // place of the other would be caught.
  Matrix world = matIdentity();
  world.at(0, 3) = 10.0f;

  for (int row : kRows) {
    SCOPED_TRACE(row);
    InstanceModifierComponent* member = row == 85 ? randomizer : row == 91 ? look_at : Make(row);
    // A new list for each member, so the count of one below is that member's own.
    FrameRenderLists lists;
    member->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    const RenderItem& item = lists.items[0];
    EXPECT_EQ(item.kind, RenderItemKind::Ordinary);
    EXPECT_EQ(item.owner, member);
    EXPECT_TRUE(item.dependencies.empty());
    const Matrix want = row == 85 ? randomizer_matrix : row == 91 ? look_at_matrix : matIdentity();
    // Compares bits, not values: a -0 where 0 is expected would count as a difference.
    EXPECT_EQ(std::memcmp(&item.transform, &want, sizeof(Matrix)), 0);

    FrameItemList.clear();
    // Runs the callback for the passes from 0 to 23 except 3, the Geometry pass, and checks the
    // list once afterwards: a push in even one of them leaves it non-empty.
    for (int32_t pass = 0; pass < 24; ++pass)
      if (pass != 3) item.callback(nullptr, world, pass, Timestep{});
    EXPECT_TRUE(FrameItemList.empty()) << "outside the Geometry pass";
    item.callback(nullptr, world, 3, Timestep{});
    if (row != 85 && row != 91) {
      EXPECT_TRUE(FrameItemList.empty());
      // The five members without a gizmo end here; the checks below read the first frame item,
      // which they never push.
      continue;
    }
    ASSERT_EQ(FrameItemList.size(), 1u);
    const FrameItem& pushed = FrameItemList[0];
    // The frame item names its component by instance id and leaves its owner pointer null, whereas
    // the render item above points at the member directly.
    EXPECT_EQ(pushed.component, member->instance_id);
    EXPECT_EQ(pushed.index, -1);
    EXPECT_EQ(pushed.owner, nullptr);
    EXPECT_EQ(pushed.value, 1);
    EXPECT_EQ(std::memcmp(&pushed.local, &want, sizeof(Matrix)), 0) << "the matrix from the variables";
    EXPECT_EQ(std::memcmp(&pushed.world, &world, sizeof(Matrix)), 0) << "the matrix the callback got";
    float bounds[6];
    std::memcpy(bounds, pushed.bounds, sizeof(bounds));
    const std::vector<float> want_bounds =
        row == 85 ? std::vector<float>(6, 0.0f) : std::vector<float>{-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(std::vector<float>(bounds, bounds + 6), want_bounds);
  }
}

// --- Gathering -------------------------------------------------------------------------------

// [modifier, factor, factor] on "im": the position line once, before the first factor.
TEST_F(InstanceModifiers, OnePositionLineBeforeTheFirstFactorAfterAModifier) {
  auto* randomizer = Make<instancemodifierrandomizerfx>(85, "R");
  EngineComponent* first = publisher_create<modifierfactorsetfx>("F1");
  EngineComponent* second = publisher_create<modifierfactorsetfx>("F2");
  CurrentRoot->AddComponent(first);
  CurrentRoot->AddComponent(second);
  // Builds a link from a component's first output pin, the way a connection in the graph would
  // hand it over. The component must have at least one output.
  auto link = [](EngineComponent* c) {
    OutputPin* out = c->all_outputs[0];
    return ModifierLink{out->type, out->value, out->name};
  };
  InstanceModifierCode code;
  // The first list is left empty and all three links go into the second. Their order matters: the
  // randomiser comes before both factors, which is what makes the position line necessary.
  instancing_collect_modifier_code({}, {link(randomizer), link(first), link(second)}, code);
  ASSERT_FALSE(code.error) << code.error_text;
  const std::string& post = code.post_spawn;
  const size_t line = post.find(InstanceFactorPositionLine);
  ASSERT_NE(line, std::string::npos);
  // The first and the last occurrence are at the same place, so there is exactly one, even though
  // two factors follow the modifier.
  EXPECT_EQ(post.rfind(InstanceFactorPositionLine), line) << "once";
  const size_t randomizer_call = post.find("instance_modifier_randomizer(");
  // Both factors contain this text and find returns the first, so the last check places the line
  // ahead of both. The {Name} in it shows that the collected call code can still hold the
  // placeholder.
  const size_t factor_call = post.find("modifier_factor.factor = {Name}_params.value");
  ASSERT_NE(randomizer_call, std::string::npos);
  ASSERT_NE(factor_call, std::string::npos);
  EXPECT_LT(randomizer_call, line);
  EXPECT_LT(line, factor_call);
}

}  // namespace
