// Frustum Cull, Normal, Mesh Proximity and the extrude-ribbon input adapter on the CPU
// (no device, so no buffers: blocks are read through WriteBlock): what each registers and
// publishes and the block it writes for its defaults and edits;
// Frustum Cull's Geometry-pass-only writes and its renderer rule on small graphs; Mesh
// Proximity's entries from the renderer linked to "fx_ent"; the adapter's mode clamping;
// and the evaluation pass's program cache (built without a device).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "arithmetic_cases.h"
#include "downstream_fakes.h"
#include "components/framework/evaluate_modifier_factor.h"
#include "components/framework/modifier_injection.h"
#include "components/framework/snippet_templates.h"
#include "components/modifiers/extrude_ribbon_adapter.h"
#include "components/modifiers/frustum_normal_proximity_factors.h"
#include "components/modifiers/modifier_components.h"
#include "components/modifiers/modifier_pass.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/modifier_code_block.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/core_fixture.h"
#include "support/shader_scratch.h"

// Named: the family's test files compile as one unit.
namespace looking_out_factors {

using arithmetic::F;
using arithmetic::I;
using arithmetic::Words;

// Registry rows whose factories TearDown sets back to null. A row that gets a factory during SetUp
// but is absent here would keep it after the test.
constexpr int kRows[] = {106, 107, 109, 118, 123, 124, 119, 127, 128, 130};

// The 64 bytes of a matrix are 16 floats, so each matrix takes 16 words of an expected block.
Words identity_words() {
  const Matrix m = matIdentity();
  return arithmetic::words_of_bytes(reinterpret_cast<const uint8_t*>(&m), 64);
}
Words matrix_words(const Matrix& m) { return arithmetic::words_of_bytes(reinterpret_cast<const uint8_t*>(&m), 64); }
// Joins the parts in block order, so an expected block reads like its layout: three matrices and
// one float give 16 * 3 + 1 = 49 words, or 196 bytes.
Words concat(std::initializer_list<Words> parts) {
  Words out;
  for (const Words& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// at takes row, then column, so the offsets go into the fourth column.
Matrix translation(float x, float y, float z) {
  Matrix m = matIdentity();
  m.at(0, 3) = x;
  m.at(1, 3) = y;
  m.at(2, 3) = z;
  return m;
}

// Runs each test on a project of its own with the component factories registered and the scene
// hierarchy and frame item list empty. All of these are globals shared between tests, so TearDown
// clears them again, whatever the test left behind.
class ModifierFactorsLookingOut : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    // Fills the factories that Make calls; without it the registry rows used below would have
    // nothing to build with.
    modifier_components_init();
    scene_hierarchy_clear();
    FrameItemList.clear();
  }
  void TearDown() override {
    scene_hierarchy_clear();
    FrameItemList.clear();
    // The registry outlives the test, so factories left in place would be visible to tests that
    // never registered them.
    for (int row : kRows) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  // Builds the component through its registry row, so the factory is under test too. The result is
  // null when the factory made something other than T, and the component has joined CurrentRoot by
  // then in either case. Tests do not delete what they get.
  template <typename T = ModifierFactorComponent>
  T* Make(int32_t type_index, const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[type_index].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }

  static Words Block(ModifierFactorComponent& member) {
    // Zero-filled first, so bytes that WriteBlock leaves alone compare as 0 in the expected words.
    // The length comes from the member's own shape, which the table test checks against the
    // documented size.
    std::vector<uint8_t> bytes(member.shape().block_size, 0);
    EXPECT_TRUE(member.WriteBlock(bytes.data()));
    return arithmetic::words_of_bytes(bytes.data(), member.shape().block_size);
  }
};

// One row per member: registry row, variables, block shape, process shape, the texts it
// publishes (as the component family's documents spell them), and its block for the
// defaults and for edited values (Normal's default direction is +Y; the adapter's modes
// reach the block clamped).
TEST_F(ModifierFactorsLookingOut, EachMemberIsAsItsTableSays) {
  // Edits are floats whatever the variable's type, so the edited blocks also show the conversion:
  // a choice of 4.9 is stored as 4, a bool of 0.75 as 1 and a bool of 0.5 as 0. Direction -0.5
  // changes just the x component. Block order differs from variable order: Mesh Proximity holds
  // the function, two entry words, the multiplier, the two bools and then the range. Frustum
  // Cull's three matrices stay identity here because no pass has run.
  const arithmetic::MemberCase cases[] = {
      {127, "ModifierFactorFrustumCull", "Modifier Factor: Frustum Cull", "modifierfactorfrustumcullfx",
       {{"Position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
        {"Rotation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
        {"Instance Radius", CvarTypeFloat, {0, 0, 0, 0}, 0, 100, false}},
       196, concat({identity_words(), identity_words(), identity_words(), {F(0)}}),
       {{"Instance Radius", 2.5f}}, concat({identity_words(), identity_words(), identity_words(), {F(2.5f)}}),
       "\n\n{\n\tmodifier_factor_frustum_cull({Name}_params, modifier_factor, cs_transforms);\n}\n\n",
       "\n\n#include <shaders/modifier_factor/frustum_cull_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
       "{Name}\n{\n\tModifierFactorFrustumCull_Params {Name}_params;\n};\n\n"},
      {119, "ModifierFactorNormal", "Modifier Factor: Normal", "modifierfactornormalfx",
       {{"Modifier Function", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
        {"Influence Scope", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
        {"Direction", CvarTypeVec3, {0, 1, 0, 0}, 0, 0, true},
        {"Wrap Around", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false}},
       32, {F(0), F(1), F(0), I(0), I(0), I(0), 0, 0},
       {{"Direction", -0.5f}, {"Wrap Around", 0.75f}, {"Modifier Function", 4.9f}, {"Influence Scope", 1.0f}},
       {F(-0.5f), F(1), F(0), I(1), I(4), I(1), 0, 0},
       "\n\n{\n\tmodifier_factor_normal({Name}_params, modifier_factor, cs_transforms);\n}\n\n",
       "\n\n#include <shaders/modifier_factor/normal_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
       "{Name}\n{\n\tModifierFactorNormal_Params {Name}_params;\n};\n\n"},
      {130, "ModifierFactorMeshProximity", "Modifier Factor: MeshProximity", "modifierfactormeshproximityfx",
       {{"Modifier Function", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
        {"Normalize", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
        {"Inverse Distance", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
        {"Normalize Max Range", CvarTypeFloat, {100, 0, 0, 0}, 1, 1000, false},
        {"Factor Multiplier", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, false}},
       28, {I(0), I(0), I(0), F(1), I(0), I(0), F(100)},
       {{"Modifier Function", 2.0f}, {"Normalize", 1.0f}, {"Inverse Distance", 0.5f}, {"Normalize Max Range", 25.0f},
        {"Factor Multiplier", 3.0f}},
       {I(2), I(0), I(0), F(3), I(1), I(0), F(25)},
       "\n\n{\n\tmodifier_factor_mesh_proximity({Name}_params, modifier_factor, cs_transforms);\n}\n\n",
       "\n\n#include <shaders/modifier_factor/mesh_proximity_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
       "{Name}\n{\n\tModifierFactorMeshProximity_Params {Name}_params;\n};\n\n"},
      {128, "ModifierFactorGeometryExtrudeRibbonInputAdapter", "Modifier Factor: Extrude Ribbon Input Adapter",
       "modifierfactorgeometryextruderibboninputadapterfx",
       {{"Input Coords Mode", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
        {"Input Modifier Factor Mode", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false}},
       8, {I(0), I(0)},
       {{"Input Coords Mode", -1.0f}, {"Input Modifier Factor Mode", 5.0f}}, {I(0), I(1)},
       "\n\n{\n\t// gre_inputs - inputs availably only in the dedicated component. hacky\n"
       "\tmodifier_factor_geometry_extrude_ribbon_input_adapter({Name}_params, modifier_factor, cs_transforms, "
       "gre_inputs);\n}\n\n",
       "\n\n#include <shaders/modifier_factor/geometry_extrude_ribbon_input_adapter_inl.comp>\n\nlayout (std140, "
       "row_major) uniform {Name}\n{\n\tModifierFactorGeometryExtrudeRibbonInputAdapterParams {Name}_params;\n};\n\n"},
  };
  for (const arithmetic::MemberCase& c : cases) {
    SCOPED_TRACE(c.type_name);
    const ComponentTypeInfo& row = ComponentTypeRegistry[c.type_index];
    EXPECT_EQ(row.type_name, c.type_name);
    EXPECT_EQ(row.display_name, c.display_name);
    EXPECT_EQ(row.category, 9);
    // Fatal, because Make calls this factory on the next step.
    ASSERT_NE(row.factory, nullptr);

    // The name "N" comes back below as the last part of the snippet's name.
    ModifierFactorComponent* member = Make(c.type_index, "N");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->type_index, c.type_index);
    EXPECT_TRUE(member->IsOnDemand());
    // All start as null, so the check on s proves that Frustum Cull hands out a position and a
    // rotation but no third variable. The other members report no gizmo at all.
    Cvar *p = nullptr, *r = nullptr, *s = nullptr;
    const bool gizmo = member->GetTransformVariables(&p, &r, &s);
    EXPECT_EQ(gizmo, c.type_index == 127);
    if (gizmo) {
      EXPECT_EQ(p->name, "Position");
      EXPECT_EQ(r->name, "Rotation");
      EXPECT_EQ(s, nullptr);
    }
    ASSERT_FALSE(member->all_outputs.empty());
    // The factor output is looked up as the last one, so a member may have other outputs before
    // it.
    EXPECT_EQ(member->all_outputs.back()->name, "mf");
    EXPECT_EQ(member->all_outputs.back()->type, 22);
    // Mesh Proximity has the one input, its entity pin; the other three members have none.
    EXPECT_EQ(member->all_inputs.size(), c.type_index == 130 ? 1u : 0u);

    expect_variable_table(*member->GetVariablesNode(), c.variables);
    EXPECT_EQ(member->GetVariablesNode()->owner, member);
    EXPECT_EQ(member->shape().block_size, c.block_size);

    const ModifierSnippet& snippet = member->snippet();
    // The snippet is named by class and component name together, so two components of one class
    // with different names publish different snippet names.
    EXPECT_EQ(snippet.name, std::string(c.class_name) + "/N");
    EXPECT_EQ(snippet.callCode, c.call);
    EXPECT_EQ(snippet.paramsCode, c.params);
    EXPECT_EQ(snippet.params_buffer, nullptr) << "no buffer before the variables are applied";

    // The defaults have to be read before the edits, since the same component is changed in place
    // and not rebuilt.
    EXPECT_EQ(Block(*member), c.defaults);
    arithmetic::apply_edits(*member, c.edits);
    EXPECT_EQ(Block(*member), c.edited);
  }
}

// The adapter's two modes reach the block truncated toward zero, then clamped to 0..1.
TEST(ExtrudeRibbonAdapter, ModesAreTruncatedThenClamped) {
  // 0.99 gives 0, which rounding would not. Converting 1e30 or NaN to an integer directly is
  // undefined in C++, so the last rows pin down fixed results for them: the nearer end of the
  // range for the huge values and 0 for NaN.
  const struct {
    float value;
    int32_t mode;
  } rows[] = {{-1.0f, 0},  {-0.5f, 0}, {0.0f, 0}, {0.99f, 0}, {1.0f, 1},
              {1.5f, 1},   {5.0f, 1},  {1e30f, 1}, {-1e30f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(extrude_ribbon_adapter_mode(row.value), row.mode);
  }
}

using downstream_fakes::FakeGenerator;
using downstream_fakes::FakeRenderer;

// Mesh Proximity writes the first id and the number of ids of the renderer linked to
// "fx_ent"; nothing linked, a link to something that is no entity, or a renderer without
// ids give 0 and 0. The pin accepts entity references and replaces its link.
TEST_F(ModifierFactorsLookingOut, MeshProximityTakesTheLinkedRenderersEntries) {
  auto* proximity = Make<modifierfactormeshproximityfx>(130, "Prox");
  InputPin* pin = proximity->entity_input();
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->name, "fx_ent");
  EXPECT_EQ(pin->accepted_types, std::vector<int32_t>{PinTypeEffectEntity});
  EXPECT_FALSE(pin->several_links);
  // The pin must also be listed among the declared inputs, as the same object and not a copy.
  ASSERT_EQ(proximity->declared_inputs.size(), 1u);
  EXPECT_EQ(proximity->declared_inputs[0], pin);

  auto* renderer = new FakeRenderer("Mesh");
  CurrentRoot->AddComponent(renderer);
  renderer->sub_items = {7, 8, 9};
  // Supplies an output that exists but carries a texture, so that a link can resolve to a real pin
  // and still lead to no entity.
  auto* texture_owner = new FakeRenderer("Texture source", 114);
  CurrentRoot->AddComponent(texture_owner);
  Resource texture(PinTypeTexture, "tex");
  OutputPin* texture_out = texture_owner->AddOutputPin("out", PinTypeTexture);
  texture_out->value = &texture;

  // In the rows where the link itself is at fault the renderer still has ids 7, 8, 9, so 0 and 0
  // can only come from the link. The row without ids covers the opposite case, a good link with
  // nothing behind it.
  const struct {
    const char* what;
    std::vector<int32_t> links;
    std::vector<int32_t> ids;
    int32_t first, count;
  } rows[] = {
      {"unlinked", {}, {7, 8, 9}, 0, 0},
      {"a renderer with ids 7, 8, 9", {renderer->entity_pin->id}, {7, 8, 9}, 7, 3},
      {"a renderer with one id", {renderer->entity_pin->id}, {42}, 42, 1},
      {"a renderer without ids", {renderer->entity_pin->id}, {}, 0, 0},
      {"a texture output", {texture_out->id}, {7, 8, 9}, 0, 0},
      {"an output that is gone", {987654}, {7, 8, 9}, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Written straight into the pin, so links of a type outside accepted_types reach WriteBlock as
    // well.
    pin->connections = row.links;
    // The same renderer gets new ids from row to row, so an answer remembered from an earlier row
    // would fail: 7 and 3 must turn into 42 and 1.
    renderer->sub_items = row.ids;
    const Words uploaded = Block(*proximity);
    // 28 bytes are 7 words; word 0 is the modifier function, and words 1 and 2 are the first id
    // and the count.
    ASSERT_EQ(uploaded.size(), 7u);
    EXPECT_EQ(uploaded[1], I(row.first));
    EXPECT_EQ(uploaded[2], I(row.count));
  }
}

// Frustum Cull writes its block in the Geometry pass only, with that pass's camera, and
// pushes its editor item there (no box, value 1); other passes of the frame leave the
// Geometry pass's camera in the block.
TEST_F(ModifierFactorsLookingOut, FrustumCullWritesOnlyInTheGeometryPass) {
  auto* cull = Make<modifierfactorfrustumcullfx>(127, "Cull");
  // Values away from the defaults, so the gizmo matrix is not the identity and the radius in the
  // block cannot be mistaken for its initial 0.
  cull->position.value[0] = 1.0f;
  cull->rotation.value[1] = 90.0f;
  cull->instance_radius.value[0] = 0.75f;
  FrameRenderLists lists;
  // Process queues a single render item; the block and the frame item are written later, when that
  // item's callback runs for a pass.
  cull->Process(&lists, Timestep{});
  ASSERT_EQ(lists.items.size(), 1u);
  const RenderItem item = lists.items[0];
  const Matrix gizmo = modifierTransformMatrix(cull);
  EXPECT_EQ(std::memcmp(&item.transform, &gizmo, sizeof(Matrix)), 0) << "the item carries the gizmo";

  // The two cameras share no element value, so a single word taken from the wrong pass changes the
  // block.
  Camera seen, light;
  for (int i = 0; i < 16; ++i) {
    seen.view.m[i] = static_cast<float>(i + 1);
    seen.projection.m[i] = static_cast<float>(100 + i);
    light.view.m[i] = -1.0f;
    light.projection.m[i] = -2.0f;
  }
  const Matrix m = translation(0, 0, 5);
  // Taken after Process and before any callback, so the next check isolates what the Deferred call
  // alone does.
  const Words before = Block(*cull);
  item.callback(&light, m, Renderer::Deferred, Timestep{});
  EXPECT_EQ(Block(*cull), before) << "nothing before the Geometry pass";
  EXPECT_TRUE(FrameItemList.empty());

  item.callback(&seen, m, Renderer::Geometry, Timestep{});
  // Nothing is linked downstream, so the first matrix is the plain inverse of the matrix given to
  // the callback: a translation of 5 along z becomes -5.
  Matrix inverse_m;
  matInverseAffine(m, inverse_m);
  const Words expected =
      concat({matrix_words(inverse_m), matrix_words(seen.view), matrix_words(seen.projection), {F(0.75f)}});
  EXPECT_EQ(Block(*cull), expected);
  ASSERT_EQ(FrameItemList.size(), 1u);
  const FrameItem& frame_item = FrameItemList[0];
  EXPECT_EQ(frame_item.index, -1);
  EXPECT_EQ(frame_item.value, 1);
  for (uint8_t b : frame_item.bounds) EXPECT_EQ(b, 0);
  // The frame item carries two different matrices: local is the component's gizmo, world is the
  // matrix the callback received.
  EXPECT_EQ(std::memcmp(&frame_item.local, &gizmo, sizeof(Matrix)), 0);
  EXPECT_EQ(std::memcmp(&frame_item.world, &m, sizeof(Matrix)), 0);

  // A different matrix as well as a different camera, so a later pass that overwrote either part
  // of the block would be noticed.
  item.callback(&light, translation(9, 9, 9), Renderer::Shadowmap, Timestep{});
  item.callback(&light, translation(9, 9, 9), Renderer::Deferred, Timestep{});
  EXPECT_EQ(Block(*cull), expected) << "later passes see the Geometry pass's camera";
  EXPECT_EQ(FrameItemList.size(), 1u);
}

// The renderer rule of Frustum Cull on small graphs: R is used only when the factor feeds
// an instance-modifier input directly and exactly one renderer transform lies
// downstream; M is never moved.
TEST_F(ModifierFactorsLookingOut, FrustumCullUsesTheRendererOnlyForInstancesOfOne) {
  const Matrix m = translation(1, 2, 3);
  // A quarter turn plus an offset does not commute with the translation m, so multiplying in the
  // wrong order gives a different matrix and fails.
  Matrix r = matIdentity();
  matFromEulerDegrees(r, 0, 90, 0);
  r.at(0, 3) = 10.0f;
  Matrix r2 = translation(-4, 0, 0);
  Matrix inverse_m, inverse_r, r_inverse_m, expected_with_r;
  matInverseAffine(m, inverse_m);
  matInverseAffine(r, inverse_r);
  // The result is the middle argument and the left factor comes last.
  matMul4x4(m, r_inverse_m, inverse_r);  // R^-1 x M
  // Inverting R^-1 x M gives M^-1 x R, the matrix expected when the renderer counts.
  matInverseAffine(r_inverse_m, expected_with_r);

  // Each row with uses_r false breaks one part of the rule: no link at all, a factor that skips
  // the generator, two renderers, or no renderer.
  const struct {
    const char* what;
    bool generator;
    int renderers;
    bool uses_r;
  } rows[] = {
      {"alone", false, 0, false},
      {"a renderer's factor input", false, 1, false},
      {"a generator feeding one renderer", true, 1, true},
      {"a generator feeding two renderers", true, 2, false},
      {"a generator without renderer", true, 0, false},
  };
  int made = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Every row gets a new project and an empty hierarchy; otherwise renderers from the previous
    // row would still be there to be counted downstream.
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p" + std::to_string(made++)));
    scene_hierarchy_clear();
    auto* cull = Make<modifierfactorfrustumcullfx>(127, "Cull");
    // Connections hold the ids of output pins, so this id is what the consumers below are linked
    // to.
    const int32_t mf = cull->output()->id;
    FakeGenerator* generator = nullptr;
    if (row.generator) {
      generator = new FakeGenerator("Gen");
      CurrentRoot->AddComponent(generator);
      generator->im->connections.push_back(mf);
    }
    // Two entries, so a row may ask for at most two renderers. The second matrix differs from the
    // first, so picking either one in the two-renderer row would show.
    Matrix* transforms[] = {&r, &r2};
    for (int i = 0; i < row.renderers; ++i) {
      auto* renderer = new FakeRenderer("R" + std::to_string(i));
      CurrentRoot->AddComponent(renderer);
      // With a generator the factor reaches the renderer through the generator's output; without
      // one it is linked to the renderer directly, which must not bring R in.
      if (generator)
        renderer->inst->connections.push_back(generator->inst->id);
      else
        renderer->vm->connections.push_back(mf);
      // The node keeps a pointer to the matrix, so r and r2 are declared outside the loop and
      // outlive the callback that follows.
      scene_hierarchy_get_node(renderer).transform = transforms[i];
    }
    FrameRenderLists lists;
    cull->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    // Its contents do not matter, since only the block's first 16 words, the matrix, are compared.
    Camera camera;
    lists.items[0].callback(&camera, m, Renderer::Geometry, Timestep{});
    const Words block = Block(*cull);
    ASSERT_EQ(block.size(), 49u);
    const Words expected = matrix_words(row.uses_r ? expected_with_r : inverse_m);
    // Compared with a tolerance because the component may reach the same matrix through other
    // float steps; the words are copied back into floats first.
    for (int i = 0; i < 16; ++i) {
      float got, want;
      std::memcpy(&got, &block[i], 4);
      std::memcpy(&want, &expected[i], 4);
      EXPECT_NEAR(got, want, 1e-5f) << "element " << i;
    }
  }
}

// The evaluation pass's programs, one per (transform text, params text): an empty block
// builds once under empty texts; equal texts share a program; another order of the same
// factors is a new key and the old program stays; a text that does not compile is built
// once, kept as failed, and reported.
class EvaluatePassCache : public ModifierFactorsLookingOut {
 protected:
  // The shader folders are set up after the base fixture, and the cache is reset last, so the
  // program and build counts in the tests start from 0.
  void SetUp() override {
    ModifierFactorsLookingOut::SetUp();
    testsupport::use_scratch_shader_folders(dir_);
    testsupport::link_source_shaders(dir_);
    evaluate_modifier_factor_reset_for_tests();
  }
  void TearDown() override {
    // The cached programs are dropped before the project and the base fixture are torn down.
    evaluate_modifier_factor_reset_for_tests();
    ModifierFactorsLookingOut::TearDown();
  }

  // The catalogue's pair of each publisher as its component publishes it once applied
  // (a buffer of its own; there is no device here, so the records stand in for it).
  ModifierCodeBlock Chain(const std::vector<const char*>& publishers) {
    std::vector<ModifierLink> links;
    for (const char* publisher : publishers) {
      const SnippetTemplate* pair = modifier_snippet_template(publisher);
      EXPECT_NE(pair, nullptr) << publisher;
      // A missing template is already recorded as a failure above; skipping it keeps the rest of
      // the chain from dereferencing null.
      if (!pair) continue;
      ModifierSnippet& snippet = snippets_.emplace_back(PinTypeModifierFactor, std::string(publisher) + "/chain");
      snippet.callCode = pair->call;
      snippet.paramsCode = pair->params;
      buffers_.emplace_back();
      // Every snippet gets a separate buffer record, so two chains with equal texts still differ
      // in their buffer addresses.
      buffers_.back().size = 64;
      snippet.params_buffer = &buffers_.back();
      links.push_back(ModifierLink{PinTypeModifierFactor, &snippet, "mf"});
    }
    ModifierCodeBlock block;
    collect_modifier_factor_code(links, 0, block);
    EXPECT_FALSE(block.error);
    return block;
  }

  // Deques because the links keep pointers to these elements: emplace_back on a deque leaves
  // existing elements where they are, whereas a growing vector would move them. Nothing is removed
  // during a test, so blocks from several Chain calls can be used side by side.
  std::deque<ModifierSnippet> snippets_;
  std::deque<GpuBuffer> buffers_;
};

TEST_F(EvaluatePassCache, KeepsOneProgramPerTextPair) {
  const char* set = "modifierfactorsetfx";
  const char* mul_add = "modifierfactormuladdfx";
  const char* normal = "modifierfactornormalfx";
  // The undeclared name makes the compile fail and doubles as the text searched for in the
  // reported failure.
  ModifierSnippet broken(PinTypeModifierFactor, "broken");
  broken.callCode = "\n\tmodifier_factor.factor = this_is_not_declared;\n";
  broken.paramsCode = "\n";
  ModifierCodeBlock failing;
  collect_modifier_factor_code({ModifierLink{PinTypeModifierFactor, &broken, "mf"}}, 0, failing);

  const ModifierCodeBlock empty;
  const ModifierCodeBlock forward = Chain({set, mul_add, normal});
  const ModifierCodeBlock backward = Chain({normal, mul_add, set});
  // Collected from new snippets and buffers, so sharing a program with forward must come from
  // equal texts and not from equal addresses.
  const ModifierCodeBlock forward_again = Chain({set, mul_add, normal});
  // The rows run in order and the counts add up over them. Keys and builds are counted apart
  // because a failed text that was built again on each request would keep 4 keys but raise the
  // builds to 5.
  const struct {
    const char* what;
    const ModifierCodeBlock* block;
    size_t keys_after, builds_after;
    bool fails;
  } rows[] = {
      {"empty block", &empty, 1, 1, false},
      {"empty block again", &empty, 1, 1, false},
      {"a chain", &forward, 2, 2, false},
      {"the same texts from another collection", &forward_again, 2, 2, false},
      {"the same factors in another order", &backward, 3, 3, false},
      {"a text that does not compile", &failing, 4, 4, true},
      {"that text again", &failing, 4, 4, true},
  };
  const ShaderProgram* first_forward = nullptr;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ShaderProgram* program = evaluate_modifier_factor_program_for(*row.block);
    // A program that failed to compile is returned as well, marked as failed, so null would be an
    // error in every row.
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->failed != 0, row.fails) << log_text();
    EXPECT_EQ(evaluate_modifier_factor_program_count(), row.keys_after);
    EXPECT_EQ(evaluate_modifier_factor_build_count(), row.builds_after);
    // Looking the texts up directly must give the same object that the block's request returned.
    EXPECT_EQ(evaluate_modifier_factor_program(row.block->transform, row.block->params), program);
    EXPECT_EQ(EvaluateAndStoreModifierFactorFailure(*row.block).empty(), !row.fails);
    // Compares addresses, so it matches the first forward row and not forward_again; the pointer
    // is checked again once other programs have joined the cache.
    if (row.block == &forward) first_forward = program;
  }
  EXPECT_EQ(evaluate_modifier_factor_program("", ""), evaluate_modifier_factor_program_for(empty));
  EXPECT_EQ(evaluate_modifier_factor_program(forward.transform, forward.params), first_forward)
      << "a new order kept the old program";
  // The same characters split differently: a cache that keyed on the two texts joined together
  // would wrongly find the forward program here.
  EXPECT_EQ(evaluate_modifier_factor_program(forward.transform + forward.params, ""), nullptr)
      << "the texts are two parts of the key";
  const std::string failure = EvaluateAndStoreModifierFactorFailure(failing);
  EXPECT_NE(failure.find("this_is_not_declared"), std::string::npos) << failure;
  // Checked on the program's defines, where the value is text and not a number.
  EXPECT_EQ(evaluate_modifier_factor_program(forward.transform, forward.params)->defines.at("GPU_THREADS_COUNT"),
            "65536");
}

// A geometry without a Custom0 attribute is refused before any program is built, with
// one error line naming it however often it is given.
TEST_F(EvaluatePassCache, AGeometryWithoutCustom0IsRefused) {
  // Positions and normals only, which leaves out the attribute the pass needs; the log line is
  // later expected to list exactly these two.
  AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]};
  GeometryInformation* geometry = geomCreate(10, 1, 0, 1, attributes);
  ASSERT_NE(geometry, nullptr);
  const ModifierCodeBlock empty;
  // Given twice to show that the error is not repeated, then a null geometry, which must neither
  // build a program nor add another such line.
  EvaluateAndStoreModifierFactor(geometry, empty);
  EvaluateAndStoreModifierFactor(geometry, empty);
  EvaluateAndStoreModifierFactor(nullptr, empty);
  // SetUp reset the counter, so 0 means that none of the three calls reached a build, not even the
  // one for the empty texts.
  EXPECT_EQ(evaluate_modifier_factor_build_count(), 0u);
  const std::string log = log_text();
  const size_t at = log.find("has no VTXCustom0 attribute");
  ASSERT_NE(at, std::string::npos) << log;
  // The search resumes one character past the first match, so a hit here would be a second report.
  EXPECT_EQ(log.find("has no VTXCustom0 attribute", at + 1), std::string::npos) << "reported once";
  EXPECT_NE(log.find("10 vertices; attributes: VTXCoords, VTXNormals"), std::string::npos) << log;
  // The geometry was created by this test, which therefore has to destroy it.
  geomDestroy(geometry);
}

}  // namespace looking_out_factors
