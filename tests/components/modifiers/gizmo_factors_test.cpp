// Noise, Distance Plane, Distance Radial and From Position on the CPU (no device, so no
// buffers: blocks are read through WriteBlock, which is what an upload sends): what each
// registers and publishes and its blocks; the call "Type" picks; which edits make
// consumers rebuild; the renderer rule of each on small graphs; in which passes each
// writes its block and pushes its editor item; and singular gizmos.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "arithmetic_cases.h"
#include "components/modifiers/gizmo_factors.h"
#include "components/modifiers/modifier_components.h"
#include "downstream_fakes.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/core_fixture.h"

// Named: the family's test files compile as one unit.
namespace gizmo_factors_cpu {

using arithmetic::F;
using arithmetic::I;
using arithmetic::Words;
using downstream_fakes::FakeGenerator;
using downstream_fakes::FakeRenderer;

constexpr int kRows[] = {108, 112, 113, 122};

Words matrix_words(const Matrix& m) { return arithmetic::words_of_bytes(reinterpret_cast<const uint8_t*>(&m), 64); }
Words concat(std::initializer_list<Words> parts) {
  Words out;
  for (const Words& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Matrix translation(float x, float y, float z) {
  Matrix m = matIdentity();
  m.at(0, 3) = x;
  m.at(1, 3) = y;
  m.at(2, 3) = z;
  return m;
}
Matrix placed(float x, float y, float z, float rx, float ry, float rz) {
  Matrix m;
  matFromEulerDegrees(m, rx, ry, rz);
  m.at(0, 3) = x;
  m.at(1, 3) = y;
  m.at(2, 3) = z;
  return m;
}
Matrix product(const Matrix& a, const Matrix& b) {  // a x b: b applied first
  Matrix out;
  matMul4x4(b, out, a);
  return out;
}
Matrix rigid_inverse(const Matrix& m) {
  Matrix out;
  matInverseRigid3x4(m, out);
  return out;
}
Matrix block_matrix(const Words& block) {
  Matrix m;
  std::memcpy(&m, block.data(), 64);
  return m;
}

// A consumer with one factor input, counting the changes it is told of.
class CountingConsumer : public EngineComponent {
 public:
  explicit CountingConsumer(const std::string& name) : EngineComponent(1, name) {
    mf = new InputPin("mf", {PinTypeModifierFactor}, true);
    declared_inputs = {mf};
    RebuildPinLists();
  }
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void InputChanged(int32_t pin) override {
    if (pin == mf->id) ++changes;
  }
  InputPin* mf = nullptr;
  int changes = 0;
};

class GizmoFactors : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    modifier_components_init();
    scene_hierarchy_clear();
    FrameItemList.clear();
    curveResetRows();
    ++GraphFrameCounter;
  }
  void TearDown() override {
    scene_hierarchy_clear();
    FrameItemList.clear();
    for (int row : kRows) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();
    curveResetRows();
    CoreTest::TearDown();
  }

  template <typename T = ModifierFactorComponent>
  T* Make(int32_t type_index, const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[type_index].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }

  static Words Block(ModifierFactorComponent& member) {
    std::vector<uint8_t> bytes(member.shape().block_size, 0);
    EXPECT_TRUE(member.WriteBlock(bytes.data()));
    return arithmetic::words_of_bytes(bytes.data(), member.shape().block_size);
  }

  // Process, then the item's callback in the pass with the driver's world matrix M.
  static void RunPass(ModifierFactorComponent& member, const Matrix& world, int32_t pass) {
    FrameRenderLists lists;
    member.Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    lists.items[0].callback(nullptr, world, pass, Timestep{});
  }
};

Cvar* variable_named(ModifierFactorComponent& member, const std::string& name) {
  for (Cvar* v : member.GetVariablesNode()->variables)
    if (v->name == name) return v;
  ADD_FAILURE() << "no variable " << name;
  return nullptr;
}

// One row per member: registry row, variables, gizmo variables, pins, block shape, the
// texts it publishes (as the family's documents spell them), its block for the defaults
// (identity matrix before any pass; Distance Plane and Radial default to Override, the
// others to Keep) and for edited values. Curve rows are compared with the row the
// member's curve was baked into.
TEST_F(GizmoFactors, EachMemberIsAsItsTableSays) {
  const Words identity = matrix_words(matIdentity());
  constexpr uint32_t kRowWord = 0xC0FFEEu;  // stands for the baked curve row
  Matrix edited_position = matIdentity();
  edited_position.at(0, 0) = 3.0f;  // "Scale" x
  edited_position.at(0, 3) = 2.0f;  // "Position" x
  struct GizmoCase {
    arithmetic::MemberCase member;
    const char* scale_variable;  // null: none; "": no gizmo at all
  };
  const GizmoCase cases[] = {
      {{108, "ModifierFactorNoise", "Modifier Factor: Noise", "modifierfactornoisefx",
        {{"Modifier Function", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
         {"Influence Scope", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
         {"Type", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
         {"Position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
         {"Rotation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
         {"Noise Domain Scale", CvarTypeVec3, {1, 1, 1, 0}, 0, 0, true},
         {"Noise Domain Offset", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
         {"Noise Value Scale", CvarTypeFloat, {1, 0, 0, 0}, 0, 100, true},
         {"Noise Value Offset", CvarTypeFloat, {0, 0, 0, 0}, -10, 10, true}},
        112,
        concat({identity, {F(1), F(1), F(1), I(0), F(0), F(0), F(0), F(1), F(0), I(0), 0, 0}}),
        {{"Noise Domain Scale", 2.0f}, {"Noise Domain Offset", -1.5f}, {"Noise Value Scale", 3.0f},
         {"Noise Value Offset", -0.5f}, {"Modifier Function", 4.9f}, {"Influence Scope", 1.0f}, {"Type", 2.0f},
         {"Position", 7.0f}},
        concat({identity, {F(2), F(1), F(1), I(4), F(-1.5f), F(0), F(0), F(3), F(-0.5f), I(1), 0, 0}}),
        "\n\n{\n\tmodifier_factor_noise_default({Name}_params, modifier_factor, cs_transforms);\n}\n\n",
        "\n\n#include <shaders/modifier_factor/noise_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
        "{Name}\n{\n\tModifierFactorNoise_Params {Name}_params;\n};\n\n"},
       nullptr},
      {{113, "ModifierFactorDistancePlane", "Modifier Factor: Distance Plane", "modifierfactordistanceplanefx",
        {{"Modifier Function", CvarTypeChoice, {1, 0, 0, 0}, 0, 0, false},
         {"Influence Scope", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
         {"Position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
         {"Rotation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
         {"Range", CvarTypeFloat, {1, 1, 1, 0}, 0, 100, true},
         {"Gizmo Scale", CvarTypeFloat, {1, 0, 0, 0}, 0, 100, false},
         {"Falloff Curve", CvarTypeCurve, {0, 0, 0, 0}, 0, 0, false},
         {"Inverse Falloff", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
         {"Mirror Domain", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
         {"Repeat Domain", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false}},
        88, concat({identity, {kRowWord, I(0), I(0), I(0), I(0), I(1)}}),
        {{"Inverse Falloff", 0.75f}, {"Mirror Domain", 0.5f}, {"Repeat Domain", 1.0f}, {"Influence Scope", 1.0f},
         {"Modifier Function", 3.9f}, {"Gizmo Scale", 5.0f}, {"Range", 2.0f}},
        concat({identity, {kRowWord, I(1), I(0), I(1), I(1), I(3)}}),
        "\n\n{\n\tmodifier_factor_distance_plane({Name}_params, modifier_factor, cs_transforms);\n}\n\n",
        "\n\n#include <shaders/materials/commons_curves.glsl>\n#include "
        "<shaders/modifier_factor/distance_plane_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
        "{Name}\n{\n\tModifierFactorDistancePlane_Params {Name}_params;\n};\n\n"},
       "Range"},
      {{112, "ModifierFactorDistanceRadial", "Modifier Factor: Distance Radial", "modifierfactordistanceradialfx",
        {{"Modifier Function", CvarTypeChoice, {1, 0, 0, 0}, 0, 0, false},
         {"Influence Scope", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
         {"Position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
         {"Rotation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
         {"Radius", CvarTypeVec3, {1, 1, 1, 0}, 0, 0, true},
         {"Falloff Curve", CvarTypeCurve, {0, 0, 0, 0}, 0, 0, false},
         {"Inverse Falloff", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
         {"Repeat Domain X", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
         {"Repeat Domain Y", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
         {"Repeat Domain Z", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false}},
        92, concat({identity, {kRowWord, I(0), I(0), I(0), I(0), I(0), I(1)}}),
        {{"Repeat Domain X", 1.0f}, {"Repeat Domain Y", 0.5f}, {"Repeat Domain Z", 0.51f}, {"Inverse Falloff", 1.0f},
         {"Modifier Function", 0.0f}, {"Influence Scope", 1.0f}, {"Radius", 4.0f}},
        concat({identity, {kRowWord, I(1), I(1), I(0), I(1), I(1), I(0)}}),
        "\n\n{\n\tmodifier_factor_distance_radial({Name}_params, modifier_factor, cs_transforms);\n}\n\n",
        "\n\n#include <shaders/materials/commons_curves.glsl>\n#include "
        "<shaders/modifier_factor/distance_radial_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
        "{Name}\n{\n\tModifierFactorDistanceRadial_Params {Name}_params;\n};\n\n"},
       "Radius"},
      {{122, "ModifierFactorFromPosition", "Modifier Factor: From Position", "modifierfactorfrompositionfx",
        {{"Modifier Function", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
         {"Position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
         {"Rotation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
         {"Scale", CvarTypeVec3, {1, 1, 1, 0}, 0, 0, true}},
        80, concat({identity, {I(0), 0, 0, 0}}),
        {{"Position", 2.0f}, {"Scale", 3.0f}, {"Modifier Function", 2.0f}},
        concat({matrix_words(edited_position), {I(2), 0, 0, 0}}),
        "\n\n{\n\tmodifier_factor_from_position({Name}_params, modifier_factor, cs_transforms);\n}\n\n",
        "\n\n#include <shaders/modifier_factor/from_position_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
        "{Name}\n{\n\tModifierFactorPosition_Params {Name}_params;\n};\n\n"},
       ""},
  };
  for (const GizmoCase& gc : cases) {
    const arithmetic::MemberCase& c = gc.member;
    SCOPED_TRACE(c.type_name);
    const ComponentTypeInfo& row = ComponentTypeRegistry[c.type_index];
    EXPECT_EQ(row.type_name, c.type_name);
    EXPECT_EQ(row.display_name, c.display_name);
    EXPECT_EQ(row.category, 9);
    ASSERT_NE(row.factory, nullptr);

    ModifierFactorComponent* member = Make(c.type_index, "N");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->type_index, c.type_index);
    EXPECT_TRUE(member->IsOnDemand());
    Cvar *p = nullptr, *r = nullptr, *s = nullptr;
    const bool gizmo = member->GetTransformVariables(&p, &r, &s);
    const bool wants_gizmo = !(gc.scale_variable && *gc.scale_variable == '\0');
    EXPECT_EQ(gizmo, wants_gizmo);
    if (gizmo) {
      EXPECT_EQ(p->name, "Position");
      EXPECT_EQ(r->name, "Rotation");
      if (gc.scale_variable) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->name, gc.scale_variable);
      } else {
        EXPECT_EQ(s, nullptr);
      }
    }
    // The editor's creation path gives gizmo members, and only them, the scene pins.
    EXPECT_EQ(member->AddChildPin() != nullptr, wants_gizmo);
    EXPECT_EQ(member->AddEntityPin() != nullptr, wants_gizmo);
    ASSERT_FALSE(member->all_outputs.empty());
    EXPECT_EQ(member->all_outputs.front()->name, "mf");
    EXPECT_EQ(member->all_outputs.front()->type, 22);
    EXPECT_EQ(member->declared_inputs.size(), 0u);

    expect_variable_table(*member->GetVariablesNode(), c.variables);
    EXPECT_EQ(member->GetVariablesNode()->owner, member);
    EXPECT_EQ(member->shape().block_size, c.block_size);
    EXPECT_EQ(member->shape().process, ModifierFactorComponent::ProcessShape::PerPass);

    const ModifierSnippet& snippet = member->snippet();
    EXPECT_EQ(snippet.name, std::string(c.class_name) + "/N");
    EXPECT_EQ(snippet.callCode, c.call);
    EXPECT_EQ(snippet.paramsCode, c.params);
    EXPECT_EQ(snippet.params_buffer, nullptr) << "no buffer before the variables are applied";

    auto with_row = [&member](Words words) {
      Cvar* curve = nullptr;
      for (Cvar* v : member->GetVariablesNode()->variables)
        if (v->type == CvarTypeCurve) curve = v;
      for (uint32_t& w : words)
        if (w == kRowWord && curve && curve->curve) w = I(curve->curve->texture_row);
      return words;
    };
    const Words defaults = Block(*member);
    EXPECT_EQ(defaults, with_row(c.defaults));
    arithmetic::apply_edits(*member, c.edits);
    EXPECT_EQ(Block(*member), with_row(c.edited));
  }
}

// "Type" picks the published call, truncated toward zero; anything but 1 and 2 (a stored
// 7 or -1, NaN) publishes the default. ApplyVariables and every Process re-select it; the
// declaration text never changes.
TEST_F(GizmoFactors, NoiseTypePicksTheCall) {
  auto* noise = Make<modifierfactornoisefx>(108, "N");
  const std::string params = noise->snippet().paramsCode;
  const struct {
    float type;
    const char* function;
  } rows[] = {{0, "modifier_factor_noise_default"},   {1, "modifier_factor_noise_simplex2"},
              {2, "modifier_factor_noise_voronoi"},   {5, "modifier_factor_noise_default"},
              {7, "modifier_factor_noise_default"},   {-1, "modifier_factor_noise_default"},
              {1.9f, "modifier_factor_noise_simplex2"}, {-0.5f, "modifier_factor_noise_default"},
              {2.99f, "modifier_factor_noise_voronoi"}, {3, "modifier_factor_noise_default"},
              {std::numeric_limits<float>::quiet_NaN(), "modifier_factor_noise_default"}};
  auto call_of = [](const char* function) {
    return "\n\n{\n\t" + std::string(function) + "({Name}_params, modifier_factor, cs_transforms);\n}\n\n";
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    noise->type.value[0] = row.type;
    noise->ApplyVariables();
    EXPECT_EQ(noise->snippet().callCode, call_of(row.function));
    noise->type.value[0] = 1.0f;
    noise->Process(nullptr, Timestep{});
    EXPECT_EQ(noise->snippet().callCode, call_of("modifier_factor_noise_simplex2"));
    noise->type.value[0] = row.type;
    noise->Process(nullptr, Timestep{});
    EXPECT_EQ(noise->snippet().callCode, call_of(row.function));
    EXPECT_EQ(noise->snippet().paramsCode, params);
  }
}

// Edits reach consumers as the editor tells the component of them: only a noise "Type"
// change makes a linked consumer rebuild, once per change; nothing else of these four
// ever does (their values travel in the blocks).
TEST_F(GizmoFactors, OnlyANoiseTypeChangeRebuildsConsumers) {
  const struct {
    int32_t type_index;
    const char* variable;
    int changes;
  } rows[] = {
      {108, "Type", 1},
      {108, "Noise Value Scale", 0},
      {108, "Position", 0},
      {108, "Modifier Function", 0},
      {113, "Range", 0},
      {113, "Gizmo Scale", 0},
      {113, "Falloff Curve", 0},
      {113, "Mirror Domain", 0},
      {112, "Radius", 0},
      {112, "Repeat Domain Z", 0},
      {122, "Scale", 0},
      {122, "Modifier Function", 0},
  };
  int made = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.type_index) + " " + row.variable);
    ModifierFactorComponent* member = Make(row.type_index, "F" + std::to_string(made));
    auto* consumer = new CountingConsumer("C" + std::to_string(made++));
    CurrentRoot->AddComponent(consumer);
    consumer->mf->connections.push_back(member->output()->id);
    Cvar* variable = variable_named(*member, row.variable);
    ASSERT_NE(variable, nullptr);
    variable->value[0] = 1.0f;
    CvarTreeNotifyChanged(member->GetVariablesNode(), variable);
    EXPECT_EQ(consumer->changes, row.changes);
  }
}

// The renderer rule, one table over small graphs. G is the member's gizmo matrix (a moved,
// turned and scaled gizmo), the driver's M is G, or P x G under a parent at P. The block
// must be the inverse of the expected matrix X (checked as block x X = identity), and
// the Geometry pass's editor item carries the expected world matrix:
// - Noise and Distance Plane: R is the first renderer downstream; unparented, M := R x M
//   (the item shows R x G) and the block is inverse(R^-1 x R x G) = inverse(G) wherever
//   the renderer is (the gizmo rides with it); parented, inverse(R^-1 x P x G).
// - Distance Radial: R only when feeding an instance-modifier input with exactly one
//   renderer downstream, and M is never moved.
TEST_F(GizmoFactors, EachMemberFollowsItsRendererRule) {
  const Matrix r1 = placed(10, 0, -2, 0, 90, 0);
  const Matrix r2 = placed(-4, 3, 0, 30, 0, 0);
  const Matrix parent_at = placed(0, -4, 1, 0, 0, 45);
  enum class Feed { Nothing, Renderer, Generator };
  enum class Expect { M, RInverseM };  // X: the driver's M, or R^-1 x M
  const struct {
    const char* what;
    int32_t type_index;
    Feed feed;
    int renderers;
    bool parented;
    Expect block;
    bool item_on_renderer;  // the item's world matrix is R x M
  } rows[] = {
      {"noise alone", 108, Feed::Nothing, 0, false, Expect::M, false},
      {"noise feeding a renderer", 108, Feed::Renderer, 1, false, Expect::M, true},
      {"noise under a parent feeding a renderer", 108, Feed::Renderer, 1, true, Expect::RInverseM, false},
      {"noise through a generator to two renderers", 108, Feed::Generator, 2, false, Expect::M, true},
      {"plane alone", 113, Feed::Nothing, 0, false, Expect::M, false},
      {"plane under a parent, no renderer", 113, Feed::Nothing, 0, true, Expect::M, false},
      {"plane feeding a renderer", 113, Feed::Renderer, 1, false, Expect::M, true},
      {"plane feeding two renderers", 113, Feed::Renderer, 2, false, Expect::M, true},
      {"plane under a parent feeding a renderer", 113, Feed::Renderer, 1, true, Expect::RInverseM, false},
      {"radial alone", 112, Feed::Nothing, 0, false, Expect::M, false},
      {"radial feeding a renderer only", 112, Feed::Renderer, 1, false, Expect::M, false},
      {"radial into instances of one renderer", 112, Feed::Generator, 1, false, Expect::RInverseM, false},
      {"radial under a parent, instances of one renderer", 112, Feed::Generator, 1, true, Expect::RInverseM, false},
      {"radial into instances of two renderers", 112, Feed::Generator, 2, false, Expect::M, false},
      {"radial into instances of no renderer", 112, Feed::Generator, 0, false, Expect::M, false},
  };
  int made = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p" + std::to_string(made++)));
    scene_hierarchy_clear();
    FrameItemList.clear();
    ModifierFactorComponent* member = Make(row.type_index, "G");
    ASSERT_NE(member, nullptr);
    ASSERT_NE(member->AddEntityPin(), nullptr);
    // A moved, turned gizmo; plane and radial scaled too (uniformly, per axis).
    for (Cvar* v : member->GetVariablesNode()->variables) {
      if (v->name == "Position") v->value[0] = 1, v->value[1] = 2, v->value[2] = 3;
      if (v->name == "Rotation") v->value[1] = 30;
      if (v->name == "Range") v->value[0] = 2.5f;
      if (v->name == "Radius") v->value[0] = 2, v->value[1] = 0.5f, v->value[2] = 3;
    }
    const int32_t mf = member->output()->id;
    FakeGenerator* generator = nullptr;
    if (row.feed == Feed::Generator) {
      generator = new FakeGenerator("Gen");
      CurrentRoot->AddComponent(generator);
      generator->im->connections.push_back(mf);
    }
    const Matrix* transforms[] = {&r1, &r2};
    for (int i = 0; i < row.renderers; ++i) {
      auto* renderer = new FakeRenderer("R" + std::to_string(i));
      CurrentRoot->AddComponent(renderer);
      if (generator)
        renderer->inst->connections.push_back(generator->inst->id);
      else
        renderer->vm->connections.push_back(mf);
      scene_hierarchy_get_node(renderer).transform = const_cast<Matrix*>(transforms[i]);
    }
    if (row.parented) {
      auto* parent = new FakeRenderer("Parent");
      parent->AddChildPin();
      CurrentRoot->AddComponent(parent);
      parent->child_pin->connections.push_back(member->entity_pin->id);
      ASSERT_EQ(member->FindParent(), parent);
    }

    FrameRenderLists lists;
    member->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    const Matrix gizmo = lists.items[0].transform;
    const Matrix m = row.parented ? product(parent_at, gizmo) : gizmo;
    lists.items[0].callback(nullptr, m, Renderer::Geometry, Timestep{});

    const Matrix expected = row.block == Expect::M ? m : product(rigid_inverse(r1), m);
    const Matrix round_trip = product(block_matrix(Block(*member)), expected);
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(round_trip.m[i], matIdentity().m[i], 1e-5f) << "element " << i << " of block x X";
    if (row.feed == Feed::Renderer && !row.parented && row.type_index != 112) {
      // Wherever the renderer is, the block is the inverse gizmo: it rides along.
      Matrix inverse_gizmo;
      matInverseAffine(gizmo, inverse_gizmo);
      const Matrix block = block_matrix(Block(*member));
      for (int i = 0; i < 16; ++i) EXPECT_NEAR(block.m[i], inverse_gizmo.m[i], 1e-5f) << "element " << i;
    }

    ASSERT_EQ(FrameItemList.size(), 1u);
    const Matrix item_world = row.item_on_renderer ? product(r1, m) : m;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(FrameItemList[0].world.m[i], item_world.m[i], 1e-5f) << "element " << i;
    EXPECT_EQ(std::memcmp(&FrameItemList[0].local, &gizmo, sizeof(Matrix)), 0) << "the item's local is the gizmo";
  }
}

// Which passes write the block and push the editor item, and the item's box and value:
// Noise and Distance Plane write in every pass with that pass's M and push their item in
// the Geometry pass only; Distance Radial writes in the Geometry pass only; From Position
// writes its variables' matrix in every pass whatever M is, and pushes no item.
TEST_F(GizmoFactors, EachMemberWritesAndShowsInItsPasses) {
  const Matrix shadow_m = translation(0, 5, 0), geometry_m = translation(1, 0, 0), deferred_m = translation(0, 0, -3);
  const struct {
    int32_t type_index;
    bool every_pass;
    bool geometry_pass;
    bool item;
    std::array<float, 6> box;
    int32_t value;
  } rows[] = {
      {108, true, true, true, {-1, -1, 0, 1, 1, 0}, 1},
      {113, true, true, true, {-2.5f, -2.5f, 0, 2.5f, 2.5f, 1}, 0},
      {112, false, true, true, {-1, -1, -1, 1, 1, 1}, 1},
      {122, true, true, false, {}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type_index);
    FrameItemList.clear();
    ModifierFactorComponent* member = Make(row.type_index, "P" + std::to_string(row.type_index));
    if (Cvar* gizmo_scale = row.type_index == 113 ? variable_named(*member, "Gizmo Scale") : nullptr)
      gizmo_scale->value[0] = 2.5f;
    if (row.type_index == 122) variable_named(*member, "Position")->value[1] = 4.0f;
    auto block_for = [&](const Matrix& m) {
      Matrix inverse;
      matInverseAffine(m, inverse);
      return matrix_words(row.type_index == 122 ? translation(0, 4, 0) : inverse);
    };
    auto matrix_of = [&] {
      const Words block = Block(*member);
      return Words(block.begin(), block.begin() + 16);
    };
    const Words before = matrix_of();

    FrameRenderLists lists;
    member->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    const RenderItem item = lists.items[0];
    item.callback(nullptr, shadow_m, Renderer::Shadowmap, Timestep{});
    EXPECT_EQ(matrix_of(), row.every_pass ? block_for(shadow_m) : before);
    EXPECT_TRUE(FrameItemList.empty());
    item.callback(nullptr, geometry_m, Renderer::Geometry, Timestep{});
    EXPECT_EQ(matrix_of(), block_for(geometry_m));
    item.callback(nullptr, deferred_m, Renderer::Deferred, Timestep{});
    EXPECT_EQ(matrix_of(), row.every_pass ? block_for(deferred_m) : block_for(geometry_m));

    ASSERT_EQ(FrameItemList.size(), row.item ? 1u : 0u);
    if (!row.item) continue;
    const FrameItem& shown = FrameItemList[0];
    EXPECT_EQ(shown.index, -1);
    EXPECT_EQ(shown.owner, nullptr);
    EXPECT_EQ(shown.value, row.value);
    float box[6];
    std::memcpy(box, shown.bounds, sizeof(box));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], row.box[static_cast<size_t>(i)]) << "box " << i;
  }
}

// "Gizmo Scale" sizes the editor box and nothing else: the block keeps every byte.
TEST_F(GizmoFactors, GizmoScaleChangesOnlyTheBox) {
  auto* plane = Make<modifierfactordistanceplanefx>(113, "Plane");
  plane->position.value[0] = 1.0f;
  plane->range.value[0] = 3.0f;
  const Matrix m = translation(0, 2, 0);
  std::vector<Words> blocks;
  std::vector<float> box_x;
  for (float scale : {1.0f, 4.0f, 0.0f}) {
    FrameItemList.clear();
    plane->gizmo_scale.value[0] = scale;
    RunPass(*plane, m, Renderer::Geometry);
    blocks.push_back(Block(*plane));
    ASSERT_EQ(FrameItemList.size(), 1u);
    float box[6];
    std::memcpy(box, FrameItemList[0].bounds, sizeof(box));
    box_x.push_back(box[3]);
  }
  EXPECT_EQ(blocks[1], blocks[0]);
  EXPECT_EQ(blocks[2], blocks[0]);
  EXPECT_EQ(box_x, (std::vector<float>{1.0f, 4.0f, 0.0f}));
}

// A "Range" or "Radius" of 0 makes the gizmo singular: the blocks stay finite (zero rows
// for the lost axes) alone, under a renderer and under a parent.
TEST_F(GizmoFactors, SingularGizmosKeepTheBlockFinite) {
  const Matrix r = placed(3, 0, 0, 0, 45, 0);
  const struct {
    int32_t type_index;
    const char* variable;
    std::array<float, 3> value;
  } rows[] = {{113, "Range", {0, 1, 1}}, {113, "Range", {0, 0, 0}}, {112, "Radius", {0, 1, 1}},
              {112, "Radius", {1, 0, 2}}, {112, "Radius", {0, 0, 0}}};
  int made = 0;
  for (const auto& row : rows) {
    for (bool with_renderer : {false, true}) {
      SCOPED_TRACE(std::string(row.variable) + " " + std::to_string(row.value[0]) + "," +
                   std::to_string(row.value[1]) + "," + std::to_string(row.value[2]) +
                   (with_renderer ? " with renderer" : ""));
      project_contexts_reset_for_tests();
      ProjectContext::MakeCurrent(ProjectContext::Create("s" + std::to_string(made++)));
      scene_hierarchy_clear();
      ModifierFactorComponent* member = Make(row.type_index, "S");
      Cvar* v = variable_named(*member, row.variable);
      for (int i = 0; i < 3; ++i) v->value[i] = row.value[static_cast<size_t>(i)];
      if (with_renderer) {
        auto* generator = new FakeGenerator("Gen");
        CurrentRoot->AddComponent(generator);
        generator->im->connections.push_back(member->output()->id);
        auto* renderer = new FakeRenderer("R");
        CurrentRoot->AddComponent(renderer);
        renderer->inst->connections.push_back(generator->inst->id);
        scene_hierarchy_get_node(renderer).transform = const_cast<Matrix*>(&r);
      }
      FrameRenderLists lists;
      member->Process(&lists, Timestep{});
      ASSERT_EQ(lists.items.size(), 1u);
      const Matrix m = product(placed(0, 1, 0, 10, 0, 0), lists.items[0].transform);
      lists.items[0].callback(nullptr, m, Renderer::Geometry, Timestep{});
      const Matrix block = block_matrix(Block(*member));
      for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(block.m[i])) << "element " << i << " " << block.m[i];
    }
  }
}

}  // namespace gizmo_factors_cpu
