// The transfer, index, property and position-source factors on the CPU (no device, so no
// buffers: blocks are read through WriteBlock): what each registers and publishes, the
// block it writes for its defaults and edits and which words it never touches, how
// keyframed and hand-edited values reach the block, Curve Transfer's row per Process,
// Instance ID's display-only "Info" through a variables.json, and the use-position
// members' Process that leaves their snippet alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "components/modifiers/modifier_components.h"
#include "components/modifiers/position_factors.h"
#include "components/modifiers/source_factors.h"
#include "components/modifiers/transfer_factors.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"
#include "transfer_source_position_cases.h"

// Named: the family's test files compile as one unit.
namespace transfer_source_position_cpu {

using arithmetic::F;
using arithmetic::I;
using arithmetic::Words;
using transfer_source_position::FactorCase;

class MoreModifierFactors : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    modifier_components_init();
    curveResetRows();
  }
  void TearDown() override {
    for (int row : transfer_source_position::kRows) component_type_set_factory_for_tests(row, nullptr);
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
};

// One row per member: registry row, variables, block shape, when it uploads, the texts it
// publishes, and its block for the defaults and for edited values ("Modulate" 0.5 is
// off, "Wave Type" 2.9 is 2, a Range of -2 is written as it is).
TEST_F(MoreModifierFactors, EachMemberIsAsItsTableSays) {
  for (const FactorCase& fc : transfer_source_position::cases()) {
    const arithmetic::MemberCase& c = fc.member;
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
    EXPECT_EQ(member->shape().process == ModifierFactorComponent::ProcessShape::PerPass, fc.per_pass);
    EXPECT_STREQ(member->shape().class_name, c.class_name);

    const ModifierSnippet& snippet = member->snippet();
    EXPECT_EQ(snippet.type, 22);
    EXPECT_EQ(snippet.name, std::string(c.class_name) + "/N");
    EXPECT_EQ(snippet.callCode, c.call);
    EXPECT_EQ(snippet.paramsCode, c.params);
    EXPECT_EQ(snippet.params_buffer, nullptr);

    EXPECT_EQ(Block(*member), c.defaults);
    arithmetic::apply_edits(*member, c.edits);
    EXPECT_EQ(Block(*member), c.edited);
    member->ApplyVariables();
    EXPECT_EQ(snippet.callCode, c.call);
    EXPECT_EQ(snippet.paramsCode, c.params);
  }
  auto* id = Make<modifierfactorinstanceidfx>(114, "Info");
  EXPECT_EQ(id->info.text, "Formula: v = ((instance_id * multiplier) %% range) + base");
  EXPECT_TRUE(id->info.unsaved);
  for (Cvar* v : id->GetVariablesNode()->variables) EXPECT_EQ(v->unsaved, v == &id->info) << v->name;
}

// Every field is written at every write, and the words no field covers (the Quantize
// gap, the tails of From Color, From Custom and Particle Property) never are: bytes
// filled with a marker keep it there, and From Custom's second word is 0 each time.
TEST_F(MoreModifierFactors, OnlyTheFieldsAreWritten) {
  for (const FactorCase& fc : transfer_source_position::cases()) {
    const arithmetic::MemberCase& c = fc.member;
    if (c.block_size == 0) continue;
    SCOPED_TRACE(c.type_name);
    ModifierFactorComponent* member = Make(c.type_index, "W");
    std::vector<uint8_t> bytes(c.block_size, 0xAB);
    const auto unwritten = [&](size_t w) {
      return std::find(fc.unwritten.begin(), fc.unwritten.end(), w) != fc.unwritten.end();
    };
    for (int write = 0; write < 2; ++write) {
      ASSERT_TRUE(member->WriteBlock(bytes.data()));
      const Words words = arithmetic::words_of_bytes(bytes.data(), c.block_size);
      for (size_t w = 0; w < words.size(); ++w)
        EXPECT_EQ(words[w], unwritten(w) ? 0xABABABABu : c.defaults[w]) << "word " << w << ", write " << write;
      // Scribbled over between the writes: the next write puts every field back.
      for (size_t w = 0; w < words.size(); ++w)
        if (!unwritten(w)) std::memset(bytes.data() + 4 * w, 0xCD, 4);
    }
  }
}

// Values a keyframe, a stored file or a hand edit may give, and the words they become:
// choices truncated toward zero (an out-of-list wave type goes to the shader as it is),
// checkboxes on only above 0.5, floats (NaN steps, zero and negative ranges, multipliers
// past the slider) unchanged.
TEST_F(MoreModifierFactors, KeyframedAndStoredValuesReachTheBlockByTheRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto* wave = Make<modifierfactorwavetransferfx>(110, "Wave");
  auto* particle = Make<modifierfactorfromparticlepropertyfx>(129, "Particle");
  auto* quantize = Make<modifierfactorquantizepositionfx>(116, "Quantize");
  auto* id = Make<modifierfactorinstanceidfx>(114, "Id");
  ASSERT_TRUE(wave && particle && quantize && id);
  const struct {
    float type, modulate;
    int32_t type_word, modulate_word;
  } wave_rows[] = {{2.9f, 0.5f, 2, 0}, {-4.0f, 0.5001f, -4, 1}, {1.0f, 1.0f, 1, 1},
                   {-0.5f, -1.0f, 0, 0}, {nan, nan, 0, 0},     {7.0f, 0.75f, 7, 1}};
  for (const auto& row : wave_rows) {
    SCOPED_TRACE(row.type);
    wave->wave_type.value[0] = row.type;
    wave->modulate.value[0] = row.modulate;
    const Words words = Block(*wave);
    EXPECT_EQ(words[0], I(row.type_word));
    EXPECT_EQ(words[1], I(row.modulate_word));
  }
  for (float multiplier : {25.0f, -37.5f, 0.0f}) {
    particle->multiplier.value[0] = multiplier;
    EXPECT_EQ(Block(*particle)[2], F(multiplier)) << multiplier;
  }
  particle->property.value[0] = 2.7f;
  EXPECT_EQ(Block(*particle)[0], I(2));

  quantize->step.value[0] = nan;
  quantize->step.value[1] = 0.0f;
  quantize->step.value[2] = -0.25f;
  quantize->quantize[1].value[0] = 0.5f;
  const Words q = Block(*quantize);
  EXPECT_EQ((Words{q[0], q[1], q[2], q[3]}), (Words{F(nan), F(0), F(-0.25f), 0}));
  EXPECT_EQ((Words{q[7], q[8], q[9]}), (Words{I(1), I(0), I(1)}));

  for (float range : {0.0f, -3.0f, nan}) {
    id->range.value[0] = range;
    EXPECT_EQ(Block(*id)[2], F(range)) << range;
  }
}

// Every Process bakes "Curve" into the next free row and publishes it: two Curve
// Transfers of one frame hold two rows, and a second Process in the frame takes a third
// row (baked from the curve as it is then). A new frame starts the rows again.
TEST_F(MoreModifierFactors, EveryProcessBakesTheCurveIntoANewRow) {
  auto* first = Make<modifierfactorcurvetransferfx>(111, "First");
  auto* second = Make<modifierfactorcurvetransferfx>(111, "Second");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->curve_row(), -1) << "nothing baked before the first Process";
  FrameRenderLists lists;
  first->Process(&lists, Timestep{});
  second->Process(&lists, Timestep{});
  EXPECT_EQ(Block(*first)[0], I(0));
  EXPECT_EQ(Block(*second)[0], I(1));
  EXPECT_EQ(lists.items.size(), 2u);

  ASSERT_NE(second->curve.curve, nullptr);
  second->curve.curve->points[1].y = 0.25f;  // an edit between two Process calls
  second->Process(&lists, Timestep{});
  EXPECT_EQ(Block(*second)[0], I(2));
  EXPECT_EQ(second->curve.curve->texture_row, 2) << "the edited curve is what was baked";
  uint16_t edited[kCurveTextureWidth];
  uint16_t unedited[kCurveTextureWidth];
  curveBakeRow(*second->curve.curve, edited);
  curveBakeRow(*first->curve.curve, unedited);
  EXPECT_NE(std::memcmp(edited, unedited, sizeof(edited)), 0);

  curveResetRows();
  first->Process(&lists, Timestep{});
  EXPECT_EQ(Block(*first)[0], I(0));
}

// "Info" always shows the formula: a saved variables.json has no "Info", and a file that
// holds an edited one (an older or hand-edited file) loads the other values and leaves
// the formula.
TEST_F(MoreModifierFactors, InfoIsNeitherSavedNorReadBack) {
  auto* saved = Make<modifierfactorinstanceidfx>(114, "Ids");
  saved->multiplier.value[0] = 3.0f;
  const std::filesystem::path path = dir_ / "variables.json";
  ASSERT_TRUE(CvarTreeSave(saved->GetVariablesNode(), path.string()));
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str().find("Info"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("Formula"), std::string::npos);
  EXPECT_NE(text.str().find("Multiplier"), std::string::npos);

  // The same branch with the text edited and written as if it were stored.
  saved->info.unsaved = false;
  saved->info.text = "edited";
  std::string edited_file = CvarTreeNodeToText(saved->GetVariablesNode());
  ASSERT_NE(edited_file.find("edited"), std::string::npos);
  const std::string stored_name = "\"branch_name\": \"Ids\"";
  ASSERT_NE(edited_file.find(stored_name), std::string::npos) << edited_file;
  edited_file.replace(edited_file.find(stored_name), stored_name.size(), "\"branch_name\": \"Ids2\"");

  auto* loaded = Make<modifierfactorinstanceidfx>(114, "Ids2");
  ASSERT_NE(CvarTreeLoadFromString(edited_file, CvarTreeTargetNode, loaded->GetVariablesNode(), "variables.json"),
            nullptr);
  loaded->ApplyVariables();
  EXPECT_EQ(loaded->multiplier.value[0], 3.0f);
  EXPECT_EQ(loaded->info.text, kInstanceIdFormulaText);
  EXPECT_EQ(loaded->GetVariablesNode()->variables.size(), 5u);
}

// The use-position members have no buffer; their Process pushes the do-nothing item and
// leaves the snippet as it was (a buffered member's Process copies its texts again).
TEST_F(MoreModifierFactors, UsePositionProcessOnlyPushesItsItem) {
  for (int32_t type_index : {126, 125}) {
    SCOPED_TRACE(type_index);
    ModifierFactorComponent* member = Make(type_index, "U" + std::to_string(type_index));
    EXPECT_EQ(member->params_buffer(), nullptr);
    EXPECT_EQ(member->snippet().callCode.find("{Name}"), std::string::npos);
    member->ApplyVariables();
    auto& published = const_cast<ModifierSnippet&>(member->snippet());
    published.callCode = "kept";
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
    item.callback(nullptr, matIdentity(), 3, Timestep{});
    EXPECT_EQ(published.callCode, "kept");
    EXPECT_EQ(published.params_buffer, nullptr);
  }
  ModifierFactorComponent* shift = Make(117, "S");
  auto& shift_snippet = const_cast<ModifierSnippet&>(shift->snippet());
  shift_snippet.callCode = "replaced";
  FrameRenderLists lists;
  shift->Process(&lists, Timestep{});
  EXPECT_NE(shift_snippet.callCode, "replaced");
}

}  // namespace transfer_source_position_cpu
