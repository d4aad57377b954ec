// The modifier factor frame and the arithmetic factors on the CPU: what each member
// registers and publishes, the block each writes for its defaults, for edited values
// and for hand-edited nonsense, the block writer's rules, the curve row kept for a
// frame, and the per-pass matrix rule.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "arithmetic_cases.h"
#include "components/framework/modifier_injection.h"
#include "engine/core/resource.h"
#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/modifier_block.h"
#include "components/modifiers/modifier_components.h"
#include "components/modifiers/modifier_curve_row.h"
#include "components/modifiers/modifier_pass.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/render_stage.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"

namespace {

using arithmetic::F;
using arithmetic::I;
using arithmetic::Words;

constexpr int kArithmeticRows[] = {106, 107, 109, 118, 123, 124};

class ModifierFactors : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    modifier_components_init();
  }
  void TearDown() override {
    for (int row : kArithmeticRows) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  ModifierFactorComponent* Make(int32_t type_index, const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[type_index].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<ModifierFactorComponent*>(made);
  }

  static Words Block(ModifierFactorComponent& member) {
    std::vector<uint8_t> bytes(member.shape().block_size, 0);
    EXPECT_TRUE(member.WriteBlock(bytes.data()));
    return arithmetic::words_of_bytes(bytes.data(), member.shape().block_size);
  }
};

// One table row per member: its registry row, variables, block shape, snippet and the
// block it writes for its defaults and for edited values.
TEST_F(ModifierFactors, EachArithmeticMemberIsAsItsTableSays) {
  for (const arithmetic::MemberCase& c : arithmetic::members()) {
    SCOPED_TRACE(c.type_name);
    const ComponentTypeInfo& row = ComponentTypeRegistry[c.type_index];
    EXPECT_EQ(row.type_name, c.type_name);
    EXPECT_EQ(row.display_name, c.display_name);
    EXPECT_EQ(row.category, 9);
    ASSERT_NE(row.factory, nullptr);

    ModifierFactorComponent* member = Make(c.type_index, "N");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->type_index, c.type_index);
    EXPECT_EQ(member->GetTypeName(), c.type_name);
    EXPECT_TRUE(member->IsOnDemand());
    Cvar *p = nullptr, *r = nullptr, *s = nullptr;
    EXPECT_FALSE(member->GetTransformVariables(&p, &r, &s));
    EXPECT_TRUE(member->all_inputs.empty());
    ASSERT_EQ(member->all_outputs.size(), 1u);
    EXPECT_EQ(member->all_outputs[0]->name, "mf");
    EXPECT_EQ(member->all_outputs[0]->type, 22);
    EXPECT_EQ(member->all_outputs[0]->value, static_cast<const void*>(static_cast<const Resource*>(&member->snippet())));

    expect_variable_table(*member->GetVariablesNode(), c.variables);
    EXPECT_EQ(member->GetVariablesNode()->owner, member);
    EXPECT_EQ(member->GetVariablesNode()->parent, nullptr);
    EXPECT_EQ(member->shape().block_size, c.block_size);
    EXPECT_STREQ(member->shape().class_name, c.class_name);

    const ModifierSnippet& snippet = member->snippet();
    EXPECT_EQ(snippet.type, 22);
    EXPECT_EQ(snippet.name, std::string(c.class_name) + "/N");
    EXPECT_EQ(snippet.callCode, c.call);
    EXPECT_EQ(snippet.paramsCode, c.params);
    EXPECT_EQ(snippet.params_buffer, nullptr) << "no buffer before the variables are applied";

    EXPECT_EQ(Block(*member), c.defaults);
    arithmetic::apply_edits(*member, c.edits);
    EXPECT_EQ(Block(*member), c.edited);
    member->ApplyVariables();
    EXPECT_EQ(snippet.callCode, c.call);
    EXPECT_EQ(snippet.paramsCode, c.params);
  }
}

// Absolute's one variable is there for stored files and changes nothing it publishes.
TEST_F(ModifierFactors, AbsoluteKeepsItsUnreadValueOutOfEverythingItPublishes) {
  auto* absolute = dynamic_cast<modifierfactorabsolutefx*>(Make(124, "A"));
  ASSERT_NE(absolute, nullptr);
  absolute->ApplyVariables();
  const std::string call = absolute->snippet().callCode;
  absolute->value.value[0] = 0.0f;
  FrameRenderLists lists;
  absolute->Process(&lists, Timestep{});
  EXPECT_EQ(absolute->snippet().callCode, call);
  EXPECT_EQ(absolute->snippet().paramsCode, "\n\n");
  EXPECT_EQ(absolute->params_buffer(), nullptr);
  EXPECT_EQ(absolute->snippet().params_buffer, nullptr);
}

// Process pushes one item the scene driver may call in any pass: this component as
// owner, the identity, kind 1, no dependencies; its callback changes nothing.
TEST_F(ModifierFactors, ProcessPushesOneDoNothingItemAndRefreshesTheSnippet) {
  for (int32_t type_index : kArithmeticRows) {
    SCOPED_TRACE(type_index);
    ModifierFactorComponent* member = Make(type_index, "P" + std::to_string(type_index));
    FrameRenderLists lists;
    member->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    const RenderItem& item = lists.items[0];
    EXPECT_EQ(item.owner, member);
    EXPECT_EQ(item.kind, RenderItemKind::Ordinary);
    EXPECT_TRUE(item.dependencies.empty());
    const Matrix identity = matIdentity();
    EXPECT_EQ(std::memcmp(&item.transform, &identity, sizeof(Matrix)), 0);
    ASSERT_TRUE(item.callback);
    const Words before = Block(*member);
    item.callback(nullptr, matIdentity(), 3, Timestep{});
    EXPECT_EQ(Block(*member), before);
    EXPECT_EQ(member->snippet().params_buffer, member->params_buffer());
  }
}

// The writer's conversions, value by value.
TEST(ModifierBlockWriter, ConvertsChoicesAndCheckboxesByTheRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    float value;
    int32_t choice;
    int32_t checkbox;
  } rows[] = {
      {2.9f, 2, 1},        {-1.5f, -1, 0},      {0.5f, 0, 0},     {0.5001f, 0, 1},
      {1.0f, 1, 1},        {-0.99f, 0, 0},      {nan, 0, 0},      {inf, INT32_MAX, 1},
      {-inf, INT32_MIN, 0}, {3e9f, INT32_MAX, 1}, {-3e9f, INT32_MIN, 0}, {2147483520.0f, 2147483520, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(modifier_choice_value(row.value), row.choice);
    EXPECT_EQ(modifier_checkbox_value(row.value), row.checkbox);
  }
}

// Fields land at their offsets in their shapes; bytes no field covers keep their value;
// a field past the end or off its boundary writes nothing and is reported.
TEST(ModifierBlockWriter, PlacesFieldsAndRefusesThoseOutsideTheBlock) {
  uint8_t bytes[112];
  std::memset(bytes, 0xAB, sizeof(bytes));
  ModifierBlockWriter writer(bytes, 96);
  Cvar choice, checkbox, vec;
  choice.value[0] = -2.7f;
  checkbox.value[0] = 0.75f;
  vec.value[0] = 1;
  vec.value[1] = 2;
  vec.value[2] = 3;
  vec.value[3] = 99;  // never written: a vec3 is three floats
  Matrix m;
  for (int i = 0; i < 16; ++i) m.m[i] = static_cast<float>(i);
  writer.Float(0, 0.5f);
  writer.Choice(4, choice);
  writer.Checkbox(8, checkbox);
  writer.Vec3(16, vec);
  writer.Mat4(32, m);
  EXPECT_TRUE(writer.ok());
  const Words words = arithmetic::words_of_bytes(bytes, 112);
  EXPECT_EQ(words[0], F(0.5f));
  EXPECT_EQ(words[1], I(-2));
  EXPECT_EQ(words[2], I(1));
  EXPECT_EQ(words[3], 0xABABABABu) << "padding is left alone";
  EXPECT_EQ((Words{words[4], words[5], words[6], words[7]}), (Words{F(1), F(2), F(3), 0xABABABABu}));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(words[8 + i], F(static_cast<float>(i))) << "row-major element " << i;

  struct Bad {
    const char* what;
    void (*write)(ModifierBlockWriter&);
  } bad[] = {
      {"float past the end", [](ModifierBlockWriter& w) { w.Float(96, 1.0f); }},
      {"float across the end", [](ModifierBlockWriter& w) { w.Int(94, 1); }},
      {"vec3 off its 16-byte boundary", [](ModifierBlockWriter& w) { w.Vec3(4, std::array<float, 3>{1, 2, 3}.data()); }},
      {"vec3 across the end", [](ModifierBlockWriter& w) { w.Vec3(88, std::array<float, 3>{1, 2, 3}.data()); }},
      {"matrix across the end", [](ModifierBlockWriter& w) { w.Mat4(48, matIdentity()); }},
      {"huge offset", [](ModifierBlockWriter& w) { w.Float(0xFFFFFFFCu, 1.0f); }},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    uint8_t guarded[112];
    std::memset(guarded, 0xCD, sizeof(guarded));
    ModifierBlockWriter w(guarded, 96);
    b.write(w);
    EXPECT_FALSE(w.ok());
    for (uint8_t byte : guarded) ASSERT_EQ(byte, 0xCD);
  }
}

// Hand-edited variable files: NaN, infinities and out-of-list choices reach the block by
// the writer's rules.
TEST_F(ModifierFactors, NonsenseValuesReachTheBlockByTheRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto* remap = dynamic_cast<modifierfactorrangeremapfx*>(Make(118, "R"));
  auto* clamp = dynamic_cast<modifierfactorclampfx*>(Make(107, "C"));
  ASSERT_TRUE(remap && clamp);
  remap->input_min.value[0] = nan;
  remap->output_max.value[0] = 1e30f;
  remap->min_mode.value[0] = 1e12f;
  remap->max_mode.value[0] = -7.9f;
  EXPECT_EQ(Block(*remap), (Words{F(nan), F(1), F(0), F(1e30f), I(INT32_MAX), I(-7)}));
  remap->min_mode.value[0] = nan;
  EXPECT_EQ(Block(*remap)[4], I(0));
  clamp->lower_enable.value[0] = nan;
  clamp->upper_enable.value[0] = std::numeric_limits<float>::infinity();
  clamp->lower.value[0] = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(Block(*clamp), (Words{F(-std::numeric_limits<float>::infinity()), F(1), I(0), I(1)}));
}

// A per-pass member bakes its curve at its first call of a project frame and reuses
// that row for the frame's other calls; the next frame bakes again.
TEST_F(ModifierFactors, ACurveRowIsBakedOncePerProjectFrame) {
  curveResetRows();
  CvarCurve curve;  // (0, 0) to (1, 1)
  ModifierCurveRow rows;
  const int32_t saved_counter = GraphFrameCounter;
  std::vector<int32_t> seen;
  for (int call = 0; call < 10; ++call) seen.push_back(rows.Row(curve));
  EXPECT_EQ(seen, std::vector<int32_t>(10, 0));
  CvarCurve other;
  EXPECT_EQ(curveBakeToTexture(other), 1) << "the ten calls took one row";
  ++GraphFrameCounter;
  EXPECT_EQ(rows.Row(curve), 2) << "a new frame bakes again";
  EXPECT_EQ(rows.Row(curve), 2);
  GraphFrameCounter = saved_counter;
  curveResetRows();
}

// A component whose first two variables are Position (4, 0, 0) and Rotation (0, 90, 0).
class TestPositioned : public EngineComponent {
 public:
  explicit TestPositioned(const std::string& name) : EngineComponent(114, name), node_(name, nullptr) {
    ScopedCvarBranch branch(&node_);
    const float position[3] = {4, 0, 0};
    const float rotation[3] = {0, 90, 0};
    CvarTreeRegisterVec3(&position_, "Position", position);
    CvarTreeRegisterVec3(&rotation_, "Rotation", rotation);
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

 private:
  Cvar position_, rotation_;
  CvarTreeNode node_;
};

Matrix translation(float x, float y, float z) {
  Matrix m = matIdentity();
  m.at(0, 3) = x;
  m.at(1, 3) = y;
  m.at(2, 3) = z;
  return m;
}

void expect_near(const Matrix& a, const Matrix& b) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-5f) << "element " << i;
}

// The per-pass rule: no renderer (the block inverts M), one renderer R with the member
// unparented (the gizmo moves with R: M := R x M, block inverse(M) of the gizmo itself),
// and parented (M stays, block = M^-1 x R).
TEST(ModifierPassMatrices, FollowTheRendererRule) {
  Matrix gizmo = modifier_gizmo_matrix(std::array<float, 3>{1, 2, 3}.data(), std::array<float, 3>{0, 90, 0}.data(),
                                       std::array<float, 3>{2, 2, 2}.data());
  const Matrix renderer = translation(10, 0, 0);
  Matrix inverse_gizmo;
  matInverseAffine(gizmo, inverse_gizmo);

  const ModifierPassMatrices alone = modifier_pass_matrices(gizmo, nullptr, false);
  EXPECT_FALSE(alone.has_renderer);
  expect_near(alone.world, gizmo);
  expect_near(alone.block, inverse_gizmo);

  const ModifierPassMatrices unparented = modifier_pass_matrices(gizmo, &renderer, false);
  EXPECT_TRUE(unparented.has_renderer);
  Matrix moved;
  matMul4x4(gizmo, moved, renderer);  // R x M
  expect_near(unparented.world, moved);
  EXPECT_NEAR(unparented.world.at(0, 3), 11.0f, 1e-5f);
  expect_near(unparented.block, inverse_gizmo);  // in the renderer's local frame the gizmo is as set

  const ModifierPassMatrices parented = modifier_pass_matrices(gizmo, &renderer, true);
  expect_near(parented.world, gizmo);
  Matrix expected;
  matMul4x4(renderer, expected, inverse_gizmo);  // M^-1 x R
  expect_near(parented.block, expected);
}

// G = T x Rot x S: a point on the x axis is scaled, turned 90 degrees about y (x onto -z)
// and moved; modifierTransformMatrix is the same without scale, from the component's
// first two variables.
TEST(ModifierPassMatrices, GizmoMatrixScalesThenTurnsThenMoves) {
  const Matrix g = modifier_gizmo_matrix(std::array<float, 3>{1, 2, 3}.data(), std::array<float, 3>{0, 90, 0}.data(),
                                         std::array<float, 3>{2, 1, 1}.data());
  const float p[4] = {1, 0, 0, 1};
  float out[4];
  for (int row = 0; row < 4; ++row) {
    out[row] = 0;
    for (int k = 0; k < 4; ++k) out[row] += g.at(row, k) * p[k];
  }
  EXPECT_NEAR(out[0], 1.0f, 1e-5f);
  EXPECT_NEAR(out[1], 2.0f, 1e-5f);
  EXPECT_NEAR(out[2], 1.0f, 1e-5f);  // 3 - 2

  cvar_tree_reset_for_tests();
  TestPositioned positioned("g");
  const Matrix t = modifierTransformMatrix(&positioned);
  EXPECT_NEAR(t.at(0, 3), 4.0f, 1e-6f);
  EXPECT_NEAR(t.at(0, 2), 1.0f, 1e-6f);  // turned 90 degrees about y
  EXPECT_EQ(modifierTransformMatrix(nullptr).at(0, 3), 0.0f);
}

// A per-pass member with a gizmo, shaped as the gizmo members are: Position and
// Rotation first, its block the matrix the per-pass rule gives.
class FakeGizmoFactor : public ModifierFactorComponent {
 public:
  static constexpr Shape kShape{"modifierfactorfakegizmofx", 64, ProcessShape::PerPass};
  explicit FakeGizmoFactor(const std::string& name) : ModifierFactorComponent(114, name, kShape) {}

  bool GetTransformVariables(Cvar** p, Cvar** r, Cvar** s) override {
    *p = &position;
    *r = &rotation;
    *s = nullptr;
    return true;
  }

  Cvar position{}, rotation{};
  Matrix block_matrix = matIdentity();
  int gizmo_items = 0;

 protected:
  void RegisterVariables() override {
    const float at[3] = {1, 2, 3};
    const float turn[3] = {0, 90, 0};
    CvarTreeRegisterVec3(&position, "Position", at);
    CvarTreeRegisterVec3(&rotation, "Rotation", turn);
  }
  void WriteFields(ModifierBlockWriter& writer) override { writer.Mat4(0, block_matrix); }
  Matrix ItemTransform() override { return modifierTransformMatrix(this); }
  void UpdatePass(const Matrix& world, int32_t pass) override {
    const ModifierPassMatrices m = modifier_pass_matrices(this, output()->id, world);
    const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
    if (modifier_push_gizmo_item(this, pass, ItemTransform(), m.world, lo, hi, 0)) ++gizmo_items;
    block_matrix = m.block;
    UpdateParams();
  }
};

// A renderer (mesh renderer row) or a parent: one input "vm", the child pin.
class FakeRenderer : public EngineComponent {
 public:
  explicit FakeRenderer(const std::string& name) : EngineComponent(1, name) {
    declared_inputs.push_back(new InputPin("vm", {PinTypeModifierFactor}, true));
    RebuildPinLists();
  }
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  bool GetTransformVariables(Cvar** p, Cvar** r, Cvar** s) override {
    *p = &transform_[0];
    *r = &transform_[1];
    *s = &transform_[2];
    return true;
  }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

 private:
  Cvar transform_[3];
};

// The per-pass rule on a member in a graph: alone (inverse of its world matrix), feeding
// a renderer placed at R (its gizmo rides with R, the block is its own inverse gizmo), and
// parented (the world matrix as given, the block M^-1 x R). The editor item goes out in
// the Geometry pass only.
TEST_F(ModifierFactors, APerPassMemberFollowsTheRendererRuleInAGraph) {
  scene_hierarchy_clear();
  FrameItemList.clear();
  auto* member = publisher_create<FakeGizmoFactor>("G");
  CurrentRoot->AddComponent(member);
  auto* fake = static_cast<FakeGizmoFactor*>(member);
  ASSERT_NE(fake->AddEntityPin(), nullptr);
  fake->RebuildPinLists();
  const Matrix gizmo = modifierTransformMatrix(fake);
  Matrix inverse_gizmo;
  matInverseAffine(gizmo, inverse_gizmo);

  FrameRenderLists lists;
  fake->Process(&lists, Timestep{});
  ASSERT_EQ(lists.items.size(), 1u);
  const RenderItem item = lists.items[0];
  EXPECT_EQ(std::memcmp(&item.transform, &gizmo, sizeof(Matrix)), 0) << "the item carries the gizmo";

  const Matrix placed = translation(0, 0, 5);  // the item's world matrix from the driver
  Matrix placed_gizmo;
  matMul4x4(gizmo, placed_gizmo, placed);
  Matrix expected_alone;
  matInverseAffine(placed_gizmo, expected_alone);
  item.callback(nullptr, placed_gizmo, Renderer::Deferred, Timestep{});
  expect_near(fake->block_matrix, expected_alone);
  EXPECT_EQ(fake->gizmo_items, 0);

  auto* renderer = new FakeRenderer("R");
  renderer->AddChildPin();
  renderer->RebuildPinLists();
  CurrentRoot->AddComponent(renderer);
  renderer->declared_inputs[0]->connections.push_back(fake->output()->id);
  Matrix renderer_transform = translation(10, 0, 0);
  scene_hierarchy_get_node(renderer).transform = &renderer_transform;
  item.callback(nullptr, gizmo, Renderer::Geometry, Timestep{});
  expect_near(fake->block_matrix, inverse_gizmo);
  EXPECT_EQ(fake->gizmo_items, 1);
  ASSERT_EQ(FrameItemList.size(), 1u);
  EXPECT_NEAR(FrameItemList[0].world.at(0, 3), 11.0f, 1e-5f) << "M := R x M";

  auto* parent = new FakeRenderer("Parent");
  parent->AddChildPin();
  parent->RebuildPinLists();
  CurrentRoot->AddComponent(parent);
  parent->child_pin->connections.push_back(fake->entity_pin->id);
  ASSERT_EQ(fake->FindParent(), parent);
  item.callback(nullptr, gizmo, Renderer::Shadowmap, Timestep{});
  Matrix expected_parented;
  matMul4x4(renderer_transform, expected_parented, inverse_gizmo);
  expect_near(fake->block_matrix, expected_parented);
  EXPECT_EQ(fake->gizmo_items, 1);
  scene_hierarchy_clear();
  FrameItemList.clear();
}

// A link of another kind in a chain of factors stays the collection's error: the
// factors before it are kept, the text names the offending value.
TEST_F(ModifierFactors, ALinkOfAnotherKindStopsTheChainWithTheCollectorsError) {
  ModifierFactorComponent* set = Make(123, "S");
  Resource texture(PinTypeTexture, "some/texture");
  ModifierCodeBlock block;
  collect_modifier_factor_code({ModifierLink{PinTypeModifierFactor, set->output()->value, "mf"},
                                ModifierLink{PinTypeTexture, &texture, "out"}},
                               0, block);
  EXPECT_TRUE(block.error);
  EXPECT_NE(block.error_text.find("in not a ModifierFactor resource"), std::string::npos) << block.error_text;
  EXPECT_NE(block.transform.find("modifier_factor.factor = _params.value;"), std::string::npos) << block.transform;
}

}  // namespace
